// bench_detection: accuracy of code page detection per language, code page and detector.
//
// For each language takes the evaluation part of its corpus (documents the language file
// generator did not learn from), writes each document as a whole file and cuts its paragraphs
// into snippets of 100 to 200 bytes at word boundaries, all in every code page of the language
// file, and runs on every file: the project's detection (TLanguageData::load of
// data/languages/ID.lng, then detectSymbolMap), `enca -L LANG -i` (for the languages enca knows)
// and `uchardet`. A detection is right when the named code page reads the file as the same
// bytes as the true one.
//
// Snippets are running prose (see TLanguage::isRunningText; for a Latin-script language one
// letter beyond ASCII at least) with at most a third of its letters beyond ASCII in capitals.
// --with-capitals also keeps capital-heavy snippets (the character tables of the charset pages).
//
//   bench_detection [--language ID]... [--snippets N] [--work DIR] [--with-capitals] [--markdown]
//                   [--min-bytes N] [--max-bytes N]   (snippet lengths, default 100 and 200)
//                   [--show-wrong]   (names the files the project reads wrong and keeps them)

#include "CodePages.h"
#include "Corpus.h"
#include "DetectionModel.h"
#include "Language.h"
#include "Languages.h"
#include "TTextUtil.h"

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using langgen::ByteMap;

namespace {

// One test file: its bytes, its true code page and whether it is a whole document.
struct TSample {
    std::string path;
    std::string raw;
    size_t truePage;
    bool whole;
};

// Runs a program with arguments (no shell) and returns its standard output.
std::string runProgram(const std::vector<std::string>& argv) {
    int fds[2];
    if (pipe(fds) != 0) throw std::runtime_error("pipe failed");
    pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        dup2(fds[1], 1);
        close(fds[0]);
        close(fds[1]);
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execvp(args[0], args.data());
        _exit(127);
    }
    close(fds[1]);
    std::string out;
    char buf[65536];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) == 127)
        throw std::runtime_error("cannot run " + argv[0]);
    return out;
}

// Asks a detector (arguments before the file names) about every sample, in batches; parses
// "PATH: NAME" lines. Samples it gave no answer for get an empty name.
std::map<std::string, std::string> askDetector(const std::vector<std::string>& command,
                                               const std::vector<TSample>& samples) {
    std::map<std::string, std::string> answers;
    const size_t batch = 400;
    for (size_t start = 0; start < samples.size(); start += batch) {
        std::vector<std::string> argv = command;
        size_t end = std::min(samples.size(), start + batch);
        for (size_t i = start; i < end; ++i) argv.push_back(samples[i].path);
        if (end - start == 1) argv.push_back(samples[start].path);  // two names force "PATH: NAME"
        std::string out = runProgram(argv);
        size_t pos = 0;
        while (pos < out.size()) {
            size_t eol = out.find('\n', pos);
            if (eol == std::string::npos) eol = out.size();
            std::string line = out.substr(pos, eol - pos);
            pos = eol + 1;
            size_t sep = line.rfind(": ");
            if (sep != std::string::npos) answers[line.substr(0, sep)] = line.substr(sep + 2);
        }
    }
    return answers;
}

// Reading tables of code page names as detectors spell them, built with iconv; none when iconv
// does not know the name.
class TReadingTables {
public:
    explicit TReadingTables(std::string target) : target_(std::move(target)) {}
    const ByteMap* find(std::string name) {
        for (auto& c : name) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
        if (name.rfind("X-", 0) == 0) name = name.substr(2);
        auto it = tables_.find(name);
        if (it == tables_.end()) {
            std::optional<ByteMap> table;
            try {
                if (!name.empty()) table = langgen::buildByteTable(name, target_);
            } catch (const std::exception&) {
            }
            it = tables_.emplace(name, table).first;
        }
        return it->second ? &*it->second : nullptr;
    }

private:
    std::string target_;
    std::map<std::string, std::optional<ByteMap>> tables_;
};

// Right and total counts per code page, per kind of file.
struct TTally {
    std::vector<size_t> right, total;
    explicit TTally(size_t pages) : right(pages), total(pages) {}
};

void writeFile(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + path);
}

std::string percent(size_t right, size_t total) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%7.2f%% (%zu/%zu)", total ? 100.0 * right / total : 0.0, right, total);
    return buf;
}

std::string shortPercent(size_t right, size_t total) {
    if (!total) return "-";
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.2f", 100.0 * right / total);
    return buf;
}

// The language codes of `enca -L`, for the languages it knows.
const std::map<std::string, std::string> kEncaLanguages = {
    {"russian", "ru"}, {"ukrainian", "uk"}, {"belarusian", "be"}, {"bulgarian", "bg"},
    {"czech", "cs"},   {"slovak", "sk"},    {"polish", "pl"},     {"hungarian", "hu"},
    {"croatian", "hr"}, {"slovenian", "sl"},
};

