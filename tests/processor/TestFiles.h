// Scratch directories and files for the task processor's tests.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace processor_test {

// A fresh directory under the system's temporary directory, removed with its content.
class TempDir {
 public:
  // mkdtemp replaces the X characters in the buffer it is given, so the pattern must be a writable
  // string of its own.
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "proc-test-XXXXXX").string();
    path_ = ::mkdtemp(pattern.data());
  }
  // Owner rights are restored first, since a directory without them could not be emptied. Errors
  // are discarded because a destructor must not throw.
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ignored);
    std::filesystem::remove_all(path_, ignored);
  }
  // Two copies would both remove the same directory.
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// Creates missing parent directories and replaces an existing file. The stream is a temporary, so
// the content is flushed and closed when the statement ends.
inline void writeFile(const std::string& path, const std::string& content) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << content;
}

inline std::string readFile(const std::string& path) {
  std::ifstream stream(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>());
}

}  // namespace processor_test
