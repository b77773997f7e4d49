// The exports of the language service "Ostrel.dll": letters, blanks, letter case and stop words
// of a language. Every function given a null language handle uses the built-in language.
#include <cstdint>
#include <type_traits>

#include "HostInterface.h"
#include "TLanguageRegistry.h"

namespace {

using ostrel::TLanguageRegistry;
using ostrel::TLanguageTable;

const TLanguageTable& language(TLangHandle handle) {
  return TLanguageRegistry::instance().resolve(handle);
}

unsigned char byte(char c) { return static_cast<unsigned char>(c); }

bool blank(char c) {
  switch (byte(c)) {
    case ' ': case '\t': case '\n': case '\r': case '\v': case '\f':
    case 0xA0:  // the no-break space of Windows-1251
      return true;
    default:
      return false;
  }
}

}  // namespace

// The language of a language file, or the built-in one for null; null when the file cannot
// be read. The language becomes the current one for isEmptyStr.
VORN_EXPORT TLangHandle getLangData(const char* languageFile) {
  try {
    TLanguageRegistry& registry = TLanguageRegistry::instance();
    const TLanguageTable* table = languageFile ? registry.load(languageFile) : registry.builtIn();
    registry.setCurrent(table);
    return const_cast<TLanguageTable*>(table);
  } catch (...) {
    return nullptr;
  }
}

VORN_EXPORT int32_t isBlank(char c) { return blank(c) ? 1 : 0; }

VORN_EXPORT int32_t isAlpha(TLangHandle lang, char c) { return language(lang).isAlpha(byte(c)); }
VORN_EXPORT int32_t isUpper(TLangHandle lang, char c) { return language(lang).isUpper(byte(c)); }
VORN_EXPORT int32_t isLower(TLangHandle lang, char c) { return language(lang).isLower(byte(c)); }

VORN_EXPORT char toUpper(TLangHandle lang, char c) {
  return static_cast<char>(language(lang).toUpper(byte(c)));
}
VORN_EXPORT char toLower(TLangHandle lang, char c) {
  return static_cast<char>(language(lang).toLower(byte(c)));
}
// Upper case for a lower-case letter, lower case for an upper-case one, anything else as is.
VORN_EXPORT char invertCase(TLangHandle lang, char c) {
  const TLanguageTable& table = language(lang);
  if (table.isLower(byte(c))) return static_cast<char>(table.toUpper(byte(c)));
  if (table.isUpper(byte(c))) return static_cast<char>(table.toLower(byte(c)));
  return c;
}

// Converts the string in place and returns it (null stays null).
VORN_EXPORT char* toUpperStr(TLangHandle lang, char* text) {
  if (!text) return nullptr;
  const TLanguageTable& table = language(lang);
  for (char* p = text; *p; ++p) *p = static_cast<char>(table.toUpper(byte(*p)));
  return text;
}
VORN_EXPORT char* toLowerStr(TLangHandle lang, char* text) {
  if (!text) return nullptr;
  const TLanguageTable& table = language(lang);
  for (char* p = text; *p; ++p) *p = static_cast<char>(table.toLower(byte(*p)));
  return text;
}

// Non-zero when the word must not become a key: it is empty or a stop word of the current
// language (letter case ignored).
VORN_EXPORT int32_t isEmptyStr(const char* word, int32_t length) {
  if (!word || length <= 0) return 1;
  const TLanguageTable* current = TLanguageRegistry::instance().current();
  return current->isStopWord(word, length) ? 1 : 0;
}

// Non-zero when the text holds nothing but blanks (null and "" included).
VORN_EXPORT int32_t isEmpty(const char* text) {
  if (!text) return 1;
  for (const char* p = text; *p; ++p)
    if (!blank(*p)) return 0;
  return 1;
}

// The number of words of the text: runs of letters of the language.
VORN_EXPORT int32_t getWordCount(TLangHandle lang, const char* text) {
  if (!text) return 0;
  const TLanguageTable& table = language(lang);
  int32_t words = 0;
  bool inWord = false;
  for (const char* p = text; *p; ++p) {
    const bool letter = table.isAlpha(byte(*p));
    if (letter && !inWord) ++words;
    inWord = letter;
  }
  return words;
}

// The exports must match the pointer types the key extractor binds them with.
static_assert(std::is_same_v<decltype(&getLangData), TOstrelGetLangData>);
static_assert(std::is_same_v<decltype(&isBlank), TOstrelIsBlank>);
static_assert(std::is_same_v<decltype(&isAlpha), TOstrelCharTest>);
static_assert(std::is_same_v<decltype(&isUpper), TOstrelCharTest>);
static_assert(std::is_same_v<decltype(&isLower), TOstrelCharTest>);
static_assert(std::is_same_v<decltype(&toUpper), TOstrelCharMap>);
static_assert(std::is_same_v<decltype(&toLower), TOstrelCharMap>);
static_assert(std::is_same_v<decltype(&invertCase), TOstrelCharMap>);
static_assert(std::is_same_v<decltype(&toUpperStr), TOstrelStrMap>);
static_assert(std::is_same_v<decltype(&toLowerStr), TOstrelStrMap>);
static_assert(std::is_same_v<decltype(&isEmptyStr), TOstrelIsEmptyStr>);
static_assert(std::is_same_v<decltype(&isEmpty), TOstrelIsEmpty>);
static_assert(std::is_same_v<decltype(&getWordCount), TOstrelGetWordCount>);
