// Reads the language files of the dictionary sources for the language service: their alphabets
// and the service's own STOPWORDS section.
#pragma once

#include <optional>
#include <string_view>

#include "TLanguageTable.h"

namespace ostrel {

// Builds a TLanguageTable from a language file. The file's UPPERCASE and LOWERCASE lines give
// the letters beyond ASCII and their case pairs by position; a file with neither keeps the
// built-in letters. A STOPWORDS section lists one word per line up to an empty line. LANGUAGE,
// TABLE, FREQUENCY and MESSAGES sections are read past (the service needs none of them), so
// their contents never start a section or a comment. Comments (";" to the end of the line)
// and text outside sections are ignored; CR LF reads as one line feed.
class TLanguageFileReader {
 public:
  // The language of the file, or nothing when it cannot be read (missing, not a regular file,
  // a read error).
  static std::optional<TLanguageTable> read(const char* fileName);
  // The language described by a file's bytes.
  static TLanguageTable parse(std::string_view content);
};

}  // namespace ostrel
