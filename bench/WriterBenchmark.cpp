// Entries per second of each index writer: a whole begin/addArticle/addKey/commit cycle
// over generated Latin and Cyrillic headwords, into a scratch directory under /tmp.
#include "IndexWriter.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

struct Entry {
  std::string key;
  std::string article;
};

// Where a headword repeats: nowhere, next to the article before, or far from it.
enum class Homonyms { None, Adjacent, Scattered };

// Headwords of both alphabets in no particular order, each with a two-line article; with
// homonyms every eighth headword repeats an earlier one (12.5% of the articles share their
// headword with another): the one before it, or, scattered, one of the
// 4096 before it.
std::vector<Entry> makeEntries(int count, Homonyms homonyms = Homonyms::None) {
  static const char* const latin[] = {"ka", "lo", "Mi", "ne", "ru", "sa", "to", "vi"};
  static const char* const cyrillic[] = {"ка", "Ло", "ми", "не", "ру", "са", "ты", "ёж"};
  std::vector<Entry> entries;
  entries.reserve(count);
  unsigned state = 12345;
  for (int i = 0; i < count; ++i) {
    std::string key;
    state = state * 1103515245 + 12345;
    unsigned n = state >> 8;
    bool useCyrillic = n & 1;
    for (int s = 0; s < 4; ++s, n >>= 3) key += useCyrillic ? cyrillic[n & 7] : latin[n & 7];
    key += std::to_string(i);
    if (homonyms == Homonyms::Adjacent && i % 8 == 7) key = entries.back().key;
    if (homonyms == Homonyms::Scattered && i % 8 == 7) {
      key = entries[i - 1 - n % std::min(i, 4096)].key;
    }
    entries.push_back({key, key + "\n    a generated article for the benchmark, number " + std::to_string(i)});
  }
  return entries;
}

// `merge`: StarDict's homonyms merged; `homonyms`: the entries have some (see makeEntries).
void writeIndex(benchmark::State& state, const char* format, bool merge = false,
                Homonyms homonyms = Homonyms::None) {
  const int count = static_cast<int>(state.range(0));
  const std::vector<Entry> entries = makeEntries(count, homonyms);
  char pattern[] = "/tmp/kestrun-bench-XXXXXX";
  std::string dir = mkdtemp(pattern);
  for (auto _ : state) {
    auto writer = processor::createIndexWriter(format);
    processor::IndexTarget target{format, dir + "/bench", "Benchmark", "UTF-8", "", false, merge};
    std::string error;
    if (!writer->begin(target, error)) {
      state.SkipWithError(error.c_str());
      break;
    }
    uint64_t record = 0;
    for (const Entry& entry : entries) {
      ++record;
      writer->addArticle(record, entry.article, error);
      writer->addKey(entry.key, record);
    }
    processor::TaskSummary summary;
    summary.records = summary.keys = record;
    if (!writer->commit(summary, error)) {
      state.SkipWithError(error.c_str());
      break;
    }
  }
  state.SetItemsProcessed(state.iterations() * count);
  std::filesystem::remove_all(dir);
}

}  // namespace

BENCHMARK_CAPTURE(writeIndex, text, "text")->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(writeIndex, stardict, "stardict")->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(writeIndex, stardict_merged, "stardict", true)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(writeIndex, stardict_homonyms_separate, "stardict", false, Homonyms::Adjacent)
    ->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(writeIndex, stardict_homonyms_merged, "stardict", true, Homonyms::Adjacent)
    ->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(writeIndex, stardict_scattered_homonyms_merged, "stardict", true, Homonyms::Scattered)
    ->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(writeIndex, dictd, "dictd")->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(writeIndex, sqlite, "sqlite")->Arg(100000)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
