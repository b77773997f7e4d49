// The capital-letter layout of the real module with a symbol map that is not the identity,
// through both file readers: the look-ahead over a capital steps back over the raw byte, so
// the headword is translated exactly once.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "HostInterface.h"
#include "Platform.h"
#include "ReaderTestSupport.h"

namespace {

struct Module {
  Module() {
    handle = platform::loadLibrary((std::string(VORN_BUILD_DIR) + "/lib/libSorvane.so").c_str(),
                                   nullptr);
    if (!handle) return;
    open = reinterpret_cast<TSorvaneOpen>(platform::findSymbol(handle, "open"));
    readNext = reinterpret_cast<TSorvaneReadNext>(platform::findSymbol(handle, "readNext"));
    close = reinterpret_cast<TSorvaneClose>(platform::findSymbol(handle, "close"));
  }
  ~Module() { platform::freeLibrary(handle); }
  bool ready() const { return handle && open && readNext && close; }

  platform::LibraryHandle handle = nullptr;
  TSorvaneOpen open = nullptr;
  TSorvaneReadNext readNext = nullptr;
  TSorvaneClose close = nullptr;
};

// Reads every record of the source and gives the texts.
std::vector<std::string> readAll(Module& module, TParamList& params) {
  std::vector<std::string> texts;
  if (module.open(&params) == 0) return texts;
  TRecord record{};
  TTaskContext context{0, &record};
  while (module.readNext(&context) == vorn::kRecordRead) {
    texts.push_back(record.text ? record.text : "");
    vorn::freeText(record.text);
    record.text = nullptr;
  }
  module.close();
  return texts;
}

struct MapCase {
  const char* name;
  std::string source;
  std::vector<std::string> expected;
};

TEST(CapitalLayoutWithSymbolMap, BothReadersTranslateTheHeadwordOnce) {
  Module module;
  ASSERT_TRUE(module.ready());
  readertest::TempDir dir;
  // "Capitals" reads 'x' as 'A' and 'A' as 'B': a byte translated twice would show as 'B'.
  // It also reads the byte 0xFF, which the memory-mapped reader delivers as -1, as 'A'.
  readertest::Table map = readertest::identityTable();
  map['x'] = 'A';
  map['A'] = 'B';
  map[0xFF] = 'A';
  std::string language = dir.write("capitals.lng", readertest::tableSection("TABLE", "Capitals", map));
  const std::vector<MapCase> cases = {
      {"TranslatedOnce", "one\r\nxx two\r\ncontinued\r\nxy three\r\n",
       {"one", "AA two\ncontinued\nAy three\n"}},
      // A capital that is the last byte of the file, after a blank line, begins a record of
      // its own: looking past it must not lose it.
      {"CapitalIsTheLastByte", "xx one\n\n\xFF", {"AA one", "A\n"}},
      {"CapitalIsTheLastByteOfALine", "xx one\n\xFF", {"AA one\nA\n"}},
  };

  for (const MapCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::string source = dir.write("source.txt", c.source);
    for (const char* readerType : {"FILEMAPPING", "FILESTREAM"}) {
      SCOPED_TRACE(readerType);
      TParamList params;
      params.setStr("SourceFile", source.c_str());
      params.setStr("RecordType", "RECORD_PARAGRAPH_CAPITAL");
      params.setStr("ReaderType", readerType);
      params.setStr("LanguageFile", language.c_str());
      params.setStr("SymbolMap", "Capitals");
      EXPECT_EQ(readAll(module, params), c.expected);
    }
  }
}

}  // namespace
