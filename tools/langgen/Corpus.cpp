#include "Corpus.h"

#include "RoffText.h"

#include <zlib.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <stdexcept>

namespace langgen {

namespace fs = std::filesystem;

namespace {

std::string readGzipFile(const fs::path& path) {
    gzFile file = gzopen(path.c_str(), "rb");
    if (!file) throw std::runtime_error("cannot open " + path.string());
    std::string data;
    char buffer[65536];
    int n;
    while ((n = gzread(file, buffer, sizeof buffer)) > 0) data.append(buffer, n);
    gzclose(file);
    return data;
}

// Decodes one UTF-8 sequence at text[i], advancing i; invalid bytes give U+FFFD.
char32_t nextCodePoint(const std::string& text, size_t& i) {
    auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
    unsigned char c = byte(i++);
    if (c < 0x80) return c;
    int extra = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : -1;
    if (extra < 0) return 0xFFFD;
    char32_t cp = c & (0x3F >> extra);
    for (int k = 0; k < extra; ++k) {
        if (i >= text.size() || (byte(i) & 0xC0) != 0x80) return 0xFFFD;
        cp = (cp << 6) | (byte(i++) & 0x3F);
    }
    return cp;
}

bool isRussianLetter(unsigned char b) { return b >= 0xC0 || b == 0xA8 || b == 0xB8; }

}  // namespace

std::string TDocument::wholeText() const {
    std::string text;
    for (const auto& p : paragraphs) {
        if (!text.empty()) text += '\n';
        text += p;
        text += '\n';
    }
    return text;
}

std::string toSharedRepertoire(const std::string& utf8) {
    std::string out;
    size_t i = 0;
    while (i < utf8.size()) {
        char32_t cp = nextCodePoint(utf8, i);
        if (cp >= 0x0410 && cp <= 0x044F) out += static_cast<char>(0xC0 + (cp - 0x0410));
        else if (cp == 0x0401) out += static_cast<char>(0xA8);
        else if (cp == 0x0451) out += static_cast<char>(0xB8);
        else if (cp >= 0x20 && cp < 0x7F) out += static_cast<char>(cp);
        else if (cp == '\t' || cp == 0xA0) out += ' ';
        else if (cp == 0xAB || cp == 0xBB || (cp >= 0x201C && cp <= 0x201E)) out += '"';
        else if (cp == 0x2018 || cp == 0x2019) out += '\'';
        else if (cp >= 0x2010 && cp <= 0x2015) out += '-';
        else if (cp == 0x2026) out += "...";
    }
    // Collapse runs of spaces left by the markup.
    std::string collapsed;
    for (char c : out)
        if (!(c == ' ' && !collapsed.empty() && collapsed.back() == ' ')) collapsed += c;
    while (!collapsed.empty() && collapsed.back() == ' ') collapsed.pop_back();
    size_t start = collapsed.find_first_not_of(' ');
    return start == std::string::npos ? std::string() : collapsed.substr(start);
}

size_t countRussianLetters(const std::string& text) {
    return std::count_if(text.begin(), text.end(),
                         [](char c) { return isRussianLetter(static_cast<unsigned char>(c)); });
}

bool isRunningRussian(const std::string& text) {
    return !text.empty() && 2 * countRussianLetters(text) >= text.size();
}

bool isMostlyLowerCase(const std::string& text) {
    size_t capitals = std::count_if(text.begin(), text.end(), [](char c) {
        unsigned char b = static_cast<unsigned char>(c);
        return (b >= 0xC0 && b <= 0xDF) || b == 0xA8;
    });
    return 3 * capitals <= countRussianLetters(text);
}

std::vector<TDocument> loadCorpus(const std::string& root, TCorpusPart part) {
    std::vector<fs::path> pages;
    if (fs::is_directory(root))
        for (const auto& entry : fs::recursive_directory_iterator(root))
            if (entry.is_regular_file() && !entry.is_symlink() && entry.path().extension() == ".gz")
                pages.push_back(entry.path());
    if (pages.empty()) throw std::runtime_error("no manual pages under " + root);
    std::sort(pages.begin(), pages.end());
    std::vector<TDocument> docs;
    for (size_t index = 0; index < pages.size(); ++index) {
        bool evaluation = index % 4 == 3;
        if (evaluation != (part == TCorpusPart::Evaluation)) continue;
        TDocument doc;
        doc.name = fs::relative(pages[index], root).string();
        bool russian = false;
        for (const auto& p : roffParagraphs(readGzipFile(pages[index]))) {
            std::string text = toSharedRepertoire(p);
            if (text.empty()) continue;
            russian = russian || isRunningRussian(text);
            doc.paragraphs.push_back(text);
        }
        if (russian) docs.push_back(std::move(doc));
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
            if (grown > maxBytes) break;
            if (!snippet.empty()) snippet += ' ';
            snippet += words[k++];
        }
        if (k == next) { ++next; continue; }  // a word longer than a snippet
        if (snippet.size() >= minBytes) snippets.push_back(snippet);
        next = k;
    }
    return snippets;
}

}  // namespace langgen
