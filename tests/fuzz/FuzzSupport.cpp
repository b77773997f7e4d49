/*
 * Gives the fuzz targets a place for their files and one way to stop. Scratch paths start with a
 * directory made on first use, whose name carries the process id so that fuzzers running side by
 * side stay apart. A failed write ends the process through fail, so no target goes on with an
 * incomplete file.
 */
#include "FuzzSupport.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace fuzz {

namespace {

// Owns the scratch directory; its destructor removes it at normal process end.
struct ScratchDirectory {
  ScratchDirectory() {
    const char* base = std::getenv("TMPDIR");
    std::string root = base && *base ? base : (std::filesystem::is_directory("/dev/shm") ? "/dev/shm" : "/tmp");
    path = root + "/vorn-fuzz-" + std::to_string(getpid());
    std::filesystem::create_directories(path);
  }
  ~ScratchDirectory() {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }
  std::string path;
};

}  // namespace

const std::string& scratchDirectory() {
  static ScratchDirectory directory;
  return directory.path;
}

std::string writeScratchFile(const std::string& name, std::string_view data) {
  std::string path = scratchDirectory() + "/" + name;
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(data.data(), static_cast<std::streamsize>(data.size()));
  // Closing flushes the buffer, so the check below also sees errors that appear only then.
  out.close();
  if (!out) fail("cannot write a scratch file");
  return path;
}

void emptyDirectory(const std::string& directory) {
  std::error_code ignored;
  for (const auto& entry : std::filesystem::directory_iterator(directory, ignored))
    std::filesystem::remove_all(entry.path(), ignored);
}

void fail(const char* what) {
  std::fprintf(stderr, "fuzz property broken: %s\n", what);
  // abort runs no static destructors, so the scratch directory stays behind.
  std::abort();
}

}  // namespace fuzz
