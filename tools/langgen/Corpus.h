#pragma once
// The corpus of Russian running text: the Russian manual pages of Debian's manpages-ru.

#include <random>
#include <string>
#include <vector>

namespace langgen {

// Where the manpages-ru package installs its pages.
inline const char* kDefaultCorpusRoot = "/usr/share/man/ru";

// One manual page as Windows-1251 text limited to ASCII and the 66 Russian letters, the
// repertoire that all five code pages share.
struct TDocument {
    std::string name;                     // path below the corpus root, e.g. "man1/cat.1.gz"
    std::vector<std::string> paragraphs;  // one line each, no line feeds
    // The whole page as a dictionary-like text file: paragraphs separated by empty lines.
    std::string wholeText() const;
};

// Learning documents feed the generator; evaluation documents are kept for the benchmark. The
// split is by document: of the pages sorted by path, every fourth (index 3, 7, 11, ...) is an
// evaluation document.
enum class TCorpusPart { Learning, Evaluation };

// Reads the pages of one part under `root` (gzip-compressed roff, symbolic links skipped). Pages
// without a paragraph of Russian text are left out. Throws std::runtime_error when the root
// holds no page.
std::vector<TDocument> loadCorpus(const std::string& root, TCorpusPart part);

// UTF-8 text as Windows-1251 bytes of the shared repertoire: Cyrillic letters А-я, Ё and ё,
// printable ASCII; typographic quotes and dashes become their ASCII forms, a no-break space a
// space, anything else is dropped.
std::string toSharedRepertoire(const std::string& utf8);

// The number of Russian letters (Windows-1251) in a text.
size_t countRussianLetters(const std::string& windows1251Text);

// Running Russian text: Russian letters make up at least half of the bytes.
bool isRunningRussian(const std::string& windows1251Text);

// Prose rather than a table of character names: at most a third of its Russian letters are
// capitals.
bool isMostlyLowerCase(const std::string& windows1251Text);

// Cuts a paragraph into consecutive snippets of whole words, each between minBytes and maxBytes
// long (target lengths drawn from rng); the rest of a paragraph too short for a snippet is left.
std::vector<std::string> cutSnippets(const std::string& paragraph, std::mt19937& rng,
                                     size_t minBytes = 100, size_t maxBytes = 200);

}  // namespace langgen
