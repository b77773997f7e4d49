// TStrBuf: the growable character string of the common library.
#include "TStrBuf.h"

#include <cstdint>
#include <cstring>

#include "HostInterface.h"

TStrBuf::TStrBuf(const char* text) {
  if (text && *text) append(text);
}

TStrBuf::~TStrBuf() { delete[] chars_; }

namespace {
// The largest length a buffer can hold: len is a signed 32-bit count and the NUL needs room.
constexpr int32_t kMaxLength = INT32_MAX - 1;
}  // namespace

// Makes room for `needed` characters and the NUL. The capacity at least doubles on each
// growth (until the limit), so the copies over any sequence of appends total O(final length).
void TStrBuf::reserve(int32_t needed) {
  if (chars_ && needed <= capacity_) return;
  int64_t capacity = capacity_ > 0 ? capacity_ : 15;
  while (capacity < needed) capacity *= 2;
  if (capacity > kMaxLength) capacity = kMaxLength;
  char* grown = new char[static_cast<size_t>(capacity) + 1];
  if (chars_) std::memcpy(grown, chars_, static_cast<size_t>(len_) + 1);
  else grown[0] = '\0';
  delete[] chars_;
  chars_ = grown;
  capacity_ = static_cast<int32_t>(capacity);
}

bool TStrBuf::isInside(const char* text) const {
  auto address = reinterpret_cast<uintptr_t>(text);
  auto start = reinterpret_cast<uintptr_t>(chars_);
  return chars_ && address >= start && address <= start + static_cast<uintptr_t>(capacity_);
}

void TStrBuf::append(const char* text, int32_t count) {
  if (!text || count < 0) return;
  if (count > kMaxLength - len_) return;  // would exceed what a 32-bit length can hold
  // The text may lie inside this buffer (appending part of itself): find it again after the
  // storage has moved.
  const bool own = isInside(text);
  const uintptr_t offset = own ? reinterpret_cast<uintptr_t>(text) -
                                     reinterpret_cast<uintptr_t>(chars_)
                               : 0;
  reserve(len_ + count);
  const char* source = own ? chars_ + offset : text;
  std::memmove(chars_ + len_, source, static_cast<size_t>(count));
  len_ += count;
  chars_[len_] = '\0';
}

void TStrBuf::append(const char* text) {
  if (!text) return;
  append(text, static_cast<int32_t>(std::strlen(text)));
}

void TStrBuf::append(char c) { append(&c, 1); }

void TStrBuf::assign(const char* text) {
  if (!text) {
    delete[] chars_;
    chars_ = nullptr;
    len_ = capacity_ = 0;
    return;
  }
  if (isInside(text)) {
    // A part of the buffer's own text: move it to the front.
    const size_t length = std::strlen(text);
    std::memmove(chars_, text, length + 1);
    len_ = static_cast<int32_t>(length);
    return;
  }
  len_ = 0;
  if (chars_) chars_[0] = '\0';
  append(text);
}

void TStrBuf::clear() {
  len_ = 0;
  if (chars_) chars_[0] = '\0';
}

char* TStrBuf::duplicate() const {
  if (len_ == 0) return nullptr;
  return vorn::newText(chars_, static_cast<size_t>(len_));
}
