#include "TRecordText.h"

#include <cstring>
#include <new>
#include <utility>

#include "HostInterface.h"

namespace {
// The largest length a text can have: a signed 32-bit count, and the host text needs a NUL.
constexpr int64_t kMaxLength = INT32_MAX - 1;
// Room for scratch bytes beyond the largest text.
constexpr int64_t kBlock = 16;
}  // namespace

TRecordText::~TRecordText() { delete[] chars; }

void TRecordText::swap(TRecordText& other) noexcept {
  std::swap(chars, other.chars);
  std::swap(origin, other.origin);
  std::swap(len, other.len);
  std::swap(capacity, other.capacity);
  std::swap(failedLength, other.failedLength);
}

void TRecordText::releaseStorage() {
  delete[] chars;
  chars = nullptr;
  capacity = 0;
  clear();
}

bool TRecordText::reserve(int64_t needed) {
  needed += origin;
  if (needed <= capacity) return true;
  int64_t grown = capacity > 0 ? capacity : 256;
  while (grown < needed) grown *= 2;
  if (grown > origin + kMaxLength + kBlock) grown = origin + kMaxLength + kBlock;
  char* storage = new (std::nothrow) char[static_cast<size_t>(grown)];
  // Doubling asks for up to twice what is needed; what is needed may still be had.
  if (!storage && grown > needed) {
    grown = needed;
    storage = new (std::nothrow) char[static_cast<size_t>(grown)];
  }
  if (!storage) return false;
  if (origin + len > 0) std::memcpy(storage, chars, static_cast<size_t>(origin + len));
  delete[] chars;
  chars = storage;
  capacity = grown;
  return true;
}

char* TRecordText::extendGrowing(int32_t count, int32_t slack) {
  if (count < 0 || slack < 0 || slack > kBlock || count > kMaxLength - len) return nullptr;
  // Once the storage could not grow, the rest of the text only counts towards its length.
  if (failedLength != 0) {
    failedLength += count;
    return nullptr;
  }
  if (!reserve(static_cast<int64_t>(len) + count + slack)) {
    failedLength = static_cast<int64_t>(len) + count;
    return nullptr;
  }
  char* room = chars + origin + len;
  len += count;
  return room;
}

char* TRecordText::roomGrowing(int32_t count) {
  if (count < 0 || count > kRoomLimit || failedLength != 0 ||
      static_cast<int64_t>(len) + count > kMaxLength)
    return nullptr;
  return reserve(static_cast<int64_t>(len) + count + kRoomSlack) ? chars + origin + len : nullptr;
}

void TRecordText::append(const char* text, int32_t count) {
  if (!text) return;
  char* room = extend(count);
  if (room && count > 0) std::memcpy(room, text, static_cast<size_t>(count));
}

char* TRecordText::releaseAsText(int64_t at, int32_t count) {
  if (!chars || at < 0 || count <= 0 || at + count >= capacity) return nullptr;
  if (at > 0) std::memmove(chars, chars + at, static_cast<size_t>(count));
  chars[count] = '\0';
  char* text = chars;
  chars = nullptr;
  capacity = 0;
  clear();
  return text;
}

char* TRecordText::duplicate() const {
  if (len == 0) return nullptr;
  char* text = new (std::nothrow) char[static_cast<size_t>(len) + 1];
  if (!text) return nullptr;
  std::memcpy(text, chars + origin, static_cast<size_t>(len));
  text[len] = '\0';
  return text;
}
