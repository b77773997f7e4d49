/*
 * Collects the text of installed packages for one language and cuts it into pieces. File paths
 * come from the dpkg lists; loadCorpus reads each file as a compressed manual page or a binary
 * catalog, splits it into paragraphs and passes these through the language's repertoire filter. A
 * file's position in the sorted path list decides which part it belongs to, so both passes of
 * loadCorpus must number the files alike. Snippets are cut separately, from a single paragraph at
 * a time.
 */
#include "Corpus.h"

#include "RoffText.h"

#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <stdexcept>

namespace langgen {

namespace fs = std::filesystem;

namespace {

std::string readGzipFile(const fs::path& path) {
    // zlib also reads a file that is not compressed, passing its bytes through unchanged.
    gzFile file = gzopen(path.c_str(), "rb");
    if (!file) throw std::runtime_error("cannot open " + path.string());
    std::string data;
    char buffer[65536];
    int n;
    while ((n = gzread(file, buffer, sizeof buffer)) > 0) data.append(buffer, n);
    gzclose(file);
    return data;
}

std::string readPlainFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot open " + path.string());
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Reads four bytes lowest first, or highest first with `swap`. A position too near the end gives 0
// instead of reading past the data, which lets catalogTranslations walk the tables of a truncated
// catalog.
std::uint32_t word32(const std::string& bytes, size_t at, bool swap) {
    if (at + 4 > bytes.size()) return 0;
    std::uint32_t v = 0;
    for (int k = 0; k < 4; ++k)
        v |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + k])) << (swap ? 8 * (3 - k) : 8 * k);
    return v;
}

// The paragraphs of a catalog: its translations split at line feeds, consecutive short ones
// joined into paragraphs of up to 600 bytes, since a message is often a single line.
std::vector<std::string> catalogParagraphs(const std::string& bytes) {
    std::vector<std::string> paragraphs;
    // Declared outside the loop over translations, so that short lines of successive messages end
    // up in the same paragraph.
    std::string current;
    for (const std::string& text : catalogTranslations(bytes)) {
        std::istringstream lines(text);
        for (std::string line; std::getline(lines, line);) {
            if (line.empty()) continue;
            if (!current.empty()) current += ' ';
            current += line;
            // Tested after the line is appended, so a paragraph closes with the line that brings
            // it to 600 bytes: 590 bytes, a blank and a 50-byte line make one of 641.
            if (current.size() >= 600) {
                paragraphs.push_back(current);
                current.clear();
            }
        }
    }
    if (!current.empty()) paragraphs.push_back(current);
    return paragraphs;
}

}  // namespace

// Each paragraph ends its own line, and one more line feed goes before every paragraph once there
// is text: "a" and "b" give "a\n\nb\n".
std::string TDocument::wholeText() const {
    std::string text;
    for (const auto& p : paragraphs) {
        if (!text.empty()) text += '\n';
        text += p;
        text += '\n';
    }
    return text;
}

std::vector<std::string> catalogTranslations(const std::string& bytes) {
    std::vector<std::string> texts;
    // Read lowest byte first whatever the catalog's byte order; a big-endian catalog then shows
    // the magic number reversed, which tells that all further words need swapping.
    std::uint32_t magic = word32(bytes, 0, false);
    bool swap;
    if (magic == 0x950412deu) swap = false;
    else if (magic == 0xde120495u) swap = true;
    else return texts;
    // The header holds the number of messages at byte 8 and the positions of the two tables at 12
    // and 16. Table entries take 8 bytes: a length, then the offset of the text.
    std::uint32_t count = word32(bytes, 8, swap);
    std::uint32_t originals = word32(bytes, 12, swap);
    std::uint32_t translations = word32(bytes, 16, swap);
    for (std::uint32_t k = 0; k < count; ++k) {
        std::uint32_t originalLength = word32(bytes, originals + 8 * k, swap);
        std::uint32_t length = word32(bytes, translations + 8 * k, swap);
        std::uint32_t offset = word32(bytes, translations + 8 * k + 4, swap);
        // The entry with an empty original is the catalog header. Checking the offset first keeps
        // the subtraction from wrapping below zero, and an entry reaching past the end of the data
        // is skipped.
        if (originalLength == 0 || offset > bytes.size() || length > bytes.size() - offset) continue;
        std::string text = bytes.substr(offset, length);
        size_t start = 0;
        // Plural forms are separated by zero bytes. "Datei\0Dateien" has 13 bytes: the forms are
        // cut at 0 to 5 and 6 to 13, then start becomes 14 and the loop ends.
        while (start <= text.size()) {
            size_t end = text.find('\0', start);
            if (end == std::string::npos) end = text.size();
            if (end > start) texts.push_back(text.substr(start, end - start));
            start = end + 1;
        }
    }
    return texts;
}

