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

TEST(CapitalLayoutWithSymbolMap, BothReadersTranslateTheHeadwordOnce) {
  Module module;
  ASSERT_TRUE(module.ready());
  readertest::TempDir dir;
  // "Capitals" reads 'x' as 'A' and 'A' as 'B': a byte translated twice would show as 'B'.
  readertest::Table map = readertest::identityTable();
  map['x'] = 'A';
  map['A'] = 'B';
  std::string language = dir.write("capitals.lng", readertest::tableSection("TABLE", "Capitals", map));
  std::string source = dir.write("source.txt", "one\r\nxx two\r\ncontinued\r\nxy three\r\n");

  for (const char* readerType : {"FILEMAPPING", "FILESTREAM"}) {
    SCOPED_TRACE(readerType);
    TParamList params;
    params.setStr("SourceFile", source.c_str());
    params.setStr("RecordType", "RECORD_PARAGRAPH_CAPITAL");
    params.setStr("ReaderType", readerType);
    params.setStr("LanguageFile", language.c_str());
    params.setStr("SymbolMap", "Capitals");
    std::vector<std::string> texts = readAll(module, params);
    EXPECT_EQ(texts, (std::vector<std::string>{"one", "AA two\ncontinued\nAy three\n"}));
  }
}

}  // namespace
