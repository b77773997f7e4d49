#include "TLanguageFileReader.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace ostrel {

namespace {

// The longest value line the language file format keeps; the rest of a longer line is read
// as text outside sections.
constexpr size_t kMaxLine = 255;
// A symbol map or frequency table body: 256 entries of two hex digits and one separator.
constexpr int kTableBodyChars = 256 * 3;

// A read position in a language file that delivers CR LF as a single line feed.
class TTextCursor {
 public:
  explicit TTextCursor(std::string_view text) : text_(text) {}

  bool atEnd() const { return pos_ >= text_.size(); }

  // The next character (CR LF as one line feed), or -1 at the end.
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

  // The characters up to `delimiter` (taken, not stored), at most `limit` of them; reading
  // stops after `limit` characters and leaves the rest, or at the end.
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
  // Takes everything up to and including the next line feed.
  void skipLine() { readLine(std::string::npos); }

  void skip(int count) {
    for (int i = 0; i < count && get() >= 0; ++i) {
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

// The parts of a language file that the service keeps.
struct TLanguageFileContent {
  bool hasAlphabet = false;
  std::string upper;
  std::string lower;
  std::vector<std::string> stopWords;
};

void readMessages(TTextCursor& cursor) {
  cursor.readUntil('=');
  const int count = std::atoi(cursor.readLine().c_str());
  if (count <= 0) return;
  while (!cursor.atEnd()) {
    cursor.readUntil('=');
    cursor.readLine();
    if (cursor.peek() == '\n') return;
  }
}

void readStopWords(TTextCursor& cursor, TLanguageFileContent& content) {
  while (!cursor.atEnd()) {
    const std::string line = cursor.readLine(std::string::npos);
    const std::string_view word = trimBlanks(line);
    if (line.empty()) return;
    if (!word.empty()) content.stopWords.emplace_back(word);
  }
}

// Reads the body of the section `name`; the cursor stands just after its "]".
void readSection(const std::string& name, TTextCursor& cursor, TLanguageFileContent& content) {
  if (name == "UPPERCASE" || name == "LOWERCASE") {
    cursor.get();  // the line break of the header line
    (name == "UPPERCASE" ? content.upper : content.lower) = cursor.readLine();
    content.hasAlphabet = true;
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

TLanguageTable TLanguageFileReader::parse(std::string_view text) {
  TLanguageFileContent content;
  TTextCursor cursor(text);
  while (!cursor.atEnd()) {
    const int c = cursor.get();
    if (c == ';') {
      cursor.skipLine();
    } else if (c == '[') {
      readSection(cursor.readUntil(']'), cursor, content);
    }
  }

  TLanguageTable table = content.hasAlphabet ? TLanguageTable() : TLanguageTable::builtIn();
  if (content.hasAlphabet) table.setAlphabets(content.upper, content.lower);
  for (const std::string& word : content.stopWords) table.addStopWord(word);
  return table;
}

std::optional<TLanguageTable> TLanguageFileReader::read(const char* fileName) {
  if (!fileName || !*fileName) return std::nullopt;
  std::error_code error;
  if (!std::filesystem::is_regular_file(fileName, error)) return std::nullopt;
  std::ifstream file(fileName, std::ios::binary);
  if (!file) return std::nullopt;
  std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  if (file.bad()) return std::nullopt;
  return parse(bytes);
}

}  // namespace ostrel
