#include "TStrBuf.h"

#include <cstring>

#include "HostInterface.h"

TStrBuf::TStrBuf(const char* text) {
  if (text && *text) append(text);
}

TStrBuf::~TStrBuf() { delete[] chars_; }

void TStrBuf::reserve(int32_t needed) {
  if (chars_ && needed <= capacity_) return;
  int32_t capacity = capacity_ > 0 ? capacity_ : 15;
  while (capacity < needed) capacity = capacity < (1 << 29) ? capacity * 2 : needed;
  char* grown = new char[static_cast<size_t>(capacity) + 1];
  if (chars_) std::memcpy(grown, chars_, static_cast<size_t>(len_) + 1);
  else grown[0] = '\0';
  delete[] chars_;
  chars_ = grown;
  capacity_ = capacity;
}

void TStrBuf::append(const char* text, int32_t count) {
  if (!text || count < 0) return;
  reserve(len_ + count);
  std::memcpy(chars_ + len_, text, static_cast<size_t>(count));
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
