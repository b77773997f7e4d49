// readsource: reads every record of one source file through readNext of libSorvane.so, loaded
// by module name as the task processor loads it, and prints the record count and the bytes
// of record text. It is the "readNext alone" command that bench/compare.sh times with
// hyperfine beside the awk paragraph split on the same articles.
//
//   readsource FILE [RECORD_TYPE] [MAPPED|FILESTREAM]
//
// The module writes "errors.log" at unload, so the program works in a temporary directory.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

#include "HostInterface.h"
#include "Platform.h"

namespace {

// The reader exports that the driver calls.
struct ReaderModule {
  platform::LibraryHandle handle = nullptr;
  TSorvaneOpen open = nullptr;
  TSorvaneClose close = nullptr;
  TSorvaneReadNext readNext = nullptr;
};

bool loadModule(ReaderModule& module) {
  const std::string library = std::string(VORN_BUILD_DIR) + "/lib/libSorvane.so";
  module.handle = platform::loadLibrary(library.c_str(), nullptr);
  if (!module.handle) return false;
  module.open = reinterpret_cast<TSorvaneOpen>(platform::findSymbol(module.handle, "open"));
  module.close = reinterpret_cast<TSorvaneClose>(platform::findSymbol(module.handle, "close"));
  module.readNext =
      reinterpret_cast<TSorvaneReadNext>(platform::findSymbol(module.handle, "readNext"));
  return module.open && module.close && module.readNext;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc > 4) {
    std::fprintf(stderr, "usage: readsource FILE [RECORD_TYPE] [MAPPED|FILESTREAM]\n");
    return 2;
  }
  std::error_code error;
  const std::string source = std::filesystem::absolute(argv[1], error).string();
  const char* recordType = argc > 2 ? argv[2] : "RECORD_PARAGRAPH_NON_INDENT";
  const char* readerType = argc > 3 ? argv[3] : "MAPPED";

  char pattern[] = "/tmp/readsource-XXXXXX";
  const char* dir = mkdtemp(pattern);
  if (!dir) return 1;
  const std::filesystem::path previous = std::filesystem::current_path();
  std::filesystem::current_path(dir);

  int status = 0;
  ReaderModule module;
  if (!loadModule(module)) {
    std::fprintf(stderr, "readsource: cannot load libSorvane.so from %s/lib\n", VORN_BUILD_DIR);
    status = 1;
  } else {
    TParamList params;
    params.setStr("SourceFile", source.c_str());
    params.setStr("RecordType", recordType);
    params.setStr("ReaderType", readerType);
    TRecord record{};
    TTaskContext context{0, &record};
    uint64_t records = 0;
    uint64_t textBytes = 0;
    if (module.open(&params) <= 0) {
      std::fprintf(stderr, "readsource: cannot open %s\n", source.c_str());
      status = 1;
    } else {
      while (module.readNext(&context) == vorn::kRecordRead) {
        ++records;
        textBytes += static_cast<uint32_t>(record.textLength);
        vorn::freeText(record.text);
        record.text = nullptr;
      }
      module.close();
      std::printf("%llu records, %llu bytes of text\n", static_cast<unsigned long long>(records),
                  static_cast<unsigned long long>(textBytes));
    }
  }
  if (module.handle) platform::freeLibrary(module.handle);
  std::filesystem::current_path(previous);
  std::filesystem::remove_all(dir);
  return status;
}
