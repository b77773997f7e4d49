// A growable character string, used to join the lines of a record and the words of a key.
#pragma once

#include <cstdint>

// Holds `length()` characters and a terminating NUL. Storage grows geometrically, so appending
// n bytes in total costs O(n). Texts taken out with duplicate() follow the host memory rule
// (freed with vorn::freeText) and may cross module boundaries.
class TStrBuf {
 public:
  // Empty for null and ""; otherwise a copy of the text.
  explicit TStrBuf(const char* text = nullptr);
  ~TStrBuf();
  TStrBuf(const TStrBuf&) = delete;
  TStrBuf& operator=(const TStrBuf&) = delete;

  int32_t length() const { return len_; }
  // Appends a NUL-terminated text; null does nothing. The text may be part of this buffer.
  void append(const char* text);
  // Appends `count` characters of `text` (which need not be terminated); null or a negative
  // count does nothing, and so does an append past the 32-bit length limit.
  void append(const char* text, int32_t count);
  // Appends one character.
  void append(char c);
  // Replaces the content; null leaves the buffer empty with no text, "" an empty text.
  void assign(const char* text);
  // Empties the buffer but keeps its storage for reuse (text() then gives "").
  void clear();
  // The held characters, NUL-terminated, or null when nothing was ever stored.
  const char* text() const { return chars_; }
  char* text() { return chars_; }
  // A new copy of the content (vorn::newText), or null when length() is 0.
  char* duplicate() const;

 private:
  void reserve(int32_t needed);
  // True when `text` points into this buffer's storage.
  bool isInside(const char* text) const;
  int32_t len_ = 0;
  int32_t capacity_ = 0;  // characters the storage holds besides the NUL
  char* chars_ = nullptr;
};
