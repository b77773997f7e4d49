// The module exports exactly the names of its interface, with C linkage, and nothing of the
// libraries linked into it.
#include <cstdio>
#include <set>

#include "SorvaneHost.h"

using namespace sorvane_test;

namespace {

TEST(ExportsTest, ExactlyTheInterfaceNames) {
  const std::string command = "nm -D --defined-only --format=posix '" + SorvaneModule::libraryPath() + "'";
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::set<std::string> exported;
  char line[512];
  while (std::fgets(line, sizeof line, pipe)) {
    char name[256], type[8];
    // Every defined symbol counts, of whatever kind (code, data, read-only data, weak, unique).
    if (std::sscanf(line, "%255s %7s", name, type) == 2) exported.insert(name);
  }
  ASSERT_EQ(pclose(pipe), 0);
  const std::set<std::string> expected = {
      "open", "openReader", "close", "closeReader", "id_closeReader", "readNext", "readRecordText",
      "id_readRecordText", "getReaderType", "id_getReaderType", "setLanguageFile", "id_setLanguageFile",
      "setSymbolMap", "id_setSymbolMap", "blendSymbolMap", "id_blendSymbolMap", "detectSymbolMap",
      "getRecordPosition", "id_getRecordPosition", "isParam", "getInt", "getStr", "setInt",
      "setStr", "getParam", "setParam"};
  EXPECT_EQ(exported, expected);
}

TEST(ExportsTest, EveryExportIsFoundOnTheHandle) {
  TempWorkDir dir;
  SorvaneModule module;
  ASSERT_NE(module.handle, nullptr);
  EXPECT_EQ(module.unbound, std::vector<std::string>{});
  // The module's `open` is reached through its handle, not through the process's scope.
  EXPECT_NE(reinterpret_cast<void*>(module.open), platform::findProgramSymbol("open"));
}

}  // namespace
