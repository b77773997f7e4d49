// The one reading of a language file's text outside the source reader: what the language
// service and the task processor take from it. Both must see the same letters in the same file,
// so both read it here.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorn {

// The parts of a language file that the language service and the task processor use, as the
// file holds them (bytes of its code page).
struct LanguageFileText {
  bool hasAlphabet = false;            // an UPPERCASE or LOWERCASE section was found
  std::string upper;                   // the last UPPERCASE line
  std::string lower;                   // the last LOWERCASE line
  std::string codePage;                // the last CODEPAGE line, blanks around it removed
  std::vector<std::string> stopWords;  // STOPWORDS lines, blanks removed, empty ones dropped
};

// Reads the text of a language file. Outside a section body ";" starts a comment to the end
// of its line and "[" a section header up to "]"; every other character is skipped. CR LF reads
// as one line feed. A value line holds at most 255 characters; the rest of a longer one is read
// as text outside sections. The bodies of LANGUAGE, TABLE and FREQUENCY (a name line and 256
// entries of two hex digits and a separator) and MESSAGES (a count line, then message lines up
// to an empty line) are read past, so nothing in them starts a section or a comment. STOPWORDS
// runs to an empty line. A section of any other name has no body.
LanguageFileText parseLanguageFileText(std::string_view text);

// The bytes of a language file; nothing when it is not a regular file or cannot be read.
// Never throws.
std::optional<std::string> readLanguageFileBytes(const std::string& fileName);

}  // namespace vorn
