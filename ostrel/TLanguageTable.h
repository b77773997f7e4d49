// One language as the language service knows it: which 8-bit characters are letters, which of
// them are upper or lower case, the case partner of each letter and the stop words that must
// never become keys.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_set>

namespace ostrel {

// Character classes and case maps of one code page, plus the language's stop words. The ASCII
// letters are always letters with their usual case pairs. Immutable once built by its maker.
class TLanguageTable {
 public:
  // The ASCII letters only: no other letter, no stop word.
  TLanguageTable();

  // The built-in language: the ASCII letters and the 33 + 33 Russian letters of Windows-1251.
  static TLanguageTable builtIn();

  // Makes the letters of `upper` upper case and those of `lower` lower case (ASCII letters
  // stay letters of their own case); the letters at the same position of both alphabets form
  // a case pair, ASCII letters included (Turkish I and ı, İ and i). A letter past the end of
  // the shorter alphabet has no partner: case conversion leaves it as it is (ß).
  void setAlphabets(std::string_view upper, std::string_view lower);
  // Adds a stop word; comparison ignores letter case. Empty words are ignored.
  void addStopWord(std::string_view word);

  bool isAlpha(unsigned char c) const { return (flags_[c] & kLetter) != 0; }
  bool isUpper(unsigned char c) const { return (flags_[c] & kUpper) != 0; }
  bool isLower(unsigned char c) const { return (flags_[c] & kLower) != 0; }
  unsigned char toUpper(unsigned char c) const { return upper_[c]; }
  unsigned char toLower(unsigned char c) const { return lower_[c]; }

  // True when the word (`length` characters, upper-cased through this table) is a stop word.
  bool isStopWord(const char* word, int32_t length) const;

  // Same letters, case pairs and stop words.
  bool operator==(const TLanguageTable& other) const;

 private:
  static constexpr uint8_t kLetter = 1;
  static constexpr uint8_t kUpper = 2;
  static constexpr uint8_t kLower = 4;

  void resetToAscii();
  std::string folded(std::string_view word) const;

  uint8_t flags_[256];
  unsigned char upper_[256];
  unsigned char lower_[256];
  // Looks words up by std::string_view, so that a lookup needs no std::string.
  struct TWordHash {
    using is_transparent = void;
    size_t operator()(std::string_view word) const { return std::hash<std::string_view>{}(word); }
  };

  // Stop words, upper-cased through this table.
  std::unordered_set<std::string, TWordHash, std::equal_to<>> stopWords_;
  size_t longestStopWord_ = 0;
};

}  // namespace ostrel
