// The key normalisation shared by every index format.
#include <gtest/gtest.h>

#include <string>

#include "KeyNormaliser.h"
#include "RecordKeys.h"
#include "TextConverter.h"

namespace {

using processor::KeyNormaliser;

struct NormaliseCase {
  const char* what;
  std::string key;
  std::string expected;
};

// The count is of pieces, not bytes: a two-byte letter repeated 150 times gives 300 bytes.
std::string repeat(const std::string& piece, size_t times) {
  std::string text;
  for (size_t i = 0; i < times; ++i) text += piece;
  return text;
}

TEST(KeyNormaliser, NormalisesEveryKindOfKey) {
  // In the three-byte case 1 + 84 * 3 = 253 bytes fit, and an 85th letter would end at 256. In the
  // last case the limit falls after 250 letters and 5 of the 6 blanks, so blanks must also be
  // trimmed after the cut.
  const NormaliseCase cases[] = {
      {"plain key stays", "HOUSE", "HOUSE"},
      {"blanks around are trimmed", "  HOUSE \t", "HOUSE"},
      {"a tab inside becomes a blank", "BIG\tHOUSE", "BIG HOUSE"},
      {"control characters become blanks", "A\x01" "B\x1F" "C\x7F" "D", "A B C D"},
      {"C1 controls become one blank each", "A\xC2\x85" "B", "A B"},
      {"line feed and carriage return inside", "A\r\nB", "A  B"},
      {"only controls and blanks is empty", " \t\x02 ", ""},
      {"empty stays empty", "", ""},
      {"Cyrillic is kept", "\xD0\x94\xD0\x9E\xD0\x9C", "\xD0\x94\xD0\x9E\xD0\x9C"},
      {"255 bytes are kept", repeat("a", 255), repeat("a", 255)},
      {"256 bytes are cut to 255", repeat("a", 256), repeat("a", 255)},
      {"300 bytes are cut to 255", repeat("a", 300), repeat("a", 255)},
      // 2-byte letters: 127 of them fill 254 bytes; the 128th would straddle the limit.
      {"a two-byte letter is not split", repeat("\xD0\x96", 150), repeat("\xD0\x96", 127)},
      {"a three-byte letter is not split", "a" + repeat("\xE2\x82\xAC", 100),
       "a" + repeat("\xE2\x82\xAC", 84)},
      {"blanks before the cut are trimmed", repeat("a", 250) + "      " + repeat("b", 50),
       repeat("a", 250)},
  };
  // One normaliser serves all cases, so anything left over from an earlier key would show in a
  // later one.
  KeyNormaliser normaliser;
  for (const NormaliseCase& c : cases) {
    std::string_view result = normaliser.normalise(c.key);
    EXPECT_EQ(std::string(result), c.expected) << c.what;
    EXPECT_LE(result.size(), processor::kMaxKeyBytes) << c.what;
  }
}

// A record with a chain as the multi-key extractor leaves it, keys in Windows-1251.
TEST(RecordKeys, CollectsKeysOfRecordChainAndLines) {
  std::string error;
  auto converter = processor::TextConverter::toUtf8("WINDOWS-1251", error);
  // Stops the test here, since the converter is dereferenced next.
  ASSERT_TRUE(converter) << error;
  processor::RecordKeys keys(*converter);

  // This head lives on the stack, so only its contents can be released; the rest of the chain is
  // allocated.
  TRecord record{};
  record.key = vorn::duplicateText("ONE\n\xC4\xCE\xCC\n");  // ONE, ДОМ (joined key)
  record.text = vorn::duplicateText("one dom\n\n");
  // Its key stays null: the walk must pass over it to reach the records behind, without counting
  // an empty key.
  TRecord* keyless = vorn::newRecord();
  TRecord* third = vorn::newRecord();
  third->key = vorn::duplicateText("\tTHREE ");
  // This key normalises to nothing and is the one empty key counted below; the line feed ending
  // the joined key adds none.
  TRecord* blank = vorn::newRecord();
  blank->key = vorn::duplicateText(" \x01 ");
  TRecord* repeated = vorn::newRecord();
  repeated->key = vorn::duplicateText("ONE");
  record.next = keyless;
  keyless->next = third;
  third->next = blank;
  blank->next = repeated;

  keys.collect(record);
  std::vector<std::string> collected(keys.keys().begin(), keys.keys().end());
  // Byte order, not chain order: 0xD0 sorts after the ASCII letters. The second ONE is dropped.
  EXPECT_EQ(collected, (std::vector<std::string>{"ONE", "THREE", "\xD0\x94\xD0\x9E\xD0\x9C"}));
  EXPECT_EQ(keys.emptyKeys(), 1u);
  EXPECT_EQ(processor::articleText(record), "one dom");

  processor::releaseRecordContents(record);  // the sanitizers see any leak or double free
  EXPECT_EQ(record.key, nullptr);
  EXPECT_EQ(record.text, nullptr);
  EXPECT_EQ(record.next, nullptr);

  // Collecting again starts afresh: the keys of the first call must be gone, and null key and text
  // are accepted.
  keys.collect(record);
  EXPECT_TRUE(keys.keys().empty());
  EXPECT_EQ(processor::articleText(record), "");
}

}  // namespace
