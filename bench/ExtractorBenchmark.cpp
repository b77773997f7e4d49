// Keys per second of each key extractor, through the real libMirkel.so (and the language
// service it loads) over generated dictionary articles. Run: build/bin/bench_extractors
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "HostInterface.h"
#include "Platform.h"

namespace {

// The key extractor, loaded once by module name and initialised with the default settings.
struct TMirkel {
  platform::LibraryHandle library = nullptr;
  TMirkelInit init = nullptr;

  TMirkel() {
    library = platform::loadLibrary("Mirkel.dll", nullptr);
    if (!library) throw std::runtime_error("Mirkel.dll cannot be loaded");
    init = reinterpret_cast<TMirkelInit>(platform::findSymbol(library, "init"));
    TParamList params;
    params.setStr("CaseSensitive", "0");
    params.setStr("MinWordLength", "3");
    init(&params);
  }
  TKeyFunction function(const char* name) const {
    auto* symbol = platform::findSymbol(library, name);
    if (!symbol) throw std::runtime_error(std::string("export missing: ") + name);
    return reinterpret_cast<TKeyFunction>(symbol);
  }
};

const TMirkel& mirkel() {
  static const TMirkel module;
  return module;
}

// Articles shaped like those of a bilingual dictionary: a headword line in capitals, then
// a few lines of Russian and Latin words with punctuation, about 300 bytes each.
std::vector<std::string> makeArticles(size_t count) {
  std::mt19937 random(1251);
  auto pick = [&](int low, int high) { return std::uniform_int_distribution<int>(low, high)(random); };
  auto russianWord = [&](bool capitals) {
    std::string word;
    const int length = pick(2, 10);
    for (int i = 0; i < length; ++i) {
      const int letter = pick(0, 32);  // 32 stands for Ё/ё
      word.push_back(static_cast<char>(letter == 32 ? (capitals ? 0xA8 : 0xB8)
                                                    : (capitals ? 0xC0 : 0xE0) + letter));
    }
    return word;
  };
  auto latinWord = [&](bool capitals) {
    std::string word;
    const int length = pick(2, 9);
    for (int i = 0; i < length; ++i) word.push_back(static_cast<char>((capitals ? 'A' : 'a') + pick(0, 25)));
    return word;
  };
  static const char* const punctuation[] = {" ", ", ", "; ", " - ", ". ", " (", ") ", " 1) "};
  std::vector<std::string> articles;
  articles.reserve(count);
  for (size_t n = 0; n < count; ++n) {
    std::string text = russianWord(true);
    if (pick(0, 2) == 0) text += " " + russianWord(true);
    text += ", " + russianWord(false) + "\n";
    while (text.size() < 300) {
      text += pick(0, 1) ? russianWord(false) : latinWord(false);
      text += punctuation[pick(0, 7)];
      if (pick(0, 12) == 0) text += "\n  ";
    }
    articles.push_back(std::move(text));
  }
  return articles;
}

const std::vector<std::string>& articles() {
  static const std::vector<std::string> all = makeArticles(4096);
  return all;
}

void freeKeys(TRecord& record) {
  vorn::freeText(record.key);
  record.key = nullptr;
  for (TRecord* chained = record.next; chained;) {
    TRecord* following = chained->next;
    vorn::freeText(chained->key);
    vorn::freeRecord(chained);
    chained = following;
  }
  record.next = nullptr;
}

// Runs one extractor on every article in turn; counts the keys it stores (a chain counts
// every keyed record).
void runExtractor(benchmark::State& state, const char* name) {
  const TKeyFunction extractor = mirkel().function(name);
  const std::vector<std::string>& texts = articles();
  TRecord record{};
  TTaskContext context{0, &record};
  int64_t keys = 0;
  size_t index = 0;
  for (auto _ : state) {
    const std::string& text = texts[index];
    index = (index + 1) % texts.size();
    record.text = const_cast<char*>(text.c_str());
    benchmark::DoNotOptimize(extractor(&context));
    for (const TRecord* r = &record; r; r = r->next) keys += r->key ? 1 : 0;
    freeKeys(record);
  }
  record.text = nullptr;
  state.counters["keys/s"] = benchmark::Counter(static_cast<double>(keys), benchmark::Counter::kIsRate);
  state.SetItemsProcessed(state.iterations());  // records per second
}

}  // namespace

BENCHMARK_CAPTURE(runExtractor, exKeyFirstLine, "exKeyFirstLine");
BENCHMARK_CAPTURE(runExtractor, exKeyFirstLineClean, "exKeyFirstLineClean");
BENCHMARK_CAPTURE(runExtractor, exKeyFirstWord, "exKeyFirstWord");
BENCHMARK_CAPTURE(runExtractor, exKeyFirstWordClean, "exKeyFirstWordClean");
BENCHMARK_CAPTURE(runExtractor, exKeyFirstCapitalizedWords, "exKeyFirstCapitalizedWords");
BENCHMARK_CAPTURE(runExtractor, exMultikeyAllWordsClean, "exMultikeyAllWordsClean");
BENCHMARK_CAPTURE(runExtractor, exMultikeyAllWordsClean_old, "exMultikeyAllWordsClean_old");

BENCHMARK_MAIN();
