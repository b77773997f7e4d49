#include "LanguageFileInfo.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string_view>

namespace processor {

namespace {

// The longest value line the language file format keeps.
constexpr size_t kMaxLine = 255;
// A TABLE or FREQUENCY body after its name line: 256 entries of two hex digits and a separator.
constexpr size_t kTableBodyChars = 256 * 3;

// A read position that delivers CR LF as one line feed, as the reader's loader does.
class TextCursor {
 public:
  explicit TextCursor(std::string_view text) : text_(text) {}
  bool atEnd() const { return pos_ >= text_.size(); }
  int get() {
    if (atEnd()) return -1;
    char c = text_[pos_++];
    if (c == '\r' && pos_ < text_.size() && text_[pos_] == '\n') ++pos_;
    return c == '\r' ? '\n' : static_cast<unsigned char>(c);
  }
  std::string readUntil(char delimiter, size_t limit = kMaxLine) {
    std::string value;
    while (value.size() < limit) {
      int c = get();
      if (c < 0 || c == static_cast<unsigned char>(delimiter)) break;
      value.push_back(static_cast<char>(c));
    }
    return value;
  }
  std::string readLine() { return readUntil('\n'); }
  void skip(size_t count) {
    for (size_t i = 0; i < count && get() >= 0; ++i) {
    }
  }

 private:
  std::string_view text_;
  size_t pos_ = 0;
};

std::string trimmed(const std::string& text) {
  const char* blanks = " \t\v\f";
  size_t first = text.find_first_not_of(blanks);
  if (first == std::string::npos) return {};
  size_t last = text.find_last_not_of(blanks);
  return text.substr(first, last - first + 1);
}

void readSection(const std::string& name, TextCursor& cursor, LanguageFileInfo& info) {
  if (name == "CODEPAGE") {
    cursor.get();
    info.codePage = trimmed(cursor.readLine());
  } else if (name == "UPPERCASE" || name == "LOWERCASE") {
    cursor.get();
    (name == "UPPERCASE" ? info.upperCase : info.lowerCase) = cursor.readLine();
  } else if (name == "LANGUAGE") {
    cursor.get();
    cursor.readLine();
  } else if (name == "TABLE" || name == "FREQUENCY") {
    cursor.get();
    cursor.readLine();
    cursor.skip(kTableBodyChars);
  } else if (name == "MESSAGES") {
    cursor.get();
    cursor.readUntil('=');
    if (std::atoi(cursor.readLine().c_str()) > 0)
      while (!cursor.atEnd() && !cursor.readUntil('\n', std::string::npos).empty()) {
      }
  } else if (name == "STOPWORDS") {
    cursor.get();
    while (!cursor.atEnd() && !cursor.readUntil('\n', std::string::npos).empty()) {
    }
  }
}

}  // namespace

std::optional<LanguageFileInfo> readLanguageFileInfo(const std::string& fileName) {
  // Only a regular file is read: the stream library throws on reading a directory (and on
  // other read errors), which must not end the loading of a script.
  std::error_code ignored;
  if (!std::filesystem::is_regular_file(fileName, ignored)) return std::nullopt;
  std::string bytes;
  try {
    std::ifstream file(fileName, std::ios::binary);
    if (!file) return std::nullopt;
    bytes.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    if (file.bad()) return std::nullopt;
  } catch (const std::ios_base::failure&) {
    return std::nullopt;
  }
  LanguageFileInfo info;
  TextCursor cursor(bytes);
  while (!cursor.atEnd()) {
    int c = cursor.get();
    if (c == ';')
      cursor.readUntil('\n', std::string::npos);
    else if (c == '[')
      readSection(cursor.readUntil(']'), cursor, info);
  }
  return info;
}

std::string languageFileCodePage(const std::string& fileName) {
  std::optional<LanguageFileInfo> info = readLanguageFileInfo(fileName);
  return info ? info->codePage : std::string();
}

}  // namespace processor
