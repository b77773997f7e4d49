// The UTF-8 source's pieces on their own: transcoding across the boundaries of its rounds and
// pieces, and records with more distinct outside characters than there are spare bytes.
#include "Utf8Source.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <cstring>
#include <unistd.h>

#include "TextConverter.h"

namespace {

std::string readAll(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

std::string scratchDir() {
  std::string dir = std::filesystem::temp_directory_path() / ("utf8-source-test-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  return dir;
}

}  // namespace

// Several MiB of two-, three- and four-byte characters and invalid bytes, so that rounds and
// pieces are cut everywhere: the scratch text and side list give back exactly the source.
TEST(Utf8Transcoding, EveryCharacterComesBackAcrossPieceBoundaries) {
  std::string error;
  auto page = processor::CodePage::open("WINDOWS-1251", error);
  ASSERT_TRUE(page) << error;
  const std::string dir = scratchDir();
  std::string source;
  const char* const pieces[] = {"ж", "ɜ", "↗", "😀", "a", "\xFF", "\n", "ё", "\xE2\x82"};
  for (size_t i = 0; source.size() < 9'000'000; ++i) source += pieces[(i * 7 + i / 13) % 9];
  std::ofstream(dir + "/s.txt", std::ios::binary) << source;
  processor::TranscodeResult result;
  ASSERT_TRUE(processor::transcodeUtf8(dir + "/s.txt", *page, dir + "/t", dir + "/l", false, 0, result, error))
      << error;
  const std::string text = readAll(dir + "/t");
  const std::string list = readAll(dir + "/l");
  ASSERT_EQ(list.size() % 8, 0u);
  EXPECT_EQ(result.outside, list.size() / 8);
  // Rebuild UTF-8: the i-th placeholder is the i-th entry, at its offset.
  auto converter = processor::TextConverter::toUtf8("WINDOWS-1251", error);
  std::string rebuilt;
  size_t entry = 0;
  uint64_t undefined = 0;
  size_t begin = 0;
  for (size_t i = 0; i <= text.size(); ++i) {
    if (i < text.size() && static_cast<unsigned char>(text[i]) != page->placeholder()) continue;
    rebuilt += converter->convert(std::string_view(text).substr(begin, i - begin), undefined);
    if (i == text.size()) break;
    uint32_t offset, character;
    std::memcpy(&offset, list.data() + 8 * entry, 4);
    std::memcpy(&character, list.data() + 8 * entry + 4, 4);
    ASSERT_EQ(offset, i);
    processor::appendUtf8(rebuilt, character);
    ++entry;
    begin = i + 1;
  }
  std::string expected;
  for (size_t i = 0; i < source.size();) {
    // The source with each invalid byte as U+FFFD.
    unsigned char b = source[i];
    if (b == 0xFF) expected += "\uFFFD", ++i;
    else if (b == 0xE2 && static_cast<unsigned char>(source[i + 1]) == 0x82) expected += "\uFFFD\uFFFD", i += 2;
    else expected += source[i++];
  }
  EXPECT_TRUE(rebuilt == expected);
  EXPECT_GT(result.invalid, 0u);
  std::filesystem::remove_all(dir);
}

// Characters beyond the spares keep the placeholder: exact in the article, U+FFFD in a key.
TEST(Utf8RecordCharacters, CharactersBeyondTheSparesStayExactInTheArticle) {
  processor::SpareBytes spares;
  spares.placeholder = 0x98;
  spares.isMarker[0x98] = true;
  for (uint8_t b : {0x80, 0x81}) {
    spares.bytes.push_back(b);
    spares.isMarker[b] = true;
  }
  std::string error;
  auto page = processor::CodePage::open("WINDOWS-1251", error);
  ASSERT_TRUE(page) << error;
  spares.setCodePage(*page);
  processor::RecordCharacters record(spares);
  const uint32_t characters[] = {0x259, 0x28A, 0x259, 0x3B8, 0x28A};  // ə ʊ ə θ ʊ
  record.assign(characters, 5);
  EXPECT_EQ(record.byteFor(0), 0x80);
  EXPECT_EQ(record.byteFor(1), 0x81);
  EXPECT_EQ(record.byteFor(2), 0x80);
  EXPECT_EQ(record.byteFor(3), 0x98);  // no spare left
  EXPECT_EQ(record.byteFor(4), 0x81);
  uint64_t undefined = 0;
  EXPECT_EQ(record.article("a\xE6\x80\x81\x80\x98\x81", undefined), "aжəʊəθʊ");
  EXPECT_EQ(record.key("A\x80\x98"), "Aə\uFFFD");
  EXPECT_EQ(undefined, 0u);
}

TEST(Utf8LanguageFile, AlphabetsAreTheLastOnesOutsideOtherSections) {
  auto alphabets = processor::readLanguageAlphabets(
      "; [UPPERCASE]\n[UPPERCASE]\nAB\n[MESSAGES]\nCount=1\n0=[LOWERCASE]\n\n[LOWERCASE]\nab\n");
  EXPECT_EQ(alphabets.upper, "AB");
  EXPECT_EQ(alphabets.lower, "ab");
  EXPECT_TRUE(alphabets.fromFile);
  EXPECT_EQ(processor::readLanguageAlphabets("").upper.size(), 33u);
}
