/*
 * Keeps appended bytes in memory until the shared budget refuses more, then moves them to a file
 * while appends go on. A store is thus in memory, draining or wholly in its file, and spilled_
 * never goes back to false. While it drains, new bytes queue in waiting_, so the file receives
 * them in the order they came. Call setUp, then append, then finish before reading; ScratchReader
 * puts a sliding window over the finished bytes.
 */
#include "ScratchStore.h"

#include <cerrno>
#include <algorithm>
#include <cstring>

namespace processor {

ScratchStore::~ScratchStore() { close(); }

void ScratchStore::freeMemory() {
  // Swapping with an empty string releases the block, where clear would keep its capacity although
  // the budget gets the bytes back.
  std::string().swap(memory_);
  std::string().swap(waiting_);
  if (budget_) budget_->give(charged_);
  charged_ = 0;
  drained_ = 0;
  draining_ = false;
}

bool ScratchStore::spill(std::string& error) {
  if (!file_.open(path_, error)) return false;
  spilled_ = true;
  draining_ = true;
  drained_ = 0;
  return true;
}

bool ScratchStore::drain(size_t bytes, std::string& error) {
  const size_t left = memory_.size() - drained_;
  const size_t piece = bytes == 0 ? left : std::min(bytes, left);
  if (!file_.write(std::string_view(memory_).substr(drained_, piece), error)) return false;
  drained_ += piece;
  if (drained_ < memory_.size()) return true;
  // The waiting bytes came after everything in memory_, so they may go out only once it is written
  // completely. From then on append writes straight to the file.
  if (!file_.write(waiting_, error)) return false;
  freeMemory();
  return true;
}

bool ScratchStore::append(std::string_view bytes, std::string& error) {
  size_ += bytes.size();
  if (!spilled_) {
    // The first 100 bytes charge 4096. Growing past 4096 takes 8192 before the old 4096 are given
    // back, so 12288 must fit the budget for a moment.
    if (memory_.size() + bytes.size() > charged_) {
      // The budget is charged for the room the text grows to, and while it grows for the
      // old room as well (both are held while the bytes move), so that it bounds memory.
      const uint64_t room = std::max<uint64_t>({memory_.size() + bytes.size(), 2 * charged_, 4096});
      if (!budget_ || !budget_->take(room)) {
        if (!spill(error)) return false;
      } else {
        if (memory_.capacity() < room) memory_.reserve(std::max(room, budget_->total()));
        budget_->give(charged_);
        charged_ = room;
      }
    }
    if (!spilled_) {
      memory_.append(bytes);
      return true;
    }
  }
  if (draining_) {
    waiting_.append(bytes);
    // With 1000000 bytes held and appends of 100, each call moves 800: after 1250 calls the memory
    // is empty and 125000 bytes have waited. The least piece keeps tiny appends from dragging this
    // out.
    return drain(std::max(kLeastPiece, kDrainRate * bytes.size()), error);
  }
  return file_.write(bytes, error);
}

bool ScratchStore::finish(std::string& error) {
  if (!spilled_) return true;
  // A piece of 0 means all that is left, so the queue is written as well before the file is closed
  // and opened for reading.
  if (draining_ && !drain(0, error)) return false;
  if (!file_.close(error)) return false;
  if (!platform::openReadOnly(path_.c_str(), readBack_)) {
    error = "cannot read the scratch file '" + path_ + "' (" + std::strerror(errno) + ")";
    return false;
  }
  return true;
}

bool ScratchStore::read(uint64_t offset, size_t length, void* out, std::string& error) const {
  if (length == 0) return true;
  // Testing the offset first keeps the subtraction from wrapping below zero.
  if (offset > size_ || length > size_ - offset) {
    error = "the scratch file '" + path_ + "' ends before the bytes asked for";
    return false;
  }
  if (!spilled_) {
    std::memcpy(out, memory_.data() + offset, length);
    return true;
  }
  if (!platform::readAt(readBack_, static_cast<int64_t>(offset), out, length)) {
    error = "cannot read the scratch file '" + path_ + "' (" + std::strerror(errno) + ")";
    return false;
  }
  return true;
}

bool ScratchStore::copyTo(ReportFile& out, std::string& error) const {
  if (!spilled_) return out.write(memory_, error);
  constexpr size_t kPiece = size_t{1} << 20;
  std::string piece;
  // A store of 2.5 MiB goes out in pieces of 1, 1 and 0.5 MiB.
  for (uint64_t offset = 0; offset < size_; offset += kPiece) {
    const size_t length = static_cast<size_t>(std::min<uint64_t>(kPiece, size_ - offset));
    piece.resize(length);
    if (!read(offset, length, piece.data(), error) || !out.write(piece, error)) return false;
  }
  return true;
}

void ScratchStore::closeFile() {
  platform::closeFile(readBack_);
  std::string ignored;
  file_.close(ignored);
}

void ScratchStore::close() {
  closeFile();
  freeMemory();
}

bool ScratchReader::view(uint64_t offset, size_t length, std::string_view& out,
                         std::string& error) {
  // A range that runs over the window's end reloads it from the range's own start: with the first
  // 1048576 bytes loaded, 1000 bytes at 1048000 do not fit, and the window moves to 1048000. A
  // longer range than kWindow enlarges the window to hold it whole.
  if (offset < windowStart_ || offset + length > windowStart_ + window_.size()) {
    const uint64_t left = store_.size() > offset ? store_.size() - offset : 0;
    const size_t size = static_cast<size_t>(std::min<uint64_t>(std::max(kWindow, length), left));
    window_.resize(size);
    windowStart_ = offset;
    if (!store_.read(offset, size, window_.data(), error)) return false;
    if (size < length) {
      error = "a scratch file ends before the bytes asked for";
      return false;
    }
  }
  out = std::string_view(window_).substr(static_cast<size_t>(offset - windowStart_), length);
  return true;
}

}  // namespace processor
