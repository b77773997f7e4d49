#pragma once
// The corpus of a language: running text from the manual pages and translation catalogs of
// Debian packages, reduced to the repertoire of the language in its target code page.

#include "Language.h"

#include <random>
#include <string>
#include <vector>

namespace langgen {

// Where dpkg lists the files of each installed package.
inline const char* kDpkgInfoDir = "/var/lib/dpkg/info";

// One manual page or catalog as target code page text.
struct TDocument {
    std::string name;                     // its path, e.g. "/usr/share/man/de/man1/cat.1.gz"
    std::vector<std::string> paragraphs;  // one line each, no line feeds
    // The whole document as a dictionary-like text file: paragraphs separated by empty lines.
    std::string wholeText() const;
};

// Learning documents feed the generator; evaluation documents are kept for the benchmark. The
// split is by document: of the files sorted by path, every fourth (index 3, 7, 11, ...) is an
// evaluation document.
enum class TCorpusPart { Learning, Evaluation };

// The corpus files of a language, sorted by path: the regular files (not symbolic links) that
// the dpkg file lists of its packages name below each source's folder, ending in ".gz" (manual
// pages) or ".mo" (catalogs). Packages that are not installed contribute nothing.
std::vector<std::string> corpusFiles(const TLanguageProfile& profile, const std::string& dpkgInfoDir = kDpkgInfoDir);

// Reads one part of the corpus. Documents without a paragraph of running text are left out.
// Throws std::runtime_error when the language has no corpus file at all.
std::vector<TDocument> loadCorpus(const TLanguage& language, TCorpusPart part,
                                  const std::string& dpkgInfoDir = kDpkgInfoDir);

// The translations of a GNU catalog (.mo), plural forms as separate texts; the header entry
// is left out. A file that is no catalog gives none.
std::vector<std::string> catalogTranslations(const std::string& bytes);

// Cuts a paragraph into consecutive snippets of whole words, each between minBytes and maxBytes
// long (target lengths drawn from rng); the rest of a paragraph too short for a snippet is left.
std::vector<std::string> cutSnippets(const std::string& paragraph, std::mt19937& rng,
                                     size_t minBytes = 100, size_t maxBytes = 200);

}  // namespace langgen
