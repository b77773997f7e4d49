// The defined dynamic symbols of each built module, as `nm -D --defined-only` lists them,
// compared with the module's list of exports. A module that has not been built fails its case.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <ostream>
#include <set>
#include <sstream>
#include <string>

namespace fs = std::filesystem;

namespace {

struct Module {
  const char* name;  // test case name
  const char* path;  // below the build directory
  std::set<std::string> exports;  // empty for libPlatform.so, checked by namespace instead
};

const Module kModules[] = {
    {"Sorvane", "lib/libSorvane.so",
     {"open", "openReader", "close", "closeReader", "id_closeReader", "readNext", "readRecordText",
      "id_readRecordText", "getReaderType", "id_getReaderType", "setLanguageFile",
      "id_setLanguageFile", "setSymbolMap", "id_setSymbolMap", "blendSymbolMap",
      "id_blendSymbolMap", "detectSymbolMap", "getRecordPosition", "id_getRecordPosition", "isParam", "getInt", "getStr", "setInt", "setStr",
      "getParam", "setParam"}},
    {"Mirkel", "lib/libMirkel.so",
     {"init", "exKeyFirstLine", "exKeyFirstLineClean", "exKeyFirstWord", "exKeyFirstWordClean",
      "exKeyFirstCapitalizedWords", "exMultikeyAllWordsClean", "exMultikeyAllWordsClean_old",
      "prKeyReverseKey", "resetKey"}},
    {"Ostrel", "lib/libOstrel.so",
     {"getLangData", "isBlank", "isAlpha", "isLower", "toUpper", "toUpperStr", "isEmptyStr",
      "isUpper", "toLower", "toLowerStr", "invertCase", "isEmpty", "getWordCount"}},
    {"Processor", "lib/libProcessor.so",
     {"loadXML", "processTask", "processTaskDebug", "processAllTasks", "processAllTasksDebug"}},
    {"Kestrun", "bin/Kestrun", {"progress"}},
    {"Platform", "lib/libPlatform.so", {}},
};

// Symbols the static linker adds to every executable or shared object's dynamic table
// (section bounds and the C run-time's start-up objects); they are nobody's exports.
const std::set<std::string> kLinkerMade = {
    "_init", "_fini", "_edata", "_end", "__bss_start",
    "_start", "_IO_stdin_used", "__data_start", "data_start", "__dso_handle",
};

// Runs nm and gives the names of the defined dynamic symbols, or sets `error`.
std::set<std::string> definedDynamicSymbols(const fs::path& file, std::string& error) {
  std::set<std::string> names;
  std::string command = "nm -D --defined-only '" + file.string() + "' 2>&1";
  std::FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) {
    error = "cannot run nm";
    return names;
  }
  std::string output;
  char chunk[4096];
  while (size_t n = std::fread(chunk, 1, sizeof chunk, pipe)) output.append(chunk, n);
  int status = pclose(pipe);
  if (status != 0) {
    error = "nm failed: " + output;
    return names;
  }
  // Lines are "<address> <type> <name>"; the name may carry a version ("name@@VER").
  std::istringstream lines(output);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream fields(line);
    std::string address, type, name;
    if (!(fields >> address >> type >> name)) continue;
    size_t at = name.find('@');
    if (at != std::string::npos) name.resize(at);
    if (!kLinkerMade.count(name)) names.insert(name);
  }
  return names;
}

std::string joined(const std::set<std::string>& names) {
  std::string text;
  for (const std::string& name : names) text += (text.empty() ? "" : " ") + name;
  return text.empty() ? "(none)" : text;
}

// Names the module, not the bytes of the parameter, in test names and messages.
void PrintTo(const Module& module, std::ostream* out) { *out << module.name; }

class ModuleExports : public ::testing::TestWithParam<Module> {};

TEST_P(ModuleExports, DynamicSymbolTableHoldsExactlyTheExports) {
  const Module& module = GetParam();
  const fs::path file = fs::path(VORN_BUILD_DIR) / module.path;
  ASSERT_TRUE(fs::exists(file)) << "module " << module.name << " has not been built: " << file
                                << " is missing";
  std::string error;
  std::set<std::string> defined = definedDynamicSymbols(file, error);
  ASSERT_TRUE(error.empty()) << error;

  if (module.exports.empty()) {
    // The platform layer exports its own functions, all in namespace platform (mangled names
    // beginning "_ZN8platform"), and nothing of the standard library or of its helpers.
    std::set<std::string> foreign;
    for (const std::string& name : defined)
      if (name.rfind("_ZN8platform", 0) != 0) foreign.insert(name);
    EXPECT_TRUE(foreign.empty()) << module.name << " exports names outside namespace platform: "
                                 << joined(foreign);
    EXPECT_FALSE(defined.empty()) << module.name << " exports nothing";
    return;
  }

  std::set<std::string> unexpected, missing;
  for (const std::string& name : defined)
    if (!module.exports.count(name)) unexpected.insert(name);
  for (const std::string& name : module.exports)
    if (!defined.count(name)) missing.insert(name);
  EXPECT_TRUE(unexpected.empty()) << module.name << " exports more than its list: "
                                  << joined(unexpected);
  EXPECT_TRUE(missing.empty()) << module.name << " lacks exports: " << joined(missing);
}

INSTANTIATE_TEST_SUITE_P(AllModules, ModuleExports, ::testing::ValuesIn(kModules),
                         [](const ::testing::TestParamInfo<Module>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
