// A growable run of bytes that is written in place.
#pragma once

#include <cstddef>
#include <cstring>
#include <memory>
#include <string_view>

namespace processor {

// Bytes appended at the end, in storage that is kept when cleared and grows geometrically.
// Unlike a std::string, room asked for ahead of writing is not filled first, so a producer
// that knows only a bound of its output (a conversion) writes straight into it and then
// keeps what it wrote.
class ByteBuffer {
 public:
  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  const char* data() const { return bytes_.get(); }
  void clear() { size_ = 0; }
  // Empties the buffer and frees its storage when that holds more than `most` bytes (it grew
  // for something unusually large), so that a reused buffer keeps only its usual size.
  void clearKeeping(size_t most) {
    size_ = 0;
    if (capacity_ > most) {
      bytes_.reset();
      capacity_ = 0;
    }
  }
  operator std::string_view() const { return std::string_view(bytes_.get(), size_); }

  void append(std::string_view text) {
    std::memcpy(room(text.size()), text.data(), text.size());
    size_ += text.size();
  }
  // Room for at least `bytes` more bytes at the end, valid until the next call that changes
  // the buffer; what is written there becomes part of the buffer with commit.
  char* room(size_t bytes) {
    if (capacity_ - size_ < bytes) grow(size_ + bytes);
    return bytes_.get() + size_;
  }
  // Keeps `bytes` bytes written into room.
  void commit(size_t bytes) { size_ += bytes; }

 private:
  void grow(size_t needed) {
    size_t capacity = capacity_ ? capacity_ * 2 : 4096;
    while (capacity < needed) capacity *= 2;
    std::unique_ptr<char[]> grown(new char[capacity]);
    if (size_) std::memcpy(grown.get(), bytes_.get(), size_);
    bytes_ = std::move(grown);
    capacity_ = capacity;
  }

  std::unique_ptr<char[]> bytes_;
  size_t size_ = 0;
  size_t capacity_ = 0;
};

}  // namespace processor
