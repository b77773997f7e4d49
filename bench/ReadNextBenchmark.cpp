// readNext of the source reader module, loaded by name as the task processor loads it, over a
// generated dictionary source of 64 MB: one benchmark per record layout and file reader,
// reporting bytes of source per second. Each iteration opens the source, reads every record
// (the host frees each text, as the task processor would) and closes it.
//
//   build/bench/bench_readers [--benchmark_filter=...]
//
// The module writes "errors.log" at unload, so the benchmark works in a temporary directory.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "HostInterface.h"
#include "Platform.h"

namespace {

constexpr size_t kSourceBytes = 64u << 20;

struct Module {
  platform::LibraryHandle handle = nullptr;
  TSorvaneOpen open = nullptr;
  TSorvaneClose close = nullptr;
  TSorvaneReadNext readNext = nullptr;
};

Module module;
std::string sourceFile;

// Deterministic articles: a headword line that begins with two capitals, indented definition
// lines of varying length, one blank line after each article, CR LF line ends in every other
// article. Some lines are over 255 characters.
void generateSource(const std::string& file) {
  std::ofstream out(file, std::ios::binary);
  uint32_t seed = 12345;
  auto next = [&seed]() { return seed = seed * 1103515245u + 12345u, (seed >> 16) & 0x7FFF; };
  std::string article;
  size_t written = 0;
  for (uint32_t n = 0; written < kSourceBytes; ++n) {
    const char* eol = (n & 1) ? "\r\n" : "\n";
    article.clear();
    article += static_cast<char>('A' + next() % 26);
    article += static_cast<char>('A' + next() % 26);
    for (int i = 0, len = 3 + next() % 10; i < len; ++i) article += static_cast<char>('a' + next() % 26);
    article += eol;
    for (int line = 0, lines = 1 + next() % 5; line < lines; ++line) {
      article += "  ";
      const int length = (next() % 16 == 0) ? 300 + next() % 200 : 20 + next() % 70;
      for (int i = 0; i < length; ++i) {
        const uint32_t r = next() % 8;
        article += r == 0 ? ' ' : static_cast<char>(r < 4 ? 'a' + next() % 26 : 0xE0 + next() % 32);
      }
      article += eol;
    }
    article += eol;
    out << article;
    written += article.size();
  }
}

void readAll(benchmark::State& state, const char* recordType, const char* readerType) {
  TParamList params;
  params.setStr("SourceFile", sourceFile.c_str());
  params.setStr("RecordType", recordType);
  params.setStr("ReaderType", readerType);
  TRecord record{};
  TTaskContext context{0, &record};
  int64_t records = 0;
  for (auto _ : state) {
    if (module.open(&params) <= 0) {
      state.SkipWithError("source cannot be opened");
      return;
    }
    while (module.readNext(&context) == vorn::kRecordRead) {
      vorn::freeText(record.text);
      record.text = nullptr;
      ++records;
    }
    module.close();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(std::filesystem::file_size(sourceFile)));
  state.counters["records"] = benchmark::Counter(static_cast<double>(records) / state.iterations());
}

void registerBenchmarks() {
  const char* layouts[] = {"RECORD_LINE", "RECORD_FILE", "RECORD_PARAGRAPH", "RECORD_PARAGRAPH_INDENT",
                           "RECORD_PARAGRAPH_NON_INDENT", "RECORD_PARAGRAPH_CAPITAL",
                           "RECORD_PARAGRAPH_HANGING"};
  for (const char* layout : layouts) {
    for (const char* reader : {"MAPPED", "FILESTREAM"}) {
      benchmark::RegisterBenchmark((std::string("ReadNext/") + layout + "/" + reader).c_str(),
                                   [layout, reader](benchmark::State& s) { readAll(s, layout, reader); })
          ->Unit(benchmark::kMillisecond)
          ->UseRealTime();
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  char pattern[] = "/tmp/bench-readers-XXXXXX";
  const char* dir = mkdtemp(pattern);
  if (!dir) return 1;
  const std::filesystem::path previous = std::filesystem::current_path();
  std::filesystem::current_path(dir);
  sourceFile = std::string(dir) + "/source.txt";
  generateSource(sourceFile);

  const std::string library = std::string(VORN_BUILD_DIR) + "/lib/libSorvane.so";
  module.handle = platform::loadLibrary(library.c_str(), nullptr);
  module.open = reinterpret_cast<TSorvaneOpen>(platform::findSymbol(module.handle, "open"));
  module.close = reinterpret_cast<TSorvaneClose>(platform::findSymbol(module.handle, "close"));
  module.readNext = reinterpret_cast<TSorvaneReadNext>(platform::findSymbol(module.handle, "readNext"));
  if (!module.open || !module.close || !module.readNext) {
    std::fprintf(stderr, "cannot load %s\n", library.c_str());
    return 1;
  }

  registerBenchmarks();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();

  platform::freeLibrary(module.handle);
  std::filesystem::current_path(previous);
  std::filesystem::remove_all(dir);
  return 0;
}
