// The script loader over arbitrary bytes: parsing and the whole check of a script. Beside the
// script lie a readable source and language file, so that inputs reach the checks behind the
// file tests as well. A script that passes has what the task processor relies on: at least
// one task, unique names, and a source, an extractor and an index for every task, and the one
// code page of its source on every index.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>

#include "FuzzSupport.h"
#include "ScriptLoader.h"

namespace {

// The files a script beside them may name: "source.txt", "russian.lng", an "out" directory.
void prepareNeighbours() {
  static bool done = false;
  if (done) return;
  done = true;
  fuzz::writeScratchFile("source.txt", "word\nan article\n\nother\nits article\n");
  std::ifstream language(VORN_SOURCE_DIR "/data/languages/russian.lng", std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(language)), std::istreambuf_iterator<char>());
  fuzz::writeScratchFile("russian.lng", text);
  std::filesystem::create_directories(fuzz::scratchDirectory() + "/out");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  prepareNeighbours();
  std::string file = fuzz::writeScratchFile(
      "script.xml", std::string_view(reinterpret_cast<const char*>(data), size));
  processor::ScriptLoader loader;
  std::optional<processor::Script> script = loader.load(file);
  if (!script) {
    if (loader.problems().empty()) fuzz::fail("a refused script without a problem line");
    for (const std::string& problem : loader.problems())
      if (problem.rfind(file + ":", 0) != 0) fuzz::fail("a problem line that does not start with FILE:");
    return 0;
  }
  if (!loader.problems().empty()) fuzz::fail("a loaded script with problems");
  if (script->tasks.empty()) fuzz::fail("a loaded script without tasks");
  std::set<std::string> names;
  for (const processor::TaskDefinition& task : script->tasks) {
    if (!names.insert(task.name).second) fuzz::fail("two tasks of one name");
    if (task.sourceFile.empty() || task.sourceFile.front() != '/') fuzz::fail("a source that is not absolute");
    if (task.extractor.empty()) fuzz::fail("a task without extractor");
    if (task.indexes.empty()) fuzz::fail("a task without index");
    if (task.encoding.empty()) fuzz::fail("a task without encoding");
    for (const processor::IndexTarget& index : task.indexes) {
      if (index.file.empty() || index.file.front() != '/') fuzz::fail("an index file that is not absolute");
      // A source has one code page: every index of the task is written from it.
      if (index.encoding != task.encoding) fuzz::fail("an index whose encoding is not its task's");
      if (index.mergeHomonyms && index.format != "stardict") fuzz::fail("merged homonyms outside StarDict");
    }
  }
  return 0;
}
