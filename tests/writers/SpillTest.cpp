// Keys that pass the task's memory budget spill to sorted runs on disk: the indexes written
// that way must be those written in memory, and the spill files must be gone afterwards.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <random>
#include <set>
#include <tuple>

#include "IndexWriter.h"
#include "KeyTable.h"
#include "WriterTestSupport.h"

namespace writertest {
namespace {

using processor::KeyBudget;
using processor::KeyEntry;
using processor::KeyTable;

// --- the key table alone ------------------------------------------------------------------

struct Added {
  std::string key;
  uint64_t record;
  uint64_t value;
};

// Random keys of a few letters (so that many repeat and share long prefixes), a few of them
// far longer than a read buffer of a spilled run, some given twice for the same record.
std::vector<Added> randomKeys(size_t count, unsigned seed) {
  std::mt19937 generator(seed);
  std::vector<Added> keys;
  for (size_t i = 0; i < count; ++i) {
    std::string key;
    const size_t length = generator() % 300 == 0 ? 70000 + generator() % 1000 : 1 + generator() % 20;
    for (size_t c = 0; c < length; ++c) key += "aAbBzZ\xd0\xb0"[generator() % 8];
    const uint64_t record = 1 + generator() % (count / 3 + 1);
    keys.push_back({key, record, generator()});
    if (generator() % 10 == 0) keys.push_back({key, record, generator()});
  }
  return keys;
}

unsigned char lowerAscii(unsigned char c) { return c >= 'A' && c <= 'Z' ? c + 32 : c; }
int compareFolded(std::string_view a, std::string_view b) {
  for (size_t i = 0; i < std::min(a.size(), b.size()); ++i) {
    const unsigned char x = lowerAscii(a[i]), y = lowerAscii(b[i]);
    if (x != y) return x < y ? -1 : 1;
  }
  return a.size() == b.size() ? 0 : a.size() < b.size() ? -1 : 1;
}

struct TableCase {
  const char* name;
  size_t budgetBytes;  // 0: no budget, everything in memory
  bool folded;         // StarDict-like order through a transform
  bool dropRepeats;
  size_t reserved = 0;  // held beside the tables (a report's stores): left free of them
};

std::ostream& operator<<(std::ostream& out, const TableCase& c) { return out << c.name; }

class KeyTableOrder : public testing::TestWithParam<TableCase> {};

// Whatever the budget, the table gives every entry once in the one total order (sort form,
// key, record), values moved with their entries, repeats dropped only when asked. Memory
// reserved beside the tables is kept free of them: once the tables and it pass the limit
// together, the pass waits for spills, so that after every key the tables hold at most the
// limit less what is reserved.
TEST_P(KeyTableOrder, GivesEveryEntryInOrderWhateverTheBudget) {
  const TableCase& c = GetParam();
  ScratchDirectory dir;
  KeyBudget budget(c.budgetBytes ? c.budgetBytes : KeyBudget::kDefaultBytes);
  budget.placeSpillsBeside(dir.file("index"));
  budget.reserve(c.reserved);
  KeyTable table = c.folded ? KeyTable(compareFolded, lowerAscii) : KeyTable();
  if (c.budgetBytes) table.useBudget(&budget);
  const std::vector<Added> keys = randomKeys(60000, 7);
  size_t most = 0;
  for (const Added& key : keys) {
    table.add(key.key, key.record, key.value);
    most = std::max(most, budget.used());
  }
  if (c.reserved) {
    EXPECT_LE(most, c.budgetBytes - c.reserved) << "the tables took what was reserved";
  }

  auto order = [&](const Added& a, const Added& b) {
    const int byForm = c.folded ? compareFolded(a.key, b.key) : 0;
    if (byForm != 0) return byForm < 0;
    return std::tie(a.key, a.record) < std::tie(b.key, b.record);
  };
  std::vector<Added> expected = keys;
  std::stable_sort(expected.begin(), expected.end(), order);
  if (c.dropRepeats) {
    expected.erase(std::unique(expected.begin(), expected.end(),
                               [](const Added& a, const Added& b) {
                                 return a.key == b.key && a.record == b.record;
                               }),
                   expected.end());
  }

  std::string error;
  ASSERT_TRUE(table.startReading(c.dropRepeats, error)) << error;
  if (c.budgetBytes) {
    EXPECT_GE(table.spilledRuns(), 3u) << "the budget should force spills";
  } else {
    EXPECT_EQ(table.spilledRuns(), 0u);
  }
  size_t i = 0;
  while (const KeyEntry* entry = table.next()) {
    ASSERT_LT(i, expected.size());
    ASSERT_EQ(table.key(*entry), expected[i].key) << "entry " << i;
    ASSERT_EQ(entry->record, expected[i].record) << "entry " << i;
    // Equal entries may come in any order of their values; a kept one carries one of them.
    if (!c.dropRepeats && (i + 1 >= expected.size() || expected[i + 1].key != expected[i].key ||
                           expected[i + 1].record != expected[i].record) &&
        (i == 0 || expected[i - 1].key != expected[i].key || expected[i - 1].record != expected[i].record)) {
      ASSERT_EQ(entry->value, expected[i].value) << "entry " << i;
    }
    ++i;
  }
  EXPECT_FALSE(table.readingFailed(error)) << error;
  EXPECT_EQ(i, expected.size());
  EXPECT_TRUE(dir.list().empty()) << "a spill file is left: " << dir.list().front();
  EXPECT_EQ(budget.used(), 0u) << "a table that was read holds nothing";
}

const TableCase kTableCases[] = {
    {"InMemory", 0, false, false},
    {"InMemoryFoldedWithoutRepeats", 0, true, true},
    {"Spilled", 1 << 20, false, false},
    {"SpilledFolded", 1 << 20, true, false},
    {"SpilledWithoutRepeats", 1 << 20, false, true},
    {"SpilledFoldedWithoutRepeats", 1 << 20, true, true},
    {"SpilledBesideWhatIsReserved", 2 << 20, false, false, 512 << 10},
};

INSTANTIATE_TEST_SUITE_P(Budgets, KeyTableOrder, testing::ValuesIn(kTableCases),
                         [](const testing::TestParamInfo<TableCase>& info) { return std::string(info.param.name); });

// A table read again gives the same entries each time, spilled or
// not, and holds nothing once the reading has ended.
TEST(KeyTableRewind, GivesTheSameEntriesAgain) {
  for (size_t budgetBytes : {size_t{0}, size_t{1} << 20}) {
    ScratchDirectory dir;
    KeyBudget budget(budgetBytes ? budgetBytes : KeyBudget::kDefaultBytes);
    budget.placeSpillsBeside(dir.file("index"));
    KeyTable table;
    table.useBudget(&budget);
    for (const Added& key : randomKeys(budgetBytes ? 40000 : 4000, 3)) table.add(key.key, key.record, key.value);
    std::string error;
    ASSERT_TRUE(table.startReading(true, error, true)) << error;
    std::vector<std::vector<std::tuple<std::string, uint64_t, uint64_t>>> reads(3);
    for (auto& read : reads) {
      if (&read != &reads[0]) {
        ASSERT_TRUE(table.rewind(error)) << error;
      }
      while (const KeyEntry* entry = table.next())
        read.emplace_back(std::string(table.key(*entry)), entry->record, entry->value);
      EXPECT_FALSE(table.readingFailed(error)) << error;
    }
    EXPECT_GT(reads[0].size(), 1000u);
    EXPECT_EQ(reads[1], reads[0]) << "budget " << budgetBytes;
    EXPECT_EQ(reads[2], reads[0]) << "budget " << budgetBytes;
    if (budgetBytes) {
      EXPECT_GE(table.spilledRuns(), 2u);
    }
    table.endReading();
    EXPECT_EQ(budget.used(), 0u);
    EXPECT_TRUE(dir.list().empty()) << "a spill file is left: " << dir.list().front();
  }
}

// A table read from memory is read while its merge still runs: read again from the first
// entry before the merge can have ended, it gives the same entries; a table left after a few
// entries, or before any, is freed with its merge (the sanitizer builds see what is left).
TEST(KeyTableMergeWhileReading, RereadOrLeftEarlyIsWhole) {
  const std::vector<Added> keys = randomKeys(120000, 11);
  std::vector<std::string> full;
  {
    KeyTable table;
    for (const Added& key : keys) table.add(key.key, key.record, key.value);
    std::string error;
    ASSERT_TRUE(table.startReading(false, error, true)) << error;
    for (int i = 0; i < 3; ++i) full.emplace_back(table.key(*table.next()));
    ASSERT_TRUE(table.rewind(error)) << error;
    std::vector<std::string> again;
    const KeyEntry* begin = nullptr;
    const KeyEntry* end = nullptr;
    while (table.nextSpan(5000, size_t{1} << 20, begin, end) && begin != end)
      for (const KeyEntry* entry = begin; entry != end; ++entry) again.emplace_back(table.key(*entry));
    EXPECT_EQ(table.next(), nullptr);
    EXPECT_FALSE(table.readingFailed(error)) << error;
    ASSERT_EQ(again.size(), keys.size());
    EXPECT_TRUE(std::equal(full.begin(), full.end(), again.begin()));
    EXPECT_TRUE(std::is_sorted(again.begin(), again.end()));
    table.endReading();
  }
  for (int taken : {0, 1, 20000}) {
    KeyTable table;
    for (const Added& key : keys) table.add(key.key, key.record, key.value);
    std::string error;
    ASSERT_TRUE(table.startReading(false, error)) << error;
    for (int i = 0; i < taken; ++i) ASSERT_NE(table.next(), nullptr);
  }
}

// Under the default budget the runs of a large table are full size, each sorted in buckets
// while the next is filled, and the end of the pass sorts what is left of the last one side
// by side. Keys drawn from a handful of words (or one word alone) put equal keys, told apart
// by their records, on both sides of every bucket's and every merge part's boundary; the
// table must still give every entry once, in order, with its value.
TEST(KeyTableRuns, EqualKeysAcrossTheBucketsOfFullRunsStayInOrder) {
  struct Case {
    const char* name;
    size_t words;
    bool folded;
    bool ascending;  // records added in order (each key's entries then arrive sorted)
  };
  for (const Case c : {Case{"few words", 7, false, false}, Case{"few words folded", 7, true, false},
                       Case{"one word", 1, false, false}, Case{"few words in order", 7, true, true}}) {
    SCOPED_TRACE(c.name);
    KeyBudget budget;
    KeyTable table = c.folded ? KeyTable(compareFolded, lowerAscii) : KeyTable();
    table.useBudget(&budget);
    std::mt19937 generator(5);
    const size_t count = KeyTable::kRunSize * 3 + KeyTable::kRunSize / 2;
    std::vector<Added> keys;
    for (size_t i = 0; i < count; ++i) {
      std::string key = "headword" + std::to_string(generator() % c.words);
      if (c.folded && generator() % 2) key[0] = 'H';
      const uint64_t record = c.ascending ? i + 1 : 1 + generator() % (count * 4);
      keys.push_back({key, record, i});
      table.add(key, record, i);
    }
    std::vector<Added> expected = keys;
    std::stable_sort(expected.begin(), expected.end(), [&](const Added& a, const Added& b) {
      const int byForm = c.folded ? compareFolded(a.key, b.key) : 0;
      if (byForm != 0) return byForm < 0;
      return std::tie(a.key, a.record) < std::tie(b.key, b.record);
    });
    std::string error;
    ASSERT_TRUE(table.startReading(false, error)) << error;
    EXPECT_EQ(table.spilledRuns(), 0u);
    size_t i = 0;
    std::vector<char> seen(count, 0);
    while (const KeyEntry* entry = table.next()) {
      ASSERT_LT(i, expected.size());
      ASSERT_EQ(table.key(*entry), expected[i].key) << "entry " << i;
      ASSERT_EQ(entry->record, expected[i].record) << "entry " << i;
      ASSERT_LT(entry->value, count);
      ASSERT_FALSE(seen[entry->value]) << "entry " << i << " given twice";
      seen[entry->value] = 1;
      ASSERT_EQ(keys[entry->value].record, entry->record) << "entry " << i << " lost its value";
      ++i;
    }
    EXPECT_FALSE(table.readingFailed(error)) << error;
    EXPECT_EQ(i, count);
  }
}

// A spill file that cannot be made fails the table: what it held is given up at once (while
// the run it closed last may still be being sorted), the failure is the budget's, and the
// reading reports it instead of handing out a part of the keys.
TEST(KeyTableSpill, AFileThatCannotBeMadeFailsTheTable) {
  ScratchDirectory dir;
  // Runs of some 26000 entries: the first spill comes just after a run was closed.
  KeyBudget budget(size_t{32} << 20);
  budget.placeSpillsBeside(dir.file("missing/index"));
  KeyTable table;
  table.useBudget(&budget);
  std::mt19937 generator(13);
  for (size_t i = 0; i < 400000; ++i)
    table.add("key" + std::to_string(generator() % 100000), i + 1, i);
  std::string error;
  EXPECT_FALSE(table.startReading(false, error));
  EXPECT_NE(error.find("missing"), std::string::npos) << error;
  EXPECT_EQ(budget.failure(), error);
  EXPECT_EQ(table.next(), nullptr);
}

// --- the writers of one task ---------------------------------------------------------------

struct Target {
  const char* format;
  const char* file;
  std::vector<const char*> files;  // the files compared
  bool mergeHomonyms = false;
};

const std::vector<Target> kTargets = {
    {"text", "dict.txt", {"dict.txt"}},
    {"stardict", "stardict/dict", {"stardict/dict.ifo", "stardict/dict.idx", "stardict/dict.dict"}},
    {"dictd", "dictd/dict", {"dictd/dict.index", "dictd/dict.dict"}},
    {"sqlite", "dict.db", {}},
    // Merged homonyms: the joined texts of keys whose articles lie apart are appended.
    {"stardict", "merged/dict", {"merged/dict.ifo", "merged/dict.idx", "merged/dict.dict"}, true},
};

// Articles with several keys each: words of both alphabets in several letter cases, repeats.
std::vector<FixtureArticle> manyKeyedArticles(int count) {
  std::vector<FixtureArticle> articles = generatedFixture(count);
  std::mt19937 generator(11);
  for (size_t i = 0; i < articles.size(); ++i) {
    FixtureArticle& article = articles[i];
    const FixtureArticle& other = articles[generator() % articles.size()];
    std::string upper = article.keys[0];
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    article.keys.push_back(upper);
    article.keys.push_back(other.keys[0]);  // a headword that other articles have too
    article.keys.push_back("word" + std::to_string(generator() % 5000));
  }
  return articles;
}

// Writes the targets (all, or those of `only`, by their place in kTargets) in one pass, as a
// task does: each record's article and keys go to every writer in turn, all of them sharing
// `budget` (none: everything in memory).
void writeTask(const std::string& directory, const std::vector<FixtureArticle>& articles,
               KeyBudget* budget, std::vector<std::string>* spillFilesSeen,
               const std::vector<size_t>& only = {}) {
  std::vector<std::unique_ptr<processor::IndexWriter>> writers;
  std::string error;
  for (size_t t = 0; t < kTargets.size(); ++t) {
    if (!only.empty() && std::find(only.begin(), only.end(), t) == only.end()) continue;
    const Target& target = kTargets[t];
    processor::IndexTarget index;
    index.format = target.format;
    index.file = directory + "/" + target.file;
    index.name = "Spill test";
    index.encoding = "WINDOWS-1251";
    index.mergeHomonyms = target.mergeHomonyms;
    index.sourceFile = "/data/source.txt";  // the same in both runs: dictd and SQLite name it
    std::filesystem::create_directories(std::filesystem::path(index.file).parent_path());
    writers.push_back(processor::createIndexWriter(target.format));
    if (budget) writers.back()->useKeyBudget(budget);
    ASSERT_TRUE(writers.back()->begin(index, error)) << error;
    if (budget && writers.size() == 1) budget->placeSpillsBeside(writers.back()->files().front());
  }
  processor::TaskSummary summary;
  summary.created = 1766000000;
  for (const FixtureArticle& article : articles) {
    ++summary.records;
    for (auto& writer : writers) {
      ASSERT_TRUE(writer->addArticle(summary.records, article.article, error)) << error;
      for (const std::string& key : article.keys) writer->addKey(key, summary.records);
    }
    summary.keys += article.keys.size();
  }
  if (spillFilesSeen) {
    for (const auto& entry : std::filesystem::directory_iterator(directory))
      if (entry.path().filename().string().find(".keys-") != std::string::npos)
        spillFilesSeen->push_back(entry.path().filename().string());
  }
  for (auto& writer : writers) ASSERT_TRUE(writer->prepare(summary, error)) << error;
  for (auto& writer : writers) ASSERT_TRUE(writer->commit(summary, error)) << error;
}

// All of a directory's files under their relative names, with their bytes.
std::map<std::string, std::string> filesUnder(const std::string& directory) {
  std::map<std::string, std::string> files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(directory))
    if (entry.is_regular_file())
      files[std::filesystem::relative(entry.path(), directory).string()] = readFile(entry.path());
  return files;
}

TEST(Spill, IndexesWrittenThroughSpilledRunsEqualThoseWrittenInMemory) {
  ASSERT_TRUE(programInstalled("sqlite3")) << "sqlite3 is needed to compare the databases";
  const std::vector<FixtureArticle> articles = manyKeyedArticles(12000);
  ScratchDirectory inMemory, spilled;
  writeTask(inMemory.path(), articles, nullptr, nullptr);

  KeyBudget budget(1 << 20);
  std::vector<std::string> spillFiles;
  writeTask(spilled.path(), articles, &budget, &spillFiles);
  EXPECT_GE(budget.spills(), 8u) << "a budget of 1 MiB must force spills of 48,000 keys in each of five tables";
  // One spill file per table, beside the first index and named after it like a temporary.
  ASSERT_EQ(spillFiles.size(), kTargets.size());
  for (const std::string& name : spillFiles)
    EXPECT_EQ(name.rfind("dict.txt.kestrun-tmp." + std::to_string(::getpid()) + ".keys-", 0), 0u) << name;

  const auto expected = filesUnder(inMemory.path());
  const auto actual = filesUnder(spilled.path());
  std::vector<std::string> names, expectedNames;
  for (const auto& [name, bytes] : actual) names.push_back(name);
  for (const auto& [name, bytes] : expected) expectedNames.push_back(name);
  EXPECT_EQ(names, expectedNames) << "the same files and no spill file left";
  for (const Target& target : kTargets) {
    for (const char* file : target.files) {
      ASSERT_TRUE(expected.count(file)) << file;
      EXPECT_TRUE(actual.count(file) && actual.at(file) == expected.at(file)) << file << " differs";
    }
  }
  // The database's pages may lie differently; its content may not.
  auto dump = [](const std::string& db) { return runCommand({"sqlite3", db, ".dump"}).output; };
  const std::string dumpInMemory = dump(inMemory.file("dict.db"));
  EXPECT_GT(dumpInMemory.size(), 1000u);
  EXPECT_EQ(dump(spilled.file("dict.db")), dumpInMemory);
}

// StarDict's index of a table held in memory is formatted in spans of parts side by side; one
// of more than a span's 262144 keys, with parts of keys that repeat, must come out as the one
// written entry by entry from spilled runs.
// Parts end at 32768 entries or at 1 MB of key bytes: many short keys, and long keys.
TEST(Spill, StarDictIndexFormattedInPartsEqualsOneWrittenEntryByEntry) {
  std::vector<FixtureArticle> longKeyed = manyKeyedArticles(12000);
  for (FixtureArticle& article : longKeyed)
    for (std::string& key : article.keys) key = key + " " + std::string(180, 'x') + key;
  const struct {
    const char* name;
    std::vector<FixtureArticle> articles;
    size_t idxAtLeast;
  } cases[] = {{"short keys", manyKeyedArticles(70000), size_t{280000} * 9},
               {"long keys", longKeyed, size_t{40000} * 190}};
  for (const auto& c : cases) {
    ScratchDirectory inMemory, spilled;
    writeTask(inMemory.path(), c.articles, nullptr, nullptr, {1});
    KeyBudget budget(1 << 20);
    writeTask(spilled.path(), c.articles, &budget, nullptr, {1});
    EXPECT_GE(budget.spills(), 2u) << c.name;
    const auto expected = filesUnder(inMemory.path());
    const auto actual = filesUnder(spilled.path());
    for (const char* file : kTargets[1].files) {
      ASSERT_TRUE(expected.count(file) && actual.count(file)) << c.name << ": " << file;
      EXPECT_TRUE(actual.at(file) == expected.at(file)) << c.name << ": " << file << " differs";
    }
    EXPECT_GT(expected.at("stardict/dict.idx").size(), c.idxAtLeast) << c.name;
  }
}

// The indexes of one task keep their keys in one store, each table pointing at the bytes
// another stored for the same record where they are equal: every index must come out as it
// does when it is written alone, whether the keys stay in memory or spill, and whichever
// table spills or is read first.
struct SharedCase {
  const char* name;
  size_t budgetBytes;
};

class SharedKeys : public ::testing::TestWithParam<SharedCase> {};

TEST_P(SharedKeys, IndexesOfOneTaskEqualEachWrittenAlone) {
  ASSERT_TRUE(programInstalled("sqlite3")) << "sqlite3 is needed to compare the databases";
  std::vector<FixtureArticle> articles = manyKeyedArticles(6000);
  // A key too long for StarDict, which leaves it out, followed by one that begins like it: a
  // table must not take the bytes of the one for the other.
  for (FixtureArticle& article : articles) {
    article.keys.push_back(article.keys[0] + std::string(300, 'x'));
    article.keys.push_back(article.keys[0] + "xy");
  }
  ScratchDirectory together;
  KeyBudget shared(GetParam().budgetBytes);
  writeTask(together.path(), articles, &shared, nullptr);
  const auto actual = filesUnder(together.path());
  auto dump = [](const std::string& db) { return runCommand({"sqlite3", db, ".dump"}).output; };
  for (size_t t = 0; t < kTargets.size(); ++t) {
    ScratchDirectory alone;
    KeyBudget own(GetParam().budgetBytes);
    writeTask(alone.path(), articles, &own, nullptr, {t});
    const auto expected = filesUnder(alone.path());
    for (const char* file : kTargets[t].files) {
      ASSERT_TRUE(expected.count(file)) << file;
      EXPECT_TRUE(actual.count(file) && actual.at(file) == expected.at(file)) << file << " differs";
    }
    if (std::string(kTargets[t].format) == "sqlite") {
      const std::string dumpAlone = dump(alone.file("dict.db"));
      EXPECT_GT(dumpAlone.size(), 1000u);
      EXPECT_EQ(dump(together.file("dict.db")), dumpAlone);
    }
  }
  EXPECT_EQ(shared.used(), 0u) << "the store holds nothing once every index is written";
}

INSTANTIATE_TEST_SUITE_P(Budgets, SharedKeys,
                         ::testing::Values(SharedCase{"InMemory", KeyBudget::kDefaultBytes},
                                           SharedCase{"Spilled", 1 << 20},
                                           SharedCase{"SpilledOften", 256 << 10}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace writertest
