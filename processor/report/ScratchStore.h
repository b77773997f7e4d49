// Bytes that a task gathers during its pass and reads back at its end.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

#include "Platform.h"
#include "report/ReportFile.h"
#include "writers/OutputFile.h"

namespace processor {

// The memory that the scratch stores of one task may hold between them (stores filled from
// several threads may share it).
class ScratchBudget {
 public:
  explicit ScratchBudget(uint64_t bytes) : total_(bytes), left_(bytes) {}
  uint64_t total() const { return total_; }
  // Takes `bytes` of the budget; false (taking nothing) when that many are not left.
  bool take(uint64_t bytes) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (bytes > left_) return false;
    left_ -= bytes;
    return true;
  }
  void give(uint64_t bytes) {
    std::lock_guard<std::mutex> lock(mutex_);
    left_ += bytes;
  }

 private:
  const uint64_t total_;
  std::mutex mutex_;
  uint64_t left_;
};

// Bytes appended one piece after the other from one thread, then read back: held in memory
// while the shared budget allows, and moved to a scratch file (whose name the caller has
// registered for removal) as soon as it does not, so that memory stays within the budget
// whatever the number of bytes. The memory is taken once, as room for the whole budget,
// whose pages are touched only as the bytes come: the bytes are never copied to a larger
// block as they grow. The bytes held go to the file a piece with each append, kDrainRate
// times as many as the append brings (which wait behind them, at most 1/kDrainRate of the
// bytes held), rather than all at once: the thread appending never stops for long. A file
// is read back with plain reads into the caller's buffers, never mapped, so that reading it
// adds nothing to the process's resident memory.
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
  // Ends the appending: from here the bytes can be read. False with a message.
  bool finish(std::string& error);
  // Copies [offset, offset + length) into `out` (safe from several threads at once). False
  // with a message.
  bool read(uint64_t offset, size_t length, void* out, std::string& error) const;
  // Writes all the bytes to `out`, a fixed piece at a time. False with a message.
  bool copyTo(ReportFile& out, std::string& error) const;
  // Closes the file (which stays for the caller to remove); the memory stays until close.
  void closeFile();
  // Frees the memory, closes the file (which stays for the caller to remove).
  void close();

 private:
  // Starts moving the bytes held to the file.
  bool spill(std::string& error);
  // Writes the next piece of the bytes held, `bytes` of them (all when 0); once all are
  // written, those that waited, and frees the memory.
  bool drain(size_t bytes, std::string& error);
  void freeMemory();

  static constexpr size_t kDrainRate = 8;
  static constexpr size_t kLeastPiece = 256;

  std::string path_;
  ScratchBudget* budget_ = nullptr;
  std::string memory_;
  uint64_t charged_ = 0;  // bytes of the budget taken for memory_
  bool spilled_ = false;
  size_t drained_ = 0;     // bytes of memory_ written to the file so far
  bool draining_ = false;  // memory_ is being written to the file
  std::string waiting_;    // the bytes appended meanwhile
  OutputFile file_;
  platform::MappedFile readBack_;  // the file opened for reading (never mapped)
  uint64_t size_ = 0;
};

// Reads a finished store front to back through a window of fixed size: views of byte ranges
// whose offsets never go back, so that a scan of any length holds one window in memory.
class ScratchReader {
 public:
  explicit ScratchReader(const ScratchStore& store) : store_(store) {}
  // The bytes [offset, offset + length), valid until the next call; `offset` must not be
  // below that of the call before. False with a message.
  bool view(uint64_t offset, size_t length, std::string_view& out, std::string& error);

 private:
  static constexpr size_t kWindow = size_t{1} << 20;
  const ScratchStore& store_;
  std::string window_;
  uint64_t windowStart_ = 0;
};

}  // namespace processor
