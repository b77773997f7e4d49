/*
 * Keeps a language as three 256-entry arrays indexed by unsigned byte, plus a set of upper-cased
 * stop words. A table starts with ASCII, setAlphabets adds letters and pairs on top, and stop
 * words come last, since stored words are not folded again when the map changes. Lookups fold
 * their input through the same map, so letter case drops out of the comparison.
 */
#include "TLanguageTable.h"

#include <algorithm>
#include <cstring>

namespace ostrel {

namespace {

// The Russian alphabet in Windows-1251, in alphabet order (Ё after Е).
constexpr unsigned char kRussianUpper[] = {
    0xC0, 0xC1, 0xC2, 0xC3, 0xC4, 0xC5, 0xA8, 0xC6, 0xC7, 0xC8, 0xC9, 0xCA, 0xCB, 0xCC, 0xCD, 0xCE, 0xCF,
    0xD0, 0xD1, 0xD2, 0xD3, 0xD4, 0xD5, 0xD6, 0xD7, 0xD8, 0xD9, 0xDA, 0xDB, 0xDC, 0xDD, 0xDE, 0xDF};
constexpr unsigned char kRussianLower[] = {
    0xE0, 0xE1, 0xE2, 0xE3, 0xE4, 0xE5, 0xB8, 0xE6, 0xE7, 0xE8, 0xE9, 0xEA, 0xEB, 0xEC, 0xED, 0xEE, 0xEF,
    0xF0, 0xF1, 0xF2, 0xF3, 0xF4, 0xF5, 0xF6, 0xF7, 0xF8, 0xF9, 0xFA, 0xFB, 0xFC, 0xFD, 0xFE, 0xFF};
// Pairs go by position, so both arrays need the same length and order: index 6 pairs 0xA8 with
// 0xB8.
static_assert(sizeof kRussianUpper == 33 && sizeof kRussianLower == 33);

std::string_view asView(const unsigned char* letters, size_t count) {
  return std::string_view(reinterpret_cast<const char*>(letters), count);
}

}  // namespace

TLanguageTable::TLanguageTable() { resetToAscii(); }

TLanguageTable TLanguageTable::builtIn() {
  TLanguageTable table;
  table.setAlphabets(asView(kRussianUpper, sizeof kRussianUpper),
                     asView(kRussianLower, sizeof kRussianLower));
  return table;
}

void TLanguageTable::resetToAscii() {
  for (int c = 0; c < 256; ++c) {
    flags_[c] = 0;
    // Each byte starts as its own partner, so converting a byte that never gets a pair returns it
    // unchanged.
    upper_[c] = lower_[c] = static_cast<unsigned char>(c);
  }
  for (int c = 'A'; c <= 'Z'; ++c) {
    const int small = c - 'A' + 'a';
    flags_[c] = kLetter | kUpper;
    flags_[small] = kLetter | kLower;
    lower_[c] = static_cast<unsigned char>(small);
    upper_[small] = static_cast<unsigned char>(c);
  }
}

void TLanguageTable::setAlphabets(std::string_view upper, std::string_view lower) {
  auto isAscii = [](unsigned char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
  // Flags are added, not replaced, so a non-ASCII letter listed in both alphabets counts as both
  // upper and lower case.
  for (unsigned char c : upper)
    if (!isAscii(c)) flags_[c] |= kLetter | kUpper;
  for (unsigned char c : lower)
    if (!isAscii(c)) flags_[c] |= kLetter | kLower;
  const size_t pairs = std::min(upper.size(), lower.size());
  for (size_t i = 0; i < pairs; ++i) {
    const auto big = static_cast<unsigned char>(upper[i]);
    const auto small = static_cast<unsigned char>(lower[i]);
    // The file's pairs hold for ASCII letters too: Turkish pairs I with dotless ı and dotted
    // İ with i. An alphabet listing A-Z against a-z leaves their usual pairs as they are.
    upper_[small] = big;
    // A repeated letter keeps its last partner: "AB" against "aa" maps both capitals to 'a', but
    // 'a' only to 'B'.
    lower_[big] = small;
  }
}

std::string TLanguageTable::folded(std::string_view word) const {
  std::string result(word);
  for (char& c : result) c = static_cast<char>(upper_[static_cast<unsigned char>(c)]);
  return result;
}

void TLanguageTable::addStopWord(std::string_view word) {
  if (word.empty()) return;
  std::string key = folded(word);
  longestStopWord_ = std::max(longestStopWord_, key.size());
  stopWords_.insert(std::move(key));
}

bool TLanguageTable::isStopWord(const char* word, int32_t length) const {
  // The longest length starts at 0, so a table without stop words answers here without hashing.
  if (!word || length <= 0 || static_cast<size_t>(length) > longestStopWord_) return false;
  // Stop words are short; fold into a stack buffer so that a lookup allocates nothing.
  char buffer[256];
  const auto count = static_cast<size_t>(length);
  // The longest stop word has no upper limit, so this check keeps the loop inside the buffer.
  if (count > sizeof buffer) return false;
  for (size_t i = 0; i < count; ++i)
    buffer[i] = static_cast<char>(upper_[static_cast<unsigned char>(word[i])]);
  return stopWords_.find(std::string_view(buffer, count)) != stopWords_.end();
}

// The longest length is not compared because it follows from the stop words.
bool TLanguageTable::operator==(const TLanguageTable& other) const {
  return std::memcmp(flags_, other.flags_, sizeof flags_) == 0 &&
         std::memcmp(upper_, other.upper_, sizeof upper_) == 0 &&
         std::memcmp(lower_, other.lower_, sizeof lower_) == 0 && stopWords_ == other.stopWords_;
}

}  // namespace ostrel