// Right and total counts of one language per detector, per code page and kind of file.
struct TLanguageResult {
    std::string id;
    std::vector<std::string> pages;
    bool enca = false;
    std::vector<TTally> whole, shortTexts;  // per detector: project, enca, uchardet
};

// Runs the three detectors on the evaluation texts of one language.
// How the benchmark cuts and reports its texts.
struct TOptions {
    size_t snippetsPerPage = 1000;
    size_t minBytes = 100, maxBytes = 200;
    bool withCapitals = false, markdown = false, showWrong = false;
};

TLanguageResult measure(const langgen::TLanguageProfile& profile, const std::string& work, const TOptions& options) {
    const size_t snippetsPerPage = options.snippetsPerPage;
    const bool withCapitals = options.withCapitals, showWrong = options.showWrong;
    langgen::TLanguage language(profile);
    const std::string file = std::string(VORN_SOURCE_DIR) + "/data/languages/" + profile.id + ".lng";
    TLanguageData data;
    data.load(file.c_str());
    if (!data.frequency()) throw std::runtime_error("no frequency table in " + file);
    // The maps as the file holds them, in its order.
    std::vector<langgen::TCodePage> pages;
    for (uint32_t m = 0; m < data.symbolMaps().size(); ++m)
        for (const auto& p : language.pages())
            if (p.name == data.symbolMapAt(m)->name) pages.push_back(p);

    auto docs = langgen::loadCorpus(language, langgen::TCorpusPart::Evaluation);
    std::vector<std::string> snippets;
    std::mt19937 rng(7u);
    for (const auto& doc : docs)
        for (const auto& p : doc.paragraphs)
            for (auto& s : langgen::cutSnippets(p, rng, options.minBytes, options.maxBytes))
                if (language.isRunningText(s) && (withCapitals || language.isMostlyLowerCase(s)))
                    snippets.push_back(std::move(s));
    std::shuffle(snippets.begin(), snippets.end(), rng);
    if (snippets.size() > snippetsPerPage) snippets.resize(snippetsPerPage);

    std::vector<TSample> samples;
    for (size_t p = 0; p < pages.size(); ++p) {
        fs::path dir = fs::path(work) / profile.id / pages[p].name;
        fs::create_directories(dir);
        for (size_t d = 0; d < docs.size(); ++d)
            samples.push_back({(dir / ("whole-" + std::to_string(d) + ".txt")).string(),
                               langgen::encode(docs[d].wholeText(), pages[p]), p, true});
        for (size_t k = 0; k < snippets.size(); ++k)
            samples.push_back({(dir / ("snippet-" + std::to_string(k) + ".txt")).string(),
                               langgen::encode(snippets[k], pages[p]), p, false});
    }
    for (const auto& s : samples) writeFile(s.path, s.raw);
    std::fprintf(stderr, "%s: %zu evaluation documents, %zu snippets, %zu files\n", profile.id.c_str(), docs.size(),
                 snippets.size(), samples.size());

    TLanguageResult result;
    result.id = profile.id;
    for (const auto& p : pages) result.pages.push_back(p.name);
    result.whole.assign(3, TTally(pages.size()));
    result.shortTexts.assign(3, TTally(pages.size()));
    auto encaLanguage = kEncaLanguages.find(profile.id);
    result.enca = encaLanguage != kEncaLanguages.end();
    std::map<std::string, std::string> enca;
    if (result.enca) enca = askDetector({"enca", "-L", encaLanguage->second, "-i"}, samples);
    auto uchardet = askDetector({"uchardet"}, samples);
    TReadingTables tables(profile.codePage);
    for (const auto& s : samples) {
        const char* own = data.detectSymbolMap(s.path.c_str());
        std::string answers[3] = {own ? own : "", enca[s.path], uchardet[s.path]};
        for (int d = 0; d < 3; ++d) {
            // A code page the file has a map for reads as that map (Romanian's ISO-8859-16
            // departs from iconv); any other as iconv reads it.
            const uint8_t* fileMap = data.findSymbolMap(answers[d].c_str());
            ByteMap ownTable{};
            if (fileMap) std::copy(fileMap, fileMap + 256, ownTable.begin());
            const ByteMap* table = fileMap ? &ownTable : tables.find(answers[d]);
            bool right = table && langgen::sameReading(s.raw, pages[s.truePage].intoTarget, *table);
            if (d == 0 && !right && showWrong)
                std::fprintf(stderr, "wrong: %s (%s) read as %s\n", s.path.c_str(), pages[s.truePage].name.c_str(),
                             answers[0].c_str());
            TTally& tally = (s.whole ? result.whole : result.shortTexts)[d];
            tally.total[s.truePage]++;
            if (right) tally.right[s.truePage]++;
        }
    }
    if (!showWrong) fs::remove_all(fs::path(work) / profile.id);
    return result;
}

