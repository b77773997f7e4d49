#include "LanguageFileText.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace vorn {

namespace {

// The longest value line the language file format keeps.
constexpr size_t kMaxLine = 255;
// A symbol map or frequency table body after its name line.
constexpr size_t kTableBodyChars = 256 * 3;

// A read position that delivers CR LF as a single line feed.
class TextCursor {
 public:
  explicit TextCursor(std::string_view text) : text_(text) {}

  bool atEnd() const { return pos_ >= text_.size(); }

  // The next character, or -1 at the end.
  int get() {
    if (atEnd()) return -1;
    const char c = text_[pos_++];
    if (c == '\r' && pos_ < text_.size() && text_[pos_] == '\n') {
      ++pos_;
      return '\n';
    }
    return static_cast<unsigned char>(c);
  }

  // The next character without taking it, or -1 at the end.
  int peek() const {
    if (atEnd()) return -1;
    const char c = text_[pos_];
    if (c == '\r' && pos_ + 1 < text_.size() && text_[pos_ + 1] == '\n') return '\n';
    return static_cast<unsigned char>(c);
  }

  // The characters up to `delimiter` (taken, not kept), at most `limit` of them.
  std::string readUntil(char delimiter, size_t limit = kMaxLine) {
    std::string value;
    while (value.size() < limit) {
      const int c = get();
      if (c < 0 || c == static_cast<unsigned char>(delimiter)) break;
      value.push_back(static_cast<char>(c));
    }
    return value;
  }

  std::string readLine(size_t limit = kMaxLine) { return readUntil('\n', limit); }

  void skip(size_t count) {
    for (size_t i = 0; i < count && get() >= 0; ++i) {
    }
  }

 private:
  std::string_view text_;
  size_t pos_ = 0;
};

std::string_view trimBlanks(std::string_view word) {
  const auto isBlank = [](char c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f'; };
  while (!word.empty() && isBlank(word.front())) word.remove_prefix(1);
  while (!word.empty() && isBlank(word.back())) word.remove_suffix(1);
  return word;
}

void readMessages(TextCursor& cursor) {
  cursor.readUntil('=');
  if (std::atoi(cursor.readLine().c_str()) <= 0) return;
  while (!cursor.atEnd()) {
    cursor.readUntil('=');
    cursor.readLine();
    if (cursor.peek() == '\n') return;
  }
}

void readStopWords(TextCursor& cursor, LanguageFileText& content) {
  while (!cursor.atEnd()) {
    const std::string line = cursor.readLine(std::string::npos);
    if (line.empty()) return;
    const std::string_view word = trimBlanks(line);
    if (!word.empty()) content.stopWords.emplace_back(word);
  }
}

// Reads the body of the section `name`; the cursor stands just after its "]".
void readSection(const std::string& name, TextCursor& cursor, LanguageFileText& content) {
  if (name == "UPPERCASE" || name == "LOWERCASE") {
    cursor.get();  // the line break of the header line
    (name == "UPPERCASE" ? content.upper : content.lower) = cursor.readLine();
    content.hasAlphabet = true;
  } else if (name == "CODEPAGE") {
    cursor.get();
    content.codePage = std::string(trimBlanks(cursor.readLine()));
  } else if (name == "LANGUAGE") {
    cursor.get();
    cursor.readLine();
  } else if (name == "TABLE" || name == "FREQUENCY") {
    cursor.get();
    cursor.readLine();  // the table's name
    cursor.skip(kTableBodyChars);
  } else if (name == "MESSAGES") {
    cursor.get();
    readMessages(cursor);
  } else if (name == "STOPWORDS") {
    cursor.get();
    readStopWords(cursor, content);
  }
}

}  // namespace

LanguageFileText parseLanguageFileText(std::string_view text) {
  LanguageFileText content;
  TextCursor cursor(text);
  while (!cursor.atEnd()) {
    const int c = cursor.get();
    if (c == ';')
      cursor.readLine(std::string::npos);
    else if (c == '[')
      readSection(cursor.readUntil(']'), cursor, content);
  }
  return content;
}

std::optional<std::string> readLanguageFileBytes(const std::string& fileName) {
  // Only a regular file is read: the stream library throws on reading a directory, and a
  // language file that cannot be read is an answer, not an exception.
  std::error_code ignored;
  if (fileName.empty() || !std::filesystem::is_regular_file(fileName, ignored)) return std::nullopt;
  try {
    std::ifstream file(fileName, std::ios::binary);
    if (!file) return std::nullopt;
    std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    if (file.bad()) return std::nullopt;
    return bytes;
  } catch (const std::ios_base::failure&) {
    return std::nullopt;
  }
}

}  // namespace vorn