std::vector<std::string> corpusFiles(const TLanguageProfile& profile, const std::string& dpkgInfoDir) {
    // The set sorts the paths and drops those found more than once; the order matters because
    // loadCorpus splits the files by index.
    std::set<std::string> files;
    for (const TCorpusSource& source : profile.corpus) {
        // dpkg puts the architecture into the list names of some packages. A list that does not
        // exist leaves the stream failed, so its loop body never runs.
        for (const char* suffix : {".list", ":amd64.list", ":i386.list"}) {
            std::ifstream list(fs::path(dpkgInfoDir) / (source.package + suffix));
            for (std::string line; std::getline(list, line);) {
                if (line.rfind(source.prefix, 0) != 0) continue;
                bool page = line.size() > 3 && line.compare(line.size() - 3, 3, ".gz") == 0;
                bool catalog = line.size() > 3 && line.compare(line.size() - 3, 3, ".mo") == 0;
                if (!page && !catalog) continue;
                std::error_code error;
                // is_regular_file follows links, hence the separate symlink test. With the error
                // code argument, a listed path that is absent from the disk is skipped instead of
                // throwing.
                if (fs::is_symlink(line, error) || !fs::is_regular_file(line, error)) continue;
                files.insert(line);
            }
        }
    }
    return std::vector<std::string>(files.begin(), files.end());
}

std::vector<TDocument> loadCorpus(const TLanguage& language, TCorpusPart part, const std::string& dpkgInfoDir) {
    std::vector<std::string> files = corpusFiles(language.profile(), dpkgInfoDir);
    if (files.empty()) throw std::runtime_error("no corpus for " + language.profile().id + " (are its packages installed?)");
    const bool dropRecurring = language.profile().dropRecurring;
    std::vector<TDocument> all;
    std::map<std::string, size_t> seenIn;  // paragraph -> number of files holding it
    for (size_t index = 0; index < files.size(); ++index) {
        bool evaluation = index % 4 == 3;
        TDocument doc;
        doc.name = files[index];
        // A file of the other part is left unread, but its empty document is still stored so that
        // all[index] stays in step with files[index]. With dropRecurring it is read all the same,
        // because its paragraphs count towards recurrence.
        if (evaluation != (part == TCorpusPart::Evaluation) && !dropRecurring) {
            all.push_back(std::move(doc));
            continue;
        }
        bool catalog = files[index].compare(files[index].size() - 3, 3, ".mo") == 0;
        std::vector<std::string> paragraphs =
            catalog ? catalogParagraphs(readPlainFile(files[index])) : roffParagraphs(readGzipFile(files[index]));
        std::set<std::string> own;
        for (const auto& p : paragraphs) {
            std::string text = language.toRepertoire(p);
            if (text.empty()) continue;
            // A paragraph repeated within one file counts once, so seenIn above 1 means that
            // different files share it.
            if (own.insert(text).second) ++seenIn[text];
            doc.paragraphs.push_back(text);
        }
        all.push_back(std::move(doc));
    }
    std::vector<TDocument> docs;
    for (size_t index = 0; index < all.size(); ++index) {
        bool evaluation = index % 4 == 3;
        if (evaluation != (part == TCorpusPart::Evaluation)) continue;
        TDocument& doc = all[index];
        // Possible only now that all files are counted: a paragraph also found in a later file has
        // to go from the earlier one too.
        if (dropRecurring)
            doc.paragraphs.erase(std::remove_if(doc.paragraphs.begin(), doc.paragraphs.end(),
                                                [&](const std::string& p) { return seenIn[p] > 1; }),
                                 doc.paragraphs.end());
        // Tested after the removal, so a document left with nothing but non-running text is
        // dropped.
        bool running = std::any_of(doc.paragraphs.begin(), doc.paragraphs.end(),
                                   [&](const std::string& p) { return language.isRunningText(p); });
        if (running) docs.push_back(std::move(doc));
    }
    return docs;
}

std::vector<std::string> cutSnippets(const std::string& paragraph, std::mt19937& rng,
                                     size_t minBytes, size_t maxBytes) {
    std::vector<std::string> words;
    std::istringstream in(paragraph);
    for (std::string w; in >> w;) words.push_back(w);
    std::vector<std::string> snippets;
    std::uniform_int_distribution<size_t> target(minBytes, maxBytes);
    size_t next = 0;
    while (next < words.size()) {
        size_t want = target(rng);
        std::string snippet;
        size_t k = next;
        while (k < words.size() && snippet.size() < want) {
            size_t grown = snippet.size() + (snippet.empty() ? 0 : 1) + words[k].size();
            // The limit wins over the drawn length: at 195 bytes a 10-byte word would make 206, so
            // with a maximum of 200 the snippet stays at 195 and that word starts the next one.
            if (grown > maxBytes) break;
            if (!snippet.empty()) snippet += ' ';
            snippet += words[k++];
        }
        if (k == next) { ++next; continue; }  // a word longer than a snippet
        // A piece below minBytes is discarded, yet its words are passed over. With limits 100 and
        // 200, 60 bytes before a 150-byte word are lost, and the next snippet starts at the long
        // word.
        if (snippet.size() >= minBytes) snippets.push_back(snippet);
        next = k;
    }
    return snippets;
}

}  // namespace langgen
