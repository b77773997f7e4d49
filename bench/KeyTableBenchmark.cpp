// The end of a pass in a key table: the last run sorted, the runs merged and every entry
// read in order, as an index's writer reads them, after a pass of generated headwords of
// both alphabets (many of them repeated, as in a real dictionary) in StarDict's order.
#include "KeyTable.h"
#include "StarDictWriter.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <string>
#include <vector>

namespace {

// StarDict's order: ASCII letters folded first.
unsigned char asciiLower(unsigned char c) { return (c >= 'A' && c <= 'Z') ? c + 32 : c; }

// `count` headwords drawn from a vocabulary of count / 8 words, Latin or Cyrillic (UTF-8),
// 3 to 9 syllables, some capitalised.
std::vector<std::string> makeKeys(size_t count) {
  static const char* const latin[] = {"ka", "lo", "Mi", "ne", "ru", "sa", "to", "vi"};
  static const char* const cyrillic[] = {"ка", "Ло", "ми", "не", "ру", "са", "ты", "ёж"};
  std::vector<std::string> vocabulary(count / 8 + 1);
  unsigned state = 12345;
  for (std::string& word : vocabulary) {
    state = state * 1103515245 + 12345;
    unsigned n = state >> 8;
    const bool useCyrillic = n & 1;
    const int syllables = 3 + static_cast<int>((n >> 1) % 7);
    n >>= 4;
    for (int s = 0; s < syllables; ++s, n = n * 7 + 3) word += useCyrillic ? cyrillic[n & 7] : latin[n & 7];
  }
  std::vector<std::string> keys;
  keys.reserve(count);
  for (size_t i = 0; i < count; ++i) {
    state = state * 1103515245 + 12345;
    keys.push_back(vocabulary[(state >> 8) % vocabulary.size()]);
  }
  return keys;
}

// Times from the end of the adding to the last entry read; the adding is not timed.
void endOfPass(benchmark::State& state) {
  const std::vector<std::string> keys = makeKeys(static_cast<size_t>(state.range(0)));
  size_t read = 0;
  for (auto _ : state) {
    processor::KeyTable table(processor::compareStarDict, asciiLower, true);
    uint64_t record = 0;
    for (const std::string& key : keys) {
      ++record;
      table.add(key, record, record);
    }
    const auto start = std::chrono::steady_clock::now();
    std::string error;
    if (!table.startReading(false, error)) {
      state.SkipWithError(error.c_str());
      break;
    }
    read = 0;
    while (const processor::KeyEntry* entry = table.next()) read += entry->keyLength > 0;
    benchmark::DoNotOptimize(read);
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(keys.size()));
}

}  // namespace

BENCHMARK(endOfPass)->Arg(1300000)->UseManualTime()->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
