// TStrBuf: the null and empty rules, joined content, duplicates under the host memory rule,
// appends of its own text, and growth that keeps every byte when built up step by step.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "HostInterface.h"
#include "TStrBuf.h"

namespace {

// The content as a string, "<null>" when the buffer holds no text at all.
std::string contentOf(const TStrBuf& buffer) {
  return buffer.text() ? std::string(buffer.text(), static_cast<size_t>(buffer.length())) : "<null>";
}

// duplicate() as a string, "<null>" for null; the copy is freed by the host rule.
std::string duplicateOf(const TStrBuf& buffer) {
  char* copy = buffer.duplicate();
  if (!copy) return "<null>";
  std::string result = copy;
  vorn::freeText(copy);
  return result;
}

TEST(TStrBuf, NullAndEmptyRules) {
  struct Case {
    const char* name;
    void (*prepare)(TStrBuf&);
    std::string text;       // what text() holds
    std::string duplicate;  // what duplicate() gives
  } cases[] = {
      {"constructed from null", [](TStrBuf&) {}, "<null>", "<null>"},
      {"append null", [](TStrBuf& b) { b.append(static_cast<const char*>(nullptr)); }, "<null>", "<null>"},
      {"append empty", [](TStrBuf& b) { b.append(""); }, "", "<null>"},
      {"assign empty", [](TStrBuf& b) { b.assign(""); }, "", "<null>"},
      {"assign null after text", [](TStrBuf& b) { b.append("x"); b.assign(nullptr); }, "<null>", "<null>"},
      {"assign empty after text", [](TStrBuf& b) { b.append("xyz"); b.assign(""); }, "", "<null>"},
      {"clear after text", [](TStrBuf& b) { b.append("xyz"); b.clear(); }, "", "<null>"},
      {"assign text", [](TStrBuf& b) { b.assign("word"); }, "word", "word"},
  };
  for (const Case& c : cases) {
    TStrBuf buffer;
    c.prepare(buffer);
    EXPECT_EQ(contentOf(buffer), c.text) << c.name;
    EXPECT_EQ(duplicateOf(buffer), c.duplicate) << c.name;
    EXPECT_EQ(buffer.length(), static_cast<int32_t>(c.text == "<null>" ? 0 : c.text.size())) << c.name;
  }
  TStrBuf fromEmpty("");
  EXPECT_EQ(fromEmpty.length(), 0);
  EXPECT_EQ(fromEmpty.text(), nullptr);
  EXPECT_EQ(fromEmpty.duplicate(), nullptr);
  TStrBuf fromText("headword");
  EXPECT_EQ(contentOf(fromText), "headword");
}

TEST(TStrBuf, JoinsWordsBlanksCharactersAndCountedPieces) {
  TStrBuf key;
  key.append("first");
  key.append(' ');
  key.append("second");
  key.append(static_cast<const char*>(nullptr));
  key.append(" ");
  key.append("third-and-more", 5);
  key.append("ignored", -1);
  EXPECT_EQ(duplicateOf(key), "first second third");
  EXPECT_EQ(key.length(), 18);
  EXPECT_EQ(key.text()[key.length()], '\0');
}

TEST(TStrBuf, CountedAppendKeepsEmbeddedBytes) {
  TStrBuf buffer;
  buffer.append("a\0b", 3);
  ASSERT_EQ(buffer.length(), 3);
  EXPECT_EQ(std::memcmp(buffer.text(), "a\0b", 4), 0);
}

TEST(TStrBuf, AppendingItsOwnTextWorksAcrossGrowth) {
  TStrBuf buffer("abcdefghij");
  std::string expected = "abcdefghij";
  for (int i = 0; i < 8; ++i) {  // doubles each time, moving the storage more than once
    buffer.append(buffer.text());
    expected += expected;
  }
  EXPECT_EQ(contentOf(buffer), expected);
  buffer.append(buffer.text() + 3, 4);
  expected += expected.substr(3, 4);
  EXPECT_EQ(contentOf(buffer), expected);
  buffer.assign(buffer.text() + 5);
  EXPECT_EQ(contentOf(buffer), expected.substr(5));
}

TEST(TStrBuf, ManySmallAppendsBuildOneLargeRecordExactly) {
  // A whole-file record assembled line by line: every byte in place, the length exact.
  TStrBuf record;
  std::string expected;
  for (int line = 0; line < 200000; ++line) {
    std::string text = "line " + std::to_string(line) + (line % 3 ? " of the article\n" : "\n");
    record.append(text.c_str());
    expected += text;
  }
  ASSERT_EQ(record.length(), static_cast<int32_t>(expected.size()));
  EXPECT_TRUE(contentOf(record) == expected);
  char* copy = record.duplicate();
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(std::strlen(copy), expected.size());
  vorn::freeText(copy);
}

TEST(TStrBuf, ReuseAfterClearAndAssignStartsFromTheNewContent) {
  TStrBuf buffer;
  buffer.append(std::string(1000, 'x').c_str());
  buffer.clear();
  buffer.append("short");
  EXPECT_EQ(contentOf(buffer), "short");
  buffer.assign("other");
  buffer.append("!");
  EXPECT_EQ(contentOf(buffer), "other!");
}

}  // namespace
