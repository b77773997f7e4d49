// What the task processor itself needs from a language file: the code page its maps translate
// into and its alphabets. The source reader and the language service read the rest.
#pragma once

#include <optional>
#include <string>

namespace processor {

// The parts of a language file read on the processor's side; texts as the file holds them
// (bytes of its code page).
struct LanguageFileInfo {
  std::string codePage;   // the line of [CODEPAGE], as iconv names it; empty when absent
  std::string upperCase;  // the line of [UPPERCASE]; empty when absent
  std::string lowerCase;  // the line of [LOWERCASE]; empty when absent
};

// Reads a language file as the language service reads it (vorn::parseLanguageFileText), so
// that the processor and the service agree on its letters. Nothing when the file is not a
// regular file or cannot be read.
std::optional<LanguageFileInfo> readLanguageFileInfo(const std::string& fileName);

// The [CODEPAGE] of a language file with its surrounding blanks removed; empty when the file
// cannot be read or has none.
std::string languageFileCodePage(const std::string& fileName);

}  // namespace processor
