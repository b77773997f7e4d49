// langgen: writes the language file of one language (data/languages/LANGUAGE.lng) from iconv's
// code page tables and from the learning part of the language's corpus.
//
//   langgen --language ID --output FILE [--passes N] [--snippets N] [--dpkg-info DIR]
//   langgen --list

#include "CodePages.h"
#include "Corpus.h"
#include "DetectionModel.h"
#include "FrequencyOptimizer.h"
#include "Language.h"
#include "LanguageFileWriter.h"
#include "PairModel.h"
#include "Languages.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <random>
#include <set>
#include <stdexcept>
#include <string>

namespace {

int usage() {
    std::fprintf(stderr,
                 "usage: langgen --language ID --output FILE [--passes N] [--snippets N] [--dpkg-info DIR]\n"
                 "       langgen --list\n");
    return 2;
}

// "WINDOWS-1252" as people write it: "Windows-1252"; other names as iconv spells them.
std::string displayName(const std::string& codePage) {
    if (codePage.rfind("WINDOWS-", 0) == 0) return "Windows-" + codePage.substr(8);
    return codePage;
}

std::string upperName(std::string name) {
    for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return name;
}

// One tuning text in one code page: its readings under every map and which maps read it right.
// A text in capitals is a learning document upper-cased, scored apart from the texts as written.
struct TTuningCase {
    std::vector<langgen::TMapReading> readings;
    unsigned rightMaps;
    bool whole;
    bool capitals;
};

// Wrong choices of the two-stage rule on the tuning cases, a wrong whole text weighing 1000:
// on the texts as written, and on the texts in capitals.
struct TTuningCost {
    double written = 0;
    double capitals = 0;
    // Fewer wrong choices on the texts as written; on as many, fewer on the texts in capitals.
    bool operator<(const TTuningCost& other) const {
        return written < other.written || (written == other.written && capitals < other.capitals);
    }
};

TTuningCost tuningCost(const std::vector<TTuningCase>& cases, const langgen::TPairModel* pairs) {
    TTuningCost cost;
    for (const auto& c : cases)
        if (!(c.rightMaps & (1u << langgen::chooseMap(c.readings, pairs))))
            (c.capitals ? cost.capitals : cost.written) += c.whole ? 1000 : 1;
    return cost;
}

// The letter-pair table and its margin. The margin is chosen by five-fold cross-validation
// over the learning documents: the texts of every fifth document (whole and cut into snippets),
// read under every map with a pair table and a frequency table (searched as for the file)
// learnt from the other four fifths, so that the margin is chosen on the mistakes the
// frequency rule makes on text it has not seen. The pair table written is then learnt from
// every learning document, with the smoothing (a half or a tenth) whose best setting made
// fewer wrong choices. Every learning document is also read upper-cased, as a whole file: the
// text in capitals of a dictionary's headwords and letter tables, which lies far from a table
// learnt on prose under every map, so that the margin must reach further for the pairs to
// decide. These files only break ties: of the settings with the fewest wrong choices on the
// texts as written, the one with the fewest on the files in capitals is kept, then the most
// cautious (the largest advantage, then the least growth of it, the lowest price per
// distance, the narrowest margin).
// The file's pair table also prices a pair holding a byte without a counterpart at the largest
// cost of the table (see learnPairs); the setting is chosen without that evidence.
langgen::TPairModel pairTable(const langgen::TLanguage& language, const std::vector<langgen::TDocument>& docs,
                              const std::vector<langgen::TCodePage>& pages, int passes, size_t maxSnippets) {
    constexpr size_t kFolds = 5;
    std::vector<std::string> all;
    for (const auto& doc : docs) all.push_back(doc.wholeText());
    std::vector<langgen::ByteMap> maps;
    for (const auto& p : pages) maps.push_back(p.intoTarget);
    std::vector<std::vector<std::string>> foldLearning;
    std::vector<langgen::ByteMap> foldFrequencies;
    for (size_t fold = 0; fold < kFolds; ++fold) {
        std::vector<std::string> learning;
        for (size_t i = 0; i < docs.size(); ++i)
            if (i % kFolds != fold) learning.push_back(all[i]);
        foldLearning.push_back(std::move(learning));
        std::vector<langgen::TLearningText> texts;
        std::vector<std::string> snippets;
        std::mt19937 foldRng(20240601u + static_cast<unsigned>(fold));
        for (size_t i = 0; i < docs.size(); ++i) {
            if (i % kFolds == fold) continue;
            texts.push_back({all[i], true});
            for (const auto& p : docs[i].paragraphs)
                for (auto& s : langgen::cutSnippets(p, foldRng))
                    if (language.isRunningText(s)) snippets.push_back(std::move(s));
        }
        std::shuffle(snippets.begin(), snippets.end(), foldRng);
        if (snippets.size() > maxSnippets) snippets.resize(maxSnippets);
        for (auto& s : snippets) texts.push_back({std::move(s), false});
        foldFrequencies.push_back(langgen::TFrequencyOptimizer(pages, texts).optimise(passes));
    }
    // The smoothing of the costs is chosen with the setting: the add-half smoothing, or a tenth
    // (an unseen pair then costs more) where that gives fewer wrong choices. So is the rule for
    // a byte alone between blanks: its pairs are left out, or (where that gives fewer wrong
    // choices than either smoothing without it) left out only in a row of such bytes, so that a
    // one-letter word among words counts.
    langgen::TPairModel chosen;
    double chosenSmoothing = 0;
    TTuningCost fewest;
    bool anyChosen = false;
    for (bool loneWordsCount : {false, true})
    for (double smoothing : {0.5, 0.1}) {
        std::vector<langgen::TPairModel> foldModels;
        for (const auto& learning : foldLearning) {
            foldModels.push_back(langgen::learnPairs(learning, language.lowerCase(), language.upperCase(), smoothing));
            // The setting is chosen on detection without the price of bytes that have no
            // counterpart, so that a source without such bytes is detected as it was chosen for.
            foldModels.back().unmatchedCost = 0;
            foldModels.back().loneWordsCount = loneWordsCount;
        }
        std::vector<TTuningCase> cases;
        std::mt19937 rng(20251224u);
        for (size_t i = 0; i < docs.size(); ++i) {
            const size_t fold = i % kFolds;
            const langgen::TPairModel& model = foldModels[fold];
            struct TText {
                std::string text;
                bool whole, capitals;
            };
            std::vector<TText> texts = {{all[i], true, false}, {language.toCapitals(all[i]), true, true}};
            for (const auto& p : docs[i].paragraphs)
                for (auto& s : langgen::cutSnippets(p, rng))
                    if (language.isRunningText(s)) texts.push_back({std::move(s), false, false});
            for (const auto& [text, whole, capitals] : texts)
                for (size_t p = 0; p < pages.size(); ++p) {
                    std::string raw = langgen::encode(text, pages[p]);
                    unsigned right = 0;
                    for (size_t m = 0; m < maps.size(); ++m)
                        if (langgen::sameReading(raw, maps[p], maps[m])) right |= 1u << m;
                    if (right == (1u << maps.size()) - 1) continue;
                    cases.push_back({langgen::readAll(raw, maps, foldFrequencies[fold], &model), right, whole, capitals});
                }
        }
        langgen::TPairModel model = foldModels[0];
        const TTuningCost before = tuningCost(cases, nullptr);
        TTuningCost least, cautious;  // the best setting; the most cautious as good on the texts as written
        bool any = false;
        langgen::TPairModel best = model;
        best.advantage = 65535;
        for (uint32_t advantage : {65535, 512, 256, 128, 64, 32, 16, 0})
            for (uint32_t perThousand : {0, 16, 64, 256, 1024})
                for (uint32_t perDistance : {0, 2, 4, 8, 16, 32, 64})
                    for (uint32_t perMille : {0, 10, 50})
                        for (uint32_t absolute : {0, 1, 2, 3, 4, 6, 8, 12, 16, 24, 32, 64, 128, 256}) {
                            if (advantage == 65535 && (perThousand || perDistance || perMille || absolute)) continue;
                            model.absoluteMargin = absolute;
                            model.perMilleMargin = perMille;
                            model.advantage = advantage;
                            model.perDistance = perDistance;
                            model.perThousandPairs = perThousand;
                            const TTuningCost cost = tuningCost(cases, &model);
                            if (!any || cost.written < cautious.written) cautious = cost;
                            if (!any || cost < least) {
                                any = true;
                                least = cost;
                                best = model;
                            }
                        }
        std::fprintf(stderr, "langgen: pairs (smoothing %.1f, lone words %s): %zu cases; wrong by frequency %.0f "
                     "(in capitals %.0f), with pairs %.0f (in capitals %.0f, %.0f by the most cautious setting as good) (margin %u + %u/1000, advantage %u + %u "
                     "per 1000 pairs, per distance %u)\n",
                     smoothing, loneWordsCount ? "count" : "left out", cases.size(), before.written, before.capitals,
                     least.written, least.capitals, cautious.capitals, best.absoluteMargin, best.perMilleMargin, best.advantage,
                     best.perThousandPairs, best.perDistance);
        if (!anyChosen || least < fewest) {
            anyChosen = true;
            fewest = least;
            chosen = best;
            chosenSmoothing = smoothing;
        }
    }
    std::fprintf(stderr, "langgen: pairs: smoothing %.1f chosen, lone words %s\n", chosenSmoothing,
                 chosen.loneWordsCount ? "count" : "left out");
    langgen::TPairModel written = langgen::learnPairs(all, language.lowerCase(), language.upperCase(), chosenSmoothing);
    written.absoluteMargin = chosen.absoluteMargin;
    written.perMilleMargin = chosen.perMilleMargin;
    written.advantage = chosen.advantage;
    written.perDistance = chosen.perDistance;
    written.perThousandPairs = chosen.perThousandPairs;
    written.loneWordsCount = chosen.loneWordsCount;
    return written;
}

}  // namespace

