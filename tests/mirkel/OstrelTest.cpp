// The language service's own functions, through the real libOstrel.so loaded by name.
#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>
#include <string>

#include "MirkelTestHost.h"

namespace mirkel_test {
namespace {

// The thirteen exports of the language service.
struct TOstrel {
  // ostrel() fills these members by position. Swapping two of the same type, such as isUpper and
  // isLower, would still compile and bind the wrong function.
  TOstrelGetLangData getLangData;
  TOstrelIsBlank isBlank;
  TOstrelCharTest isAlpha, isUpper, isLower;
  TOstrelCharMap toUpper, toLower, invertCase;
  TOstrelStrMap toUpperStr, toLowerStr;
  TOstrelIsEmptyStr isEmptyStr;
  TOstrelIsEmpty isEmpty;
  TOstrelGetWordCount getWordCount;
};

template <typename T>
T bound(platform::LibraryHandle library, const char* name) {
  auto* symbol = platform::findSymbol(library, name);
  if (!symbol) throw std::runtime_error(std::string("export missing: ") + name);
  return reinterpret_cast<T>(symbol);
}

const TOstrel& ostrel() {
  // The exports are bound on first use and shared by the tests. The library handle is not
  // released, so the pointers stay usable. If binding throws, the static stays uninitialised and
  // the next call tries again.
  static const TOstrel exports = [] {
    platform::LibraryHandle library = platform::loadLibrary("Ostrel.dll", nullptr);
    if (!library) throw std::runtime_error("Ostrel.dll cannot be loaded");
    return TOstrel{bound<TOstrelGetLangData>(library, "getLangData"),
                   bound<TOstrelIsBlank>(library, "isBlank"),
                   bound<TOstrelCharTest>(library, "isAlpha"),
                   bound<TOstrelCharTest>(library, "isUpper"),
                   bound<TOstrelCharTest>(library, "isLower"),
                   bound<TOstrelCharMap>(library, "toUpper"),
                   bound<TOstrelCharMap>(library, "toLower"),
                   bound<TOstrelCharMap>(library, "invertCase"),
                   bound<TOstrelStrMap>(library, "toUpperStr"),
                   bound<TOstrelStrMap>(library, "toLowerStr"),
                   bound<TOstrelIsEmptyStr>(library, "isEmptyStr"),
                   bound<TOstrelIsEmpty>(library, "isEmpty"),
                   bound<TOstrelGetWordCount>(library, "getWordCount")};
  }();
  return exports;
}

// One character of the built-in language and what the service says about it.
struct TCharCase {
  // Unsigned, so that values such as 0xC0 fit the braced table without narrowing. They are cast to
  // char for the calls.
  unsigned char c;
  bool blank, alpha, upper, lower;
  unsigned char upperForm, lowerForm;
};

TEST(Ostrel, BuiltInCharacterClassesAndCase) {
  const TOstrel& o = ostrel();
  const TCharCase cases[] = {
      {' ', true, false, false, false, ' ', ' '},
      {'\t', true, false, false, false, '\t', '\t'},
      {'\n', true, false, false, false, '\n', '\n'},
      {'\r', true, false, false, false, '\r', '\r'},
      {'\v', true, false, false, false, '\v', '\v'},
      {'\f', true, false, false, false, '\f', '\f'},
      {0xA0, true, false, false, false, 0xA0, 0xA0},  // no-break space
      {0, false, false, false, false, 0, 0},
      {'a', false, true, false, true, 'A', 'a'},
      {'Z', false, true, true, false, 'Z', 'z'},
      {'7', false, false, false, false, '7', '7'},
      {'-', false, false, false, false, '-', '-'},
      {0xC0, false, true, true, false, 0xC0, 0xE0},  // А
      {0xE0, false, true, false, true, 0xC0, 0xE0},  // а
      {0xDF, false, true, true, false, 0xDF, 0xFF},  // Я
      {0xFF, false, true, false, true, 0xDF, 0xFF},  // я
      {0xA8, false, true, true, false, 0xA8, 0xB8},  // Ё
      {0xB8, false, true, false, true, 0xA8, 0xB8},  // ё
      {0xB9, false, false, false, false, 0xB9, 0xB9},  // №
      {0xAA, false, false, false, false, 0xAA, 0xAA},  // Є of Ukrainian: not built in
  };
  TLangHandle builtIn = o.getLangData(nullptr);
  ASSERT_NE(nullptr, builtIn);
  // A null handle and the explicit built-in handle must give the same answers, so the whole table
  // runs once with each.
  for (TLangHandle handle : {TLangHandle(nullptr), builtIn}) {
    for (const TCharCase& c : cases) {
      const char ch = static_cast<char>(c.c);
      SCOPED_TRACE(testing::Message() << "byte " << int(c.c) << (handle ? " handle" : " null"));
      EXPECT_EQ(c.blank, o.isBlank(ch) != 0);
      EXPECT_EQ(c.alpha, o.isAlpha(handle, ch) != 0);
      EXPECT_EQ(c.upper, o.isUpper(handle, ch) != 0);
      EXPECT_EQ(c.lower, o.isLower(handle, ch) != 0);
      // The expected byte is cast to char as well. Where char is signed, 0xC0 would otherwise be
      // compared as 192 with -64.
      EXPECT_EQ(static_cast<char>(c.upperForm), o.toUpper(handle, ch));
      EXPECT_EQ(static_cast<char>(c.lowerForm), o.toLower(handle, ch));
      // An upper-case letter turns into its lower form and the reverse, so 0xC0 gives 0xE0 and
      // 0xE0 gives 0xC0. A byte that is neither, such as '7', stays as it is.
      const unsigned char inverted = c.upper ? c.lowerForm : c.lower ? c.upperForm : c.c;
      EXPECT_EQ(static_cast<char>(inverted), o.invertCase(handle, ch));
    }
  }
}

TEST(Ostrel, EveryRussianLetterHasItsCasePartner) {
  const TOstrel& o = ostrel();
  const std::string upper = cp1251("АБВГДЕЁЖЗИЙКЛМНОПРСТУФХЦЧШЩЪЫЬЭЮЯ");
  const std::string lower = cp1251("абвгдеёжзийклмнопрстуфхцчшщъыьэюя");
  // One byte for each letter, Ё included, although its codes 0xA8 and 0xB8 lie outside the
  // unbroken run of the other letters.
  ASSERT_EQ(33u, upper.size());
  std::string text = lower;
  // The returned pointer must be the argument itself, because the text is converted in place. That
  // is why a writable copy is passed.
  EXPECT_EQ(text.data(), o.toUpperStr(nullptr, text.data()));
  EXPECT_EQ(upper, text);
  EXPECT_EQ(text.data(), o.toLowerStr(nullptr, text.data()));
  EXPECT_EQ(lower, text);
  EXPECT_EQ(nullptr, o.toUpperStr(nullptr, nullptr));
}

TEST(Ostrel, EmptyTextsAndWordCounts) {
  const TOstrel& o = ostrel();
  EXPECT_NE(0, o.isEmpty(nullptr));
  EXPECT_NE(0, o.isEmpty(""));
  EXPECT_NE(0, o.isEmpty(" \t\n\xA0"));
  EXPECT_EQ(0, o.isEmpty("  x "));
  // The hyphen separates two words and the number is not counted, which leaves "one", "two" and
  // "three".
  EXPECT_EQ(3, o.getWordCount(nullptr, "one, two-three 42 "));
  // The no-break space becomes byte 0xA0 and has to separate words as a plain space does.
  EXPECT_EQ(2, o.getWordCount(nullptr, cp1251("ёлка\u00a0палка").c_str()));
  EXPECT_EQ(0, o.getWordCount(nullptr, "12 -- !"));
  EXPECT_EQ(0, o.getWordCount(nullptr, nullptr));
}

TEST(Ostrel, LanguageFileGivesItsOwnLettersAndStopWords) {
  const TOstrel& o = ostrel();
  TTempDir dir;
  // CR LF line breaks; a symbol map and messages whose contents look like headers and
  // comments; the Danish letters of Windows-1252 as the alphabets.
  std::string table;
  for (int b = 0; b < 256; ++b) {
    char entry[4];
    std::snprintf(entry, sizeof entry, "%02X", b);
    table += entry;
    // Sixteen two-digit entries fill a line, so the break comes after entries 15, 31 and so on up
    // to 255.
    table += (b % 16 == 15) ? "\r\n" : " ";
  }
  // The b of "\xE6\x62le" is written as an escape because a plain b is a hex digit and would be
  // read as part of \xE6.
  const std::string file = dir.write(
      "da.lng",
      "[LANGUAGE]\r\nDansk\r\n[TABLE]\r\n[not;a section\r\n" + table +
          "[MESSAGES]\r\nCount=1\r\n0=see [UPPERCASE] ; here\r\n\r\n"
          "[UPPERCASE]\r\n\xC6\xD8\xC5\r\n[LOWERCASE]\r\n\xE6\xF8\xE5\r\n"
          "; a comment [LOWERCASE]\r\n[STOPWORDS]\r\nOg\r\n\xE6\x62le\r\n\r\nnot\r\n");
  TLangHandle danish = o.getLangData(file.c_str());
  ASSERT_NE(nullptr, danish);
  EXPECT_NE(0, o.isAlpha(danish, '\xE6'));
  EXPECT_NE(0, o.isAlpha(danish, 'q'));  // ASCII letters always count
  // 0xC0 and 0xA8 are letters of the built-in language, so these checks show that the file's
  // alphabets replace the built-in ones instead of adding to them.
  EXPECT_EQ(0, o.isAlpha(danish, '\xC0'));
  EXPECT_EQ(0, o.isAlpha(danish, '\xA8'));
  // The alphabet lines end in CR LF, and the CR must not be taken for a letter.
  EXPECT_EQ(0, o.isAlpha(danish, '\r'));
  // 0xE6 and 0xC6 both stand first in their alphabet lines, and 0xE5 and 0xC5 both stand third.
  EXPECT_EQ('\xC6', o.toUpper(danish, '\xE6'));
  EXPECT_EQ('\xE5', o.toLower(danish, '\xC5'));
  EXPECT_EQ('\xE0', o.toUpper(danish, '\xE0'));  // no letter here: unchanged
  EXPECT_NE(0, o.isUpper(danish, '\xD8'));
  EXPECT_NE(0, o.isLower(danish, '\xF8'));
  // Stop words ignore case; the empty line ended the section.
  EXPECT_NE(0, o.isEmptyStr("OG", 2));
  // isEmptyStr takes no handle and answers for the language loaded last. These checks therefore
  // have to run before the built-in language is requested again below.
  EXPECT_NE(0, o.isEmptyStr("og", 2));
  // Matching this against the file's "æble" needs the file's own case pair for the first byte, as
  // ASCII folding would not join 0xC6 and 0xE6.
  EXPECT_NE(0, o.isEmptyStr("\xC6\x42LE", 4));
  EXPECT_NE(0, o.isEmptyStr("og and more", 2));  // only `length` characters count
  EXPECT_EQ(0, o.isEmptyStr("not", 3));
  // A stop word has to match the whole text, not just its beginning.
  EXPECT_EQ(0, o.isEmptyStr("ogg", 3));
  EXPECT_NE(0, o.isEmptyStr("", 0));
  // Loading the same file again gives the same language.
  EXPECT_EQ(danish, o.getLangData(file.c_str()));
  // The built-in language is untouched by the file, and has no stop words.
  EXPECT_NE(0, o.isAlpha(nullptr, '\xC0'));
  // This call also makes the built-in language current, so "og" stops being a stop word while the
  // Danish handle goes on working.
  TLangHandle builtIn = o.getLangData(nullptr);
  EXPECT_NE(danish, builtIn);
  EXPECT_EQ(0, o.isEmptyStr("og", 2));
  // The handle stays valid after another language was loaded.
  EXPECT_EQ('\xC6', o.toUpper(danish, '\xE6'));
}

TEST(Ostrel, FileWithoutAlphabetsKeepsTheBuiltInLetters) {
  const TOstrel& o = ostrel();
  TTempDir dir;
  // The brackets and line breaks are ASCII and pass through cp1251 unchanged, while и becomes the
  // single byte 0xE8.
  const std::string file = dir.write("stop.lng", cp1251("[STOPWORDS]\nи\n"));
  TLangHandle language = o.getLangData(file.c_str());
  ASSERT_NE(nullptr, language);
  EXPECT_NE(0, o.isAlpha(language, '\xC0'));
  EXPECT_EQ('\xA8', o.toUpper(language, '\xB8'));
  // The capital И is 0xC8, so the match with the stop word depends on the built-in case pairs
  // being in force.
  EXPECT_NE(0, o.isEmptyStr(cp1251("И").c_str(), 1));
}

TEST(Ostrel, ChangedFileGivesANewLanguage) {
  const TOstrel& o = ostrel();
  TTempDir dir;
  const std::string file = dir.write("x.lng", "[STOPWORDS]\nfoo\n");
  TLangHandle first = o.getLangData(file.c_str());
  // The new content has the same path and the same length as the old, so neither of these can
  // reveal the change.
  dir.write("x.lng", "[STOPWORDS]\nbar\n");
  TLangHandle second = o.getLangData(file.c_str());
  EXPECT_NE(first, second);
  EXPECT_NE(0, o.isEmptyStr("BAR", 3));
  EXPECT_EQ(0, o.isEmptyStr("FOO", 3));
}

TEST(Ostrel, UnreadableFileGivesNull) {
  const TOstrel& o = ostrel();
  TTempDir dir;
  const std::string stop = dir.write("stop.lng", "[STOPWORDS]\nfoo\n");
  // A missing file, a directory and an empty name must each fail. The empty name differs from a
  // null one, which asks for the built-in language.
  for (const std::string& name : {(dir.path() / "missing.lng").string(), dir.path().string(),
                                  std::string()}) {
    // The stop word file is loaded again on each pass. Without that, "foo" would already be
    // forgotten after the first failure and the later passes would prove nothing.
    ASSERT_NE(nullptr, o.getLangData(stop.c_str()));
    EXPECT_EQ(nullptr, o.getLangData(name.c_str())) << name;
    // The current language is the built-in one again: no stop words.
    EXPECT_EQ(0, o.isEmptyStr("foo", 3)) << name;
  }
}

}  // namespace
}  // namespace mirkel_test
