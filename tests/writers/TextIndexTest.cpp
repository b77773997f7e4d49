// Format "text": one "KEY<TAB>N" line per key, sorted by the key's UTF-8 bytes, then by N.
#include "WriterTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <sstream>

using namespace writertest;

namespace {

// A text index writer begun on `file`, or null when it could not begin.
std::unique_ptr<processor::IndexWriter> beginTextIndex(const std::string& file) {
  auto writer = processor::createIndexWriter("text");
  processor::IndexTarget target;
  target.format = "text";
  target.file = file;
  std::string error;
  if (!writer || !writer->begin(target, error)) return nullptr;
  return writer;
}

}  // namespace

TEST(TextIndex, SortsByKeyBytesThenRecordNumberAndKeepsEveryKey) {
  ScratchDirectory dir;
  std::string file = dir.file("keys.txt");
  auto writer = beginTextIndex(file);
  ASSERT_TRUE(writer);
  std::string error;
  // Record 2's keys arrive before record 1's "b", so the N order is the writer's doing.
  const std::vector<std::pair<uint64_t, std::string>> keys = {
      {2, "b"}, {2, "a"}, {1, "b"}, {1, "Б"}, {3, "B"}, {3, "а"}, {4, "ab"}, {4, "b c"}, {5, "b"}};
  for (uint64_t record = 1; record <= 5; ++record) ASSERT_TRUE(writer->addArticle(record, "text", error));
  for (const auto& [record, key] : keys) writer->addKey(key, record);
  ASSERT_TRUE(writer->commit(processor::TaskSummary{}, error)) << error;
  EXPECT_EQ(readFile(file), "B\t3\na\t2\nab\t4\nb\t1\nb\t2\nb\t5\nb c\t4\nБ\t1\nа\t3\n");
  EXPECT_EQ(dir.list(), std::vector<std::string>{"keys.txt"});
  EXPECT_EQ(writer->files(), std::vector<std::string>{file});
}

// Enough keys for the table to sort them in several runs while they arrive and merge the runs
// at the end: the listing must be the one sorted order of all of them, duplicates kept.
TEST(TextIndex, ManyKeysInShuffledOrderComeOutInOneSortedListing) {
  ScratchDirectory dir;
  const std::string file = dir.file("many.txt");
  auto writer = beginTextIndex(file);
  ASSERT_TRUE(writer);
  std::string error;
  std::mt19937 random(7);
  const char* stems[] = {"дом", "Дом", "house", "House", "a", "ё", "zz", "дома ", "x y"};
  std::vector<std::pair<std::string, uint64_t>> keys;
  const uint64_t records = 300000;
  for (uint64_t record = 1; record <= records; ++record) {
    // Long shared beginnings, so that the order is often decided past the first 16 bytes.
    std::string key = std::string(stems[random() % 9]) + "-common-beginning-" +
                      std::to_string(random() % 50000);
    keys.emplace_back(key, record);
    if (record % 5 == 0) keys.emplace_back(key, record);  // the same entry twice
  }
  std::shuffle(keys.begin(), keys.end(), random);
  for (uint64_t record = 1; record <= records; ++record) ASSERT_TRUE(writer->addArticle(record, "t", error));
  for (const auto& [key, record] : keys) writer->addKey(key, record);
  ASSERT_TRUE(writer->commit(processor::TaskSummary{}, error)) << error;

  std::sort(keys.begin(), keys.end());  // bytes of the key, then the record number
  std::ostringstream expected;
  for (const auto& [key, record] : keys) expected << key << '\t' << record << '\n';
  EXPECT_TRUE(readFile(file) == expected.str()) << "the listing is not the sorted keys";
}

TEST(TextIndex, FactoryKnowsExactlyTheFourFormats) {
  for (const char* format : {"text", "stardict", "dictd", "sqlite"}) {
    EXPECT_TRUE(processor::isKnownIndexFormat(format)) << format;
    EXPECT_TRUE(processor::createIndexWriter(format)) << format;
  }
  for (const char* format : {"", "Text", "xml", "stardict "}) {
    EXPECT_FALSE(processor::isKnownIndexFormat(format)) << format;
    EXPECT_FALSE(processor::createIndexWriter(format)) << format;
  }
}
