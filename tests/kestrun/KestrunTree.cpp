/*
 * Builds a temporary directory with copies of the program and its libraries, and removes it with
 * the object, so the log must be read before then.
 */
#include "KestrunTree.h"

#include <cstdlib>
#include <fstream>
#include <stdexcept>

namespace fs = std::filesystem;

TKestrunTree::TKestrunTree(const std::string& fakeVariant) {
  std::string pattern = (fs::temp_directory_path() / "kestrun-test-XXXXXX").string();
  // mkdtemp replaces the X's in place, so `pattern` holds the real directory name only after this
  // call.
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  root_ = pattern;
  fs::create_directories(root_ / "bin");
  fs::create_directories(root_ / "lib");
  fs::copy_file(KESTRUN_PROGRAM, root_ / "bin" / "Kestrun");
  fs::copy_file(KESTRUN_PLATFORM_LIBRARY, root_ / "lib" / "libPlatform.so");
  if (!fakeVariant.empty()) {
    fs::copy_file(fs::path(KESTRUN_FAKE_DIR) / ("libKestrunFake_" + fakeVariant + ".so"),
                  root_ / "lib" / "libProcessor.so");
  }
}

TKestrunTree::~TKestrunTree() {
  // With an error code, remove_all reports failure without throwing a filesystem error out of the
  // destructor.
  std::error_code ignored;
  fs::remove_all(root_, ignored);
}

std::vector<std::string> TKestrunTree::logLines() const {
  std::vector<std::string> lines;
  // A missing file fails the stream, so the loop never runs and the result is empty.
  std::ifstream log(logFile());
  std::string line;
  while (std::getline(log, line)) lines.push_back(line);
  return lines;
}

int TKestrunTree::stepsTaken() const {
  int steps = 0;
  for (const std::string& line : logLines()) {
    // Searching back from position 0 matches only a prefix: "step 3" counts, "next step 3" does
    // not.
    if (line.rfind("step ", 0) == 0) ++steps;
  }
  return steps;
}
