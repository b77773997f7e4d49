// Helpers shared by the fuzz targets: a scratch directory of the process for the files the
// code under test reads and writes, and a reader that splits a fuzz input into choices and
// texts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace fuzz {

// A directory of this process (under $TMPDIR, default /dev/shm when it exists, so that the
// many small writes and syncs of the index writers stay in memory), created on first use and
// removed with everything in it when the process ends.
const std::string& scratchDirectory();

// Writes `data` into the scratch file `name` (replacing it) and gives its path.
std::string writeScratchFile(const std::string& name, std::string_view data);

// Removes everything inside `directory`, leaving it in place.
void emptyDirectory(const std::string& directory);

// Takes choices and texts from the front of a fuzz input; past the end every choice is 0 and
// every text empty.
class InputReader {
 public:
  InputReader(const uint8_t* data, size_t size)
      : rest_(reinterpret_cast<const char*>(data), size) {}

  uint8_t byte() {
    if (rest_.empty()) return 0;
    uint8_t b = static_cast<uint8_t>(rest_.front());
    rest_.remove_prefix(1);
    return b;
  }
  // The text up to the next `separator` (which is consumed), or all that is left.
  std::string_view textUntil(char separator) {
    size_t end = rest_.find(separator);
    std::string_view text = rest_.substr(0, end);
    rest_.remove_prefix(end == std::string_view::npos ? rest_.size() : end + 1);
    return text;
  }
  std::string_view rest() {
    std::string_view text = rest_;
    rest_ = {};
    return text;
  }
  bool empty() const { return rest_.empty(); }

 private:
  std::string_view rest_;
};

// Aborts with a message: a broken property of the code under test is a finding.
[[noreturn]] void fail(const char* what);

}  // namespace fuzz
