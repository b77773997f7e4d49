#include "TRecordText.h"

#include <cstring>

#include "HostInterface.h"

namespace {
// The largest length a text can have: a signed 32-bit count, and the host text needs a NUL.
constexpr int64_t kMaxLength = INT32_MAX - 1;
// Room for scratch bytes beyond the largest text.
constexpr int64_t kBlock = 16;
}  // namespace

TRecordText::~TRecordText() { delete[] chars; }

void TRecordText::reserve(int64_t needed) {
  if (needed <= capacity) return;
  int64_t grown = capacity > 0 ? capacity : 256;
  while (grown < needed) grown *= 2;
  if (grown > kMaxLength + kBlock) grown = kMaxLength + kBlock;
  char* storage = new char[static_cast<size_t>(grown)];
  if (len > 0) std::memcpy(storage, chars, static_cast<size_t>(len));
  delete[] chars;
  chars = storage;
  capacity = grown;
}

char* TRecordText::extendGrowing(int32_t count, int32_t slack) {
  if (count < 0 || slack < 0 || slack > kBlock || count > kMaxLength - len) return nullptr;
  reserve(static_cast<int64_t>(len) + count + slack);
  char* room = chars + len;
  len += count;
  return room;
}

void TRecordText::append(const char* text, int32_t count) {
  if (!text) return;
  char* room = extend(count);
  if (room && count > 0) std::memcpy(room, text, static_cast<size_t>(count));
}

char* TRecordText::duplicate() const {
  if (len == 0) return nullptr;
  return vorn::newText(chars, static_cast<size_t>(len));
}
