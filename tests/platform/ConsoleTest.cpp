// Console text: the console's codeset from the user's locale, and Windows-1251 keys
// converted into a bounded buffer.
#include <gtest/gtest.h>

#include <clocale>
#include <cstring>
#include <string>

#include "Platform.h"
#include "TestSupport.h"

namespace {

using platform_test::ScopedEnvironment;

// "Привет" in Windows-1251, UTF-8 and KOI8-R.
const char kPrivet1251[] = "\xCF\xF0\xE8\xE2\xE5\xF2";
const char kPrivetUtf8[] = "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82";
const char kPrivetKoi8[] = "\xF0\xD2\xC9\xD7\xC5\xD4";

// The user's locale as the three variables give it; unset ones are removed.
class UserLocale {
 public:
  UserLocale(std::optional<std::string> all, std::optional<std::string> ctype,
             std::optional<std::string> lang)
      : all_("LC_ALL", all), ctype_("LC_CTYPE", ctype), lang_("LANG", lang) {}

 private:
  ScopedEnvironment all_, ctype_, lang_;
};

TEST(ConsoleCodeset, FollowsTheUsersLocale) {
  struct Case {
    std::optional<std::string> all, ctype, lang;
    const char* codeset;
  } cases[] = {
      {std::nullopt, std::nullopt, std::nullopt, "UTF-8"},
      {std::nullopt, std::nullopt, std::string("C"), "UTF-8"},
      {std::string("POSIX"), std::nullopt, std::string("C.UTF-8"), "UTF-8"},
      {std::nullopt, std::nullopt, std::string("C.UTF-8"), "UTF-8"},
      // Not installed: the codeset written in the name is taken.
      {std::nullopt, std::nullopt, std::string("xx_XX.KOI8-R"), "KOI8-R"},
      {std::nullopt, std::string("xx_XX.CP866@euro"), std::string("C.UTF-8"), "CP866"},
      {std::string("xx_XX.ISO-8859-1"), std::string("xx_XX.CP866"), std::nullopt, "ISO-8859-1"},
      {std::string(""), std::nullopt, std::string("C"), "UTF-8"},  // empty counts as unset
  };
  for (const Case& c : cases) {
    UserLocale locale(c.all, c.ctype, c.lang);
    EXPECT_EQ(platform::consoleCodeset(), c.codeset)
        << "LC_ALL=" << c.all.value_or("-") << " LC_CTYPE=" << c.ctype.value_or("-")
        << " LANG=" << c.lang.value_or("-");
  }
}

TEST(ConsoleCodeset, LeavesTheProcessLocaleAlone) {
  UserLocale locale(std::nullopt, std::nullopt, std::string("C.UTF-8"));
  std::string before = std::setlocale(LC_ALL, nullptr);
  platform::consoleCodeset();
  char out[32];
  platform::keyToConsole(kPrivet1251, out, sizeof out);
  EXPECT_EQ(std::setlocale(LC_ALL, nullptr), before);
}

TEST(KeyToConsole, ConvertsForTheConsolesCharacterSet) {
  struct Case {
    const char* lang;
    const char* key;
    const char* expected;
  } cases[] = {
      {"C.UTF-8", kPrivet1251, kPrivetUtf8},
      {"C", kPrivet1251, kPrivetUtf8},  // a Cyrillic key has no ASCII form
      {"xx_XX.KOI8-R", kPrivet1251, kPrivetKoi8},
      {"xx_XX.CP1251", kPrivet1251, kPrivet1251},
      {"C.UTF-8", "plain ascii", "plain ascii"},
      {"C.UTF-8", "\xB8\xA8", "\xD1\x91\xD0\x81"},  // ё Ё
      {"C.UTF-8", "a\x98z", "a?z"},                 // 0x98 is unassigned in Windows-1251
      {"xx_XX.ISO-8859-1", "ab\xCF", "ab?"},         // no Cyrillic in Latin-1
      {"xx_XX.NO-SUCH-CHARSET", kPrivet1251, kPrivetUtf8},  // unknown: UTF-8
      {"C.UTF-8", "", ""},
  };
  for (const Case& c : cases) {
    UserLocale locale(std::nullopt, std::nullopt, std::string(c.lang));
    char out[64];
    size_t written = platform::keyToConsole(c.key, out, sizeof out);
    EXPECT_STREQ(out, c.expected) << c.lang << " key " << c.key;
    EXPECT_EQ(written, std::strlen(c.expected)) << c.lang;
  }
}

TEST(KeyToConsole, CutsALongKeyAtACharacterBoundaryWithoutOverrun) {
  UserLocale locale(std::nullopt, std::nullopt, std::string("C.UTF-8"));
  // Each Cyrillic letter takes two bytes in UTF-8.
  struct Case {
    size_t outSize;
    const char* expected;
  } cases[] = {
      {1, ""},
      {2, ""},                          // one byte of room: no whole letter fits
      {3, "\xD0\x9F"},                  // П
      {4, "\xD0\x9F"},
      {8, "\xD0\x9F\xD1\x80\xD0\xB8"},  // 7 bytes of room: three letters
      {12, "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5"},
      {13, kPrivetUtf8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.outSize);
    unsigned char buffer[32];
    std::memset(buffer, 0x55, sizeof buffer);
    size_t written = platform::keyToConsole(kPrivet1251, reinterpret_cast<char*>(buffer), c.outSize);
    EXPECT_EQ(written, std::strlen(c.expected));
    EXPECT_STREQ(reinterpret_cast<char*>(buffer), c.expected);
    for (size_t i = written + 1; i < sizeof buffer; ++i)
      ASSERT_EQ(buffer[i], 0x55) << "byte " << i << " after the terminator was written";
  }
}

TEST(CodePageNumber, NamesTheWindowsNumberOfACharacterSet) {
  const std::pair<const char*, int32_t> cases[] = {
      {"WINDOWS-1251", 1251}, {"windows-1252", 1252}, {"CP1252", 1252},     {"KOI8-R", 20866},
      {"koi8_r", 20866},      {"ISO-8859-5", 28595},  {"IBM866", 866},      {"CP866", 866},
      {"MACCYRILLIC", 10007}, {"UTF-8", 65001},       {"ISO-8859-15", 28605}, {"NO-SUCH", 0},
      {"", 0},                {"WINDOWS-12510", 0}};
  for (const auto& [name, number] : cases) EXPECT_EQ(platform::codePageNumber(name), number) << name;
  EXPECT_EQ(platform::codePageNumber(nullptr), 0);
}

// A key in the code page the task processor names: "Müller…" in Windows-1252 is not
// "Mьller…" (what its bytes mean in Windows-1251), and a UTF-8 key cut short ends in one '?'.
TEST(KeyToConsole, ConvertsFromTheNamedCodePage) {
  UserLocale locale(std::nullopt, std::nullopt, std::string("C.UTF-8"));
  struct Case {
    int32_t codePage;
    const char* key;
    const char* expected;
  } cases[] = {
      {1252, "M\xFCller\x85", "M\xC3\xBCller\xE2\x80\xA6"},
      {1251, "M\xFCller", "M\xD1\x8Cller"},
      {0, "M\xFCller", "M\xD1\x8Cller"},       // not told: Windows-1251
      {4242, "M\xFCller", "M\xD1\x8Cller"},    // a number without a converter: the same
      {20866, kPrivetKoi8, kPrivetUtf8},
      {65001, kPrivetUtf8, kPrivetUtf8},
      {65001, "\xD0\x9F\xD1", "\xD0\x9F?"},  // the last letter cut in half
      {65001, "a\xFF" "b", "a?b"},
  };
  for (const Case& c : cases) {
    char out[64];
    size_t written = platform::keyToConsole(c.key, c.codePage, out, sizeof out);
    EXPECT_STREQ(out, c.expected) << c.codePage;
    EXPECT_EQ(written, std::strlen(c.expected)) << c.codePage;
  }
}

TEST(KeyToConsole, NullArgumentsWriteNothingHarmful) {
  char out[4] = {'x', 'x', 'x', 'x'};
  EXPECT_EQ(platform::keyToConsole(kPrivet1251, out, 0), 0u);
  EXPECT_EQ(out[0], 'x');
  EXPECT_EQ(platform::keyToConsole(nullptr, out, sizeof out), 0u);
  EXPECT_EQ(out[0], '\0');
  EXPECT_EQ(out[1], 'x');
  EXPECT_EQ(platform::keyToConsole(kPrivet1251, nullptr, 10), 0u);
}

}  // namespace
