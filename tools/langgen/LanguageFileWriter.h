#pragma once
// Writes a language file in the format the source reader loads.

#include "CodePages.h"

#include <string>
#include <vector>

namespace langgen {

// Everything a language file holds; all texts in its target code page.
struct TLanguageFileContent {
    std::string languageName;
    std::string codePage;  // [CODEPAGE]: the target of the maps, as iconv names it
    std::string upperCase;
    std::string lowerCase;
    std::vector<TCodePage> maps;  // TABLE sections, in this order
    std::string frequencyName;
    ByteMap frequency{};
    std::string pairs;  // the body of PAIRS (see formatPairs); no section when empty
    std::vector<std::string> stopWords;  // STOPWORDS section, read by the language service
    std::vector<std::string> comments;   // ";" lines at the top
};

// The file's bytes: LF line breaks, table entries as two upper-case hexadecimal digits, sixteen
// to a row with one space between them. Throws std::invalid_argument for a stop word that the
// reader's loader would take for a comment or a section header (";" or "[") or that holds a line
// break, since it would change how the rest of the file loads.
std::string formatLanguageFile(const TLanguageFileContent& content);

// Writes the bytes to `path` (replacing it). Throws std::runtime_error on failure.
void writeFile(const std::string& path, const std::string& bytes);

}  // namespace langgen
