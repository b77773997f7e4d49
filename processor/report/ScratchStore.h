// Bytes that a task gathers during its pass and reads back at its end.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "Platform.h"
#include "writers/OutputFile.h"

namespace processor {

// The memory that the scratch stores of one task may hold between them.
class ScratchBudget {
 public:
  explicit ScratchBudget(uint64_t bytes) : left_(bytes) {}
  // Takes `bytes` of the budget; false (taking nothing) when that many are not left.
  bool take(uint64_t bytes) {
    if (bytes > left_) return false;
    left_ -= bytes;
    return true;
  }
  void give(uint64_t bytes) { left_ += bytes; }

 private:
  uint64_t left_;
};

// Bytes appended one piece after the other from one thread, then read back where they lie:
// held in memory while the shared budget allows, and moved to a scratch file (whose name the
// caller has registered for removal) as soon as it does not, so that memory stays within the
// budget whatever the number of bytes.
class ScratchStore {
 public:
  ScratchStore() = default;
  ~ScratchStore();
  ScratchStore(const ScratchStore&) = delete;
  ScratchStore& operator=(const ScratchStore&) = delete;

  void setUp(std::string path, ScratchBudget& budget) {
    path_ = std::move(path);
    budget_ = &budget;
  }
  // False with a message when the scratch file cannot be written.
  bool append(std::string_view bytes, std::string& error);
  uint64_t size() const { return size_; }
  // Ends the appending: from here `data` holds the bytes. False with a message.
  bool finish(std::string& error);
  const uint8_t* data() const { return data_; }
  // Gives the pages of [offset, offset + length) of a file back to the system (read again
  // from the page cache when touched); nothing for bytes held in memory.
  void release(uint64_t offset, uint64_t length);
  void release() { release(0, size_); }
  // Frees the memory, closes the file (which stays for the caller to remove).
  void close();

 private:
  bool spill(std::string& error);

  std::string path_;
  ScratchBudget* budget_ = nullptr;
  std::string memory_;
  uint64_t charged_ = 0;  // bytes of the budget taken for memory_
  bool spilled_ = false;
  OutputFile file_;
  platform::MappedFile map_;
  const uint8_t* data_ = nullptr;
  uint64_t size_ = 0;
};

}  // namespace processor
