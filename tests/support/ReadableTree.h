// Tests that drop root privileges run programs as "nobody", who may not be able to reach a
// build tree that lies below a private directory. This keeps, for the life of the test
// program, a copy of the build's modules under /tmp that every user can read, with the
// programs and data files such a test needs beside them.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace vorntest {

// tree/bin holds programs, tree/lib every module of the build (programs find them there as
// they find build/lib from build/bin), tree/share data files. Removed when the test program ends.
class ReadableTree {
 public:
  static ReadableTree& instance() {
    static ReadableTree tree;
    return tree;
  }
  // The copy of a program in tree/bin.
  std::string program(const std::string& path) { return copy(path, "bin", 0755); }
  // The copy of a data file in tree/share.
  std::string file(const std::string& path) { return copy(path, "share", 0644); }

 private:
  ReadableTree() {
    char pattern[] = "/tmp/kestrun-readable-XXXXXX";
    if (!mkdtemp(pattern)) std::abort();
    root_ = pattern;
    for (const char* folder : {"", "/bin", "/lib", "/share"}) {
      std::filesystem::create_directories(root_ + folder);
      chmod((root_ + folder).c_str(), 0755);
    }
    for (const auto& entry : std::filesystem::directory_iterator(std::string(VORN_BUILD_DIR) + "/lib"))
      if (entry.is_regular_file() && entry.path().filename().string().find(".so") != std::string::npos)
        copy(entry.path().string(), "lib", 0755);
  }
  ~ReadableTree() {
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }
  std::string copy(const std::string& path, const char* folder, mode_t mode) {
    std::string target = root_ + "/" + folder + "/" + std::filesystem::path(path).filename().string();
    // Copied beside the target and renamed over it: a program copied before may still be
    // running, and its file cannot be opened for writing then ("Text file busy").
    const std::string part = target + ".part";
    std::filesystem::copy_file(path, part, std::filesystem::copy_options::overwrite_existing);
    chmod(part.c_str(), mode);
    std::filesystem::rename(part, target);
    return target;
  }
  std::string root_;
};

}  // namespace vorntest
