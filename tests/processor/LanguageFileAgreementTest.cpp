// The task processor and the language service must take the same letters from the same
// language file: the processor builds UTF-8 sources' letters and the index's code page from it,
// the service finds words and upper-cases keys with it. Odd files, read by both; the service is
// the real libOstrel.so loaded by name.
#include <gtest/gtest.h>

#include <string>

#include "HostInterface.h"
#include "LanguageFileInfo.h"
#include "Platform.h"
#include "TestFiles.h"
#include "Utf8Source.h"

namespace {

using processor_test::TempDir;

struct OddFile {
  const char* name;
  std::string text;
};

void PrintTo(const OddFile& file, std::ostream* out) { *out << file.name; }

std::string tableBody(const char* lineEnd) {
  std::string body;
  for (int b = 0; b < 256; ++b) body += std::string("00") + (b % 16 == 15 ? lineEnd : " ");
  return body;
}

// Files whose section bodies hold what would start a header or a comment elsewhere, line ends
// of both kinds, and value lines past the format's 255 characters.
std::vector<OddFile> oddFiles() {
  const std::string longMessage(300, 'x');
  return {
      {"MessagesHoldAHeader",
       "[CODEPAGE]\nWINDOWS-1252\n[MESSAGES]\nCount=1\n0=see [UPPERCASE]\n\n"
       "[UPPERCASE]\n\xC6\xD8\n[LOWERCASE]\n\xE6\xF8\n"},
      {"CrLfMessagesRunToAnEmptyLine",
       "[MESSAGES]\r\nCount=1\r\n0=text\r\n\r\n[UPPERCASE]\r\n\xC6\xD8\r\n[LOWERCASE]\r\n\xE6\xF8\r\n"},
      {"AMessagePastTheLineLimitSwallowsWhatFollows",
       "[UPPERCASE]\n\xC0\n[LOWERCASE]\n\xE0\n[MESSAGES]\nCount=1\n0=" + longMessage +
           "\n\n[UPPERCASE]\n\xC6\xD8\n[LOWERCASE]\n\xE6\xF8\n"},
      {"TableBodyAndCommentsHoldBrackets",
       "[TABLE]\n[UPPERCASE]\n" + tableBody("\n") + "; [LOWERCASE]\n\xE6\n"
       "[UPPERCASE]\n\xC6\xD8\n[LOWERCASE]\n\xE6\xF8\n"},
      {"StopWordsHoldAHeader",
       "[STOPWORDS]\nog\n[UPPERCASE]\n\n[UPPERCASE]\n\xC6\n[LOWERCASE]\n\xE6\n"},
      {"AnAlphabetPastTheLineLimit",
       "[UPPERCASE]\n" + std::string(200, '\xC6') + std::string(100, '\xD8') + "\n[LOWERCASE]\n\xE6\n"},
      {"NoAlphabet", "[LANGUAGE]\nNone\n[CODEPAGE]\n  KOI8-R \n"},
  };
}

class LanguageFileAgreement : public ::testing::TestWithParam<OddFile> {};

TEST_P(LanguageFileAgreement, ProcessorAndLanguageServiceSeeTheSameLetters) {
  platform::LibraryHandle library = platform::loadLibrary("Ostrel.dll", nullptr);
  ASSERT_NE(library, nullptr);
  auto getLangData = reinterpret_cast<TOstrelGetLangData>(platform::findSymbol(library, "getLangData"));
  auto isUpper = reinterpret_cast<TOstrelCharTest>(platform::findSymbol(library, "isUpper"));
  auto isLower = reinterpret_cast<TOstrelCharTest>(platform::findSymbol(library, "isLower"));
  ASSERT_TRUE(getLangData && isUpper && isLower);

  TempDir dir;
  const std::string file = dir.file(std::string(GetParam().name) + ".lng");
  processor_test::writeFile(file, GetParam().text);
  const auto info = processor::readLanguageFileInfo(file);
  ASSERT_TRUE(info.has_value());
  const processor::LanguageAlphabets alphabets =
      processor::readLanguageAlphabets(processor_test::readFile(file));
  if (info->upperCase.empty() && info->lowerCase.empty()) {
    EXPECT_FALSE(alphabets.fromFile);
  } else {
    EXPECT_EQ(alphabets.upper, info->upperCase);
    EXPECT_EQ(alphabets.lower, info->lowerCase);
  }

  TLangHandle language = getLangData(file.c_str());
  ASSERT_NE(language, nullptr);
  for (int b = 0x80; b < 256; ++b) {
    const char c = static_cast<char>(b);
    const bool upper = alphabets.upper.find(c) != std::string::npos;
    const bool lower = alphabets.lower.find(c) != std::string::npos;
    EXPECT_EQ(upper, isUpper(language, c) != 0) << std::hex << b;
    EXPECT_EQ(lower, isLower(language, c) != 0) << std::hex << b;
  }
}

INSTANTIATE_TEST_SUITE_P(OddFiles, LanguageFileAgreement, ::testing::ValuesIn(oddFiles()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(LanguageFileAgreement, CodePageIsTheTrimmedLine) {
  TempDir dir;
  processor_test::writeFile(dir.file("a.lng"), "[MESSAGES]\nCount=1\n0=[CODEPAGE]\n\n[CODEPAGE]\n  KOI8-R \n");
  EXPECT_EQ(processor::languageFileCodePage(dir.file("a.lng")), "KOI8-R");
}

}  // namespace