int main(int argc, char** argv) {
    std::string output, id, dpkgInfo = langgen::kDpkgInfoDir;
    int passes = 8;
    std::string showFailures;
    size_t maxSnippets = 20000;
    for (int i = 1; i < argc; ++i) {
        auto value = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
        const char* v = nullptr;
        if (!std::strcmp(argv[i], "--list")) {
            for (const auto& profile : langgen::languageProfiles()) std::printf("%s\n", profile.id.c_str());
            return 0;
        }
        if (!std::strcmp(argv[i], "--output") && (v = value())) output = v;
        else if (!std::strcmp(argv[i], "--language") && (v = value())) id = v;
        else if (!std::strcmp(argv[i], "--dpkg-info") && (v = value())) dpkgInfo = v;
        else if (!std::strcmp(argv[i], "--passes") && (v = value())) passes = std::atoi(v);
        else if (!std::strcmp(argv[i], "--show-failures") && (v = value())) showFailures = v;
        else if (!std::strcmp(argv[i], "--snippets") && (v = value())) maxSnippets = std::strtoul(v, nullptr, 10);
        else return usage();
    }
    if (output.empty() || id.empty()) return usage();
    try {
        const langgen::TLanguageProfile* profile = langgen::findLanguage(id);
        if (!profile) throw std::runtime_error("unknown language '" + id + "' (see --list)");
        langgen::TLanguage language(*profile);
        auto docs = langgen::loadCorpus(language, langgen::TCorpusPart::Learning, dpkgInfo);

        std::vector<langgen::TLearningText> texts;
        std::vector<std::string> snippets;
        std::mt19937 rng(20240601u);
        for (const auto& doc : docs) {
            texts.push_back({doc.wholeText(), true});
            for (const auto& p : doc.paragraphs)
                for (auto& s : langgen::cutSnippets(p, rng))
                    if (language.isRunningText(s)) snippets.push_back(std::move(s));
        }
        std::shuffle(snippets.begin(), snippets.end(), rng);
        if (snippets.size() > maxSnippets) snippets.resize(maxSnippets);
        for (auto& s : snippets) texts.push_back({std::move(s), false});
        if (profile->phrases > 0) {
            std::vector<std::string> phrases;
            for (const auto& doc : docs)
                for (const auto& p : doc.paragraphs)
                    for (auto& s : langgen::cutSnippets(p, rng, 30, 60))
                        if (language.isRunningText(s)) phrases.push_back(std::move(s));
            std::shuffle(phrases.begin(), phrases.end(), rng);
            if (phrases.size() > profile->phrases) phrases.resize(profile->phrases);
            for (auto& s : phrases) texts.push_back({std::move(s), false});
        }
        std::fprintf(stderr, "langgen: %s: %zu learning documents, %zu snippets\n", id.c_str(), docs.size(),
                     texts.size() - docs.size());

        // The search under several orders of the maps (on equal distances detection takes the
        // earlier map, so the order decides every tie): the given order, the order that decides
        // the ties of its table best, and each map moved to just after the first. The order
        // with the fewest wrong choices is kept, a wrong whole text weighing more than every
        // snippet together. The Russian file keeps the order of its first generation.
        const std::vector<langgen::TCodePage>& given = language.pages();
        std::vector<std::vector<langgen::TCodePage>> orders = {given};
        langgen::ByteMap frequency{};
        std::vector<langgen::TCodePage> pages = given;
        double fewestWrong = -1;
        for (size_t k = 0; k < orders.size(); ++k) {
            const auto& roundPages = orders[k];
            langgen::TFrequencyOptimizer optimizer(roundPages, texts);
            langgen::ByteMap roundFrequency = optimizer.optimise(passes);
            auto roundScore = optimizer.score(roundFrequency);
            double wrong = 0;
            for (size_t p = 0; p < roundPages.size(); ++p)
                wrong += 1.0 * (roundScore.snippetsTotal[p] - roundScore.snippetsRight[p]) +
                         1e7 * (roundScore.wholeTotal[p] - roundScore.wholeRight[p]);
            std::fprintf(stderr, "langgen: order %zu: cost of wrong choices %.0f\n", k + 1, wrong);
            if (fewestWrong < 0 || wrong < fewestWrong) {
                fewestWrong = wrong;
                pages = roundPages;
                frequency = roundFrequency;
            }
            if (k > 0 || !profile->orderMaps) continue;
            std::vector<langgen::TCodePage> ordered;
            for (size_t m : optimizer.bestOrder(roundFrequency)) ordered.push_back(roundPages[m]);
            orders.push_back(ordered);
            for (size_t m = 2; m < given.size(); ++m) {
                std::vector<langgen::TCodePage> moved = given;
                std::rotate(moved.begin() + 1, moved.begin() + static_cast<std::ptrdiff_t>(m),
                            moved.begin() + static_cast<std::ptrdiff_t>(m) + 1);
                orders.push_back(moved);
            }
        }
        std::fprintf(stderr, "langgen: maps:");
        for (const auto& p : pages) std::fprintf(stderr, " %s", p.name.c_str());
        std::fprintf(stderr, "\n");
        langgen::TFrequencyOptimizer optimizer(pages, texts);
        auto score = optimizer.score(frequency);
        for (size_t p = 0; p < pages.size(); ++p)
            std::fprintf(stderr, "langgen: %-18s snippets %zu/%zu  whole %zu/%zu\n", pages[p].name.c_str(),
                         score.snippetsRight[p], score.snippetsTotal[p], score.wholeRight[p], score.wholeTotal[p]);

        if (!showFailures.empty()) {
            std::vector<langgen::ByteMap> maps;
            for (const auto& p : pages) maps.push_back(p.intoTarget);
            for (size_t p = 0; p < pages.size(); ++p) {
                if (pages[p].name != showFailures) continue;
                for (const auto& t : texts) {
                    std::string raw = langgen::encode(t.text, pages[p]);
                    size_t chosen = langgen::detectMap(raw, maps, frequency);
                    if (langgen::sameReading(raw, maps[p], maps[chosen])) continue;
                    std::fprintf(stderr, "as %s: %s\n", pages[chosen].name.c_str(), language.toUtf8(t.text).c_str());
                }
            }
        }

        const std::string target = displayName(profile->codePage);
        langgen::TLanguageFileContent content;
        content.comments = {
            profile->name + ": alphabets, symbol maps into " + target + " and the frequency table for code",
            "page detection. Generated by tools/langgen (see its README); regenerate, do not edit.",
            "Maps come from iconv; a byte with no counterpart in " + target + " reads as 3F (?).",
            "A frequency entry of FF keeps that byte value out of the detection.",
        };
        for (const auto& line : profile->comments) content.comments.push_back(line);
        content.comments.push_back("The file is in " + target + ".");
        content.languageName = profile->name;
        content.codePage = profile->codePage;
        content.upperCase = language.upperCase();
        content.lowerCase = language.lowerCase();
        content.maps = pages;
        content.frequencyName = upperName(profile->name);
        content.frequency = frequency;
        if (profile->pairs) content.pairs = langgen::formatPairs(pairTable(language, docs, pages, passes, maxSnippets));
        std::set<std::string> seen;
        for (const auto& w : profile->stopWords)
            if (seen.insert(w).second) content.stopWords.push_back(language.toTarget(w));
        langgen::writeFile(output, langgen::formatLanguageFile(content));
        std::fprintf(stderr, "langgen: wrote %s\n", output.c_str());
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "langgen: %s\n", e.what());
        return 1;
    }
}