void printPlain(const TLanguageResult& r) {
    const char* detectors[] = {"project", "enca", "uchardet"};
    std::printf("%s\n%-30s", r.id.c_str(), "code page");
    for (const char* d : detectors) std::printf("  %-24s", d);
    std::printf("\n");
    for (int kind = 0; kind < 2; ++kind) {
        const auto& tallies = kind == 0 ? r.whole : r.shortTexts;
        const char* label = kind == 0 ? "whole" : "snippet";
        std::vector<size_t> right(3), total(3);
        for (size_t p = 0; p < r.pages.size(); ++p) {
            std::printf("%-30s", (r.pages[p] + " " + label).c_str());
            for (int d = 0; d < 3; ++d) {
                std::printf("  %-24s", d == 1 && !r.enca ? "-" : percent(tallies[d].right[p], tallies[d].total[p]).c_str());
                right[d] += tallies[d].right[p];
                total[d] += tallies[d].total[p];
            }
            std::printf("\n");
        }
        std::printf("%-30s", (std::string("all ") + label + "s").c_str());
        for (int d = 0; d < 3; ++d)
            std::printf("  %-24s", d == 1 && !r.enca ? "-" : percent(right[d], total[d]).c_str());
        std::printf("\n");
    }
    std::printf("\n");
}

// One table row per language and code page: whole files, then snippets, each as the
// project's, enca's and uchardet's percentage right.
void printMarkdown(const std::vector<TLanguageResult>& results) {
    std::printf("| language | code page | whole files | project | enca | uchardet | snippets | project | enca | uchardet |\n");
    std::printf("|---|---|---:|---:|---:|---:|---:|---:|---:|---:|\n");
    for (const auto& r : results) {
        for (size_t p = 0; p < r.pages.size(); ++p) {
            std::printf("| %s | %s | %zu", r.id.c_str(), r.pages[p].c_str(), r.whole[0].total[p]);
            for (int d = 0; d < 3; ++d)
                std::printf(" | %s", d == 1 && !r.enca ? "-" : shortPercent(r.whole[d].right[p], r.whole[d].total[p]).c_str());
            std::printf(" | %zu", r.shortTexts[0].total[p]);
            for (int d = 0; d < 3; ++d)
                std::printf(" | %s", d == 1 && !r.enca ? "-"
                                                      : shortPercent(r.shortTexts[d].right[p], r.shortTexts[d].total[p]).c_str());
            std::printf(" |\n");
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> ids;
    std::string work;
    TOptions options;
    for (int i = 1; i < argc; i += 2) {
        if (!std::strcmp(argv[i], "--with-capitals")) { options.withCapitals = true; --i; continue; }
        if (!std::strcmp(argv[i], "--markdown")) { options.markdown = true; --i; continue; }
        if (!std::strcmp(argv[i], "--show-wrong")) { options.showWrong = true; --i; continue; }
        if (i + 1 >= argc) { std::fprintf(stderr, "option %s needs a value\n", argv[i]); return 2; }
        if (!std::strcmp(argv[i], "--language")) ids.push_back(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--snippets")) options.snippetsPerPage = std::strtoul(argv[i + 1], nullptr, 10);
        else if (!std::strcmp(argv[i], "--min-bytes")) options.minBytes = std::strtoul(argv[i + 1], nullptr, 10);
        else if (!std::strcmp(argv[i], "--max-bytes")) options.maxBytes = std::strtoul(argv[i + 1], nullptr, 10);
        else if (!std::strcmp(argv[i], "--work")) work = argv[i + 1];
        else { std::fprintf(stderr, "unknown option %s\n", argv[i]); return 2; }
    }
    if (options.minBytes == 0 || options.minBytes > options.maxBytes) {
        std::fprintf(stderr, "--min-bytes must be between 1 and --max-bytes\n");
        return 2;
    }
    try {
        if (ids.empty())
            for (const auto& profile : langgen::languageProfiles()) ids.push_back(profile.id);
        bool ownWork = work.empty();
        if (ownWork) {
            char tmpl[] = "/tmp/bench_detection.XXXXXX";
            if (!mkdtemp(tmpl)) throw std::runtime_error("cannot create a work directory");
            work = tmpl;
        }
        std::vector<TLanguageResult> results;
        for (const auto& id : ids) {
            const langgen::TLanguageProfile* profile = langgen::findLanguage(id);
            if (!profile) throw std::runtime_error("unknown language " + id);
            results.push_back(measure(*profile, work, options));
            if (!options.markdown) printPlain(results.back());
            std::fflush(stdout);
        }
        if (options.markdown) printMarkdown(results);
        if (ownWork) fs::remove_all(work);
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_detection: %s\n", e.what());
        return 1;
    }
}
