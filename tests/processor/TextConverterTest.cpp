// Conversion of source texts to UTF-8 with iconv.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "TextConverter.h"

namespace {

using processor::TextConverter;

struct ConvertCase {
  const char* what;
  const char* encoding;
  std::string input;
  std::string expected;
  uint64_t undefined;
};

TEST(TextConverter, ConvertsAndReplacesUndefinedBytes) {
  const std::string fffd = "\xEF\xBF\xBD";
  const ConvertCase cases[] = {
      {"ASCII", "WINDOWS-1251", "house\n", "house\n", 0},
      {"Cyrillic", "WINDOWS-1251", "\xE4\xEE\xEC \xD0", "\xD0\xB4\xD0\xBE\xD0\xBC \xD0\xA0", 0},
      {"0x98 is undefined, the rest stays", "WINDOWS-1251", "a\x98" "b\x98\xE4",
       "a" + fffd + "b" + fffd + "\xD0\xB4", 2},
      {"undefined byte at the end", "WINDOWS-1251", "end\x98", "end" + fffd, 1},
      {"empty text", "WINDOWS-1251", "", "", 0},
      {"Latin-1", "ISO-8859-1", "caf\xE9", "caf\xC3\xA9", 0},
      {"invalid UTF-8 bytes each replaced", "UTF-8", "a\xFF\xFE" "b", "a" + fffd + fffd + "b", 2},
      {"truncated UTF-8 sequence at the end", "UTF-8", "a\xD0", "a" + fffd, 1},
      {"KOI8-R", "KOI8-R", "\xC4\xCF\xCD", "\xD0\xB4\xD0\xBE\xD0\xBC", 0},
  };
  for (const ConvertCase& c : cases) {
    std::string error;
    auto converter = TextConverter::toUtf8(c.encoding, error);
    ASSERT_TRUE(converter) << c.what << ": " << error;
    uint64_t undefined = 0;
    EXPECT_EQ(std::string(converter->convert(c.input, undefined)), c.expected) << c.what;
    EXPECT_EQ(undefined, c.undefined) << c.what;
  }
}

// Texts of every mix (runs of ASCII of any length, runs of high and undefined bytes, both at
// the edges) convert to what their bytes give one by one, in every single-byte code page.
TEST(TextConverter, WholeTextsConvertAsTheirBytesOneByOne) {
  std::mt19937 random(11);
  for (const char* encoding : {"WINDOWS-1251", "KOI8-R", "CP866", "ISO-8859-5", "MACCYRILLIC"}) {
    std::string error;
    auto whole = TextConverter::toUtf8(encoding, error);
    auto single = TextConverter::toUtf8(encoding, error);
    ASSERT_TRUE(whole && single) << encoding << ": " << error;
    for (int text = 0; text < 300; ++text) {
      std::string input;
      const int runs = static_cast<int>(random() % 12);
      for (int run = 0; run < runs; ++run) {
        const int length = static_cast<int>(random() % 40);
        const bool high = random() % 2 == 0;
        for (int i = 0; i < length; ++i)
          input.push_back(static_cast<char>(high ? 0x80 + random() % 128 : random() % 128));
      }
      std::string expected;
      uint64_t expectedUndefined = 0;
      for (char byte : input) expected += single->convert(std::string_view(&byte, 1), expectedUndefined);
      uint64_t undefined = 0;
      ASSERT_EQ(std::string(whole->convert(input, undefined)), expected) << encoding << " text " << text;
      ASSERT_EQ(undefined, expectedUndefined) << encoding << " text " << text;
    }
  }
}

// convertInto appends to what the buffer holds exactly what convert gives, through the byte
// table (single-byte code pages) and through iconv (UTF-8), texts of every size one after
// the other into one buffer that grows as it goes.
TEST(TextConverter, ConvertIntoAppendsWhatConvertGives) {
  std::mt19937 random(5);
  for (const char* encoding : {"WINDOWS-1251", "KOI8-R", "UTF-8"}) {
    std::string error;
    auto into = TextConverter::toUtf8(encoding, error);
    auto plain = TextConverter::toUtf8(encoding, error);
    ASSERT_TRUE(into && plain) << encoding << ": " << error;
    processor::ByteBuffer buffer;
    std::string expected;
    uint64_t undefined = 0, expectedUndefined = 0;
    for (int text = 0; text < 200; ++text) {
      std::string input;
      const size_t length = text % 50 == 49 ? 70000 : random() % 300;
      for (size_t i = 0; i < length; ++i) input.push_back(static_cast<char>(random() % 256));
      expected += plain->convert(input, expectedUndefined);
      into->convertInto(input, buffer, undefined);
      ASSERT_EQ(std::string(std::string_view(buffer)), expected) << encoding << " text " << text;
    }
    EXPECT_EQ(undefined, expectedUndefined) << encoding;
    if (std::string(encoding) != "KOI8-R") EXPECT_GT(undefined, 0u) << encoding;  // KOI8-R defines every byte
  }
}

// The descriptor and buffer are reused: a long text after short ones, and short ones after
// a long one, convert completely.
TEST(TextConverter, ReusesBufferAcrossTextsOfEverySize) {
  std::string error;
  auto converter = TextConverter::toUtf8("WINDOWS-1251", error);
  ASSERT_TRUE(converter);
  uint64_t undefined = 0;
  std::string longText(100000, '\xE4');
  longText += "\x98tail";
  EXPECT_EQ(converter->convert("ab", undefined), "ab");
  std::string converted(converter->convert(longText, undefined));
  EXPECT_EQ(converted.size(), 200000u + 3 + 4);
  EXPECT_EQ(converted.substr(200000), "\xEF\xBF\xBDtail");
  EXPECT_EQ(converter->convert("cd", undefined), "cd");
  EXPECT_EQ(undefined, 1u);
}

TEST(TextConverter, UnknownEncodingIsRefused) {
  std::string error;
  EXPECT_FALSE(TextConverter::toUtf8("NO-SUCH-CODEPAGE", error));
  EXPECT_NE(error.find("NO-SUCH-CODEPAGE"), std::string::npos);
  EXPECT_FALSE(TextConverter::isKnownEncoding("NO-SUCH-CODEPAGE"));
  EXPECT_TRUE(TextConverter::isKnownEncoding("WINDOWS-1251"));
}

// Conversion to a console character set that lacks a letter gives the replacement.
TEST(TextConverter, UnconvertibleCharactersForTheConsoleBecomeQuestionMarks) {
  std::string error;
  auto converter = TextConverter::open("UTF-8", "ISO-8859-1//TRANSLIT", "?", error);
  ASSERT_TRUE(converter) << error;
  uint64_t unconvertible = 0;
  EXPECT_EQ(converter->convert("caf\xC3\xA9 \xD0\x94 \xE4\xB8\xAD", unconvertible), "caf\xE9 D ?");
}

}  // namespace
