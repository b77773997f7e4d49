// The text of the record being assembled by a record reader.
#pragma once

#include <cstdint>

// Characters appended at the end and handed out once as a new host text. The storage is kept
// from record to record and grows geometrically. As with TStrBuf, an append that would take
// the length past the largest signed 32-bit length (less one for the NUL) does nothing. When
// the storage cannot grow (no memory), the append does nothing either and the text is marked
// failed, with the length it would have had, until the next clear.
class TRecordText {
 public:
  TRecordText() = default;
  ~TRecordText();
  TRecordText(const TRecordText&) = delete;
  TRecordText& operator=(const TRecordText&) = delete;

  int32_t length() const { return len; }
  // The characters held (not NUL-terminated), or null before the first append.
  const char* data() const { return chars; }
  // Empties the text, keeping the storage; clears the failed mark.
  void clear() {
    len = 0;
    failedLength = 0;
  }
  // Whether an append since the last clear found no memory to grow.
  bool failed() const { return failedLength != 0; }
  // The length the text would have had, counted from its first failed append on (0 when
  // none failed).
  int64_t lengthNotHeld() const { return failedLength; }
  // Cuts the text back to its first `shorter` characters (no more than the length).
  void truncate(int32_t shorter) {
    if (shorter >= 0 && shorter < len) len = shorter;
  }
  void append(char c) {
    if (len < capacity && len < INT32_MAX - 1 && failedLength == 0) chars[len++] = c;
    else append(&c, 1);
  }
  void append(const char* text, int32_t count);
  // Room for `count` more characters at the end, which the caller fills at once: the text is
  // longer by `count` afterwards, and `slack` bytes after them may be written as scratch
  // (they are not part of the text). Null (and the text unchanged) when that would pass the
  // length limit, for a negative count, or for a slack outside 0..16.
  char* extend(int32_t count, int32_t slack = 0) {
    if (count >= 0 && slack >= 0 && static_cast<int64_t>(len) + count + slack <= capacity &&
        failedLength == 0) {
      char* room = chars + len;
      len += count;
      return room;
    }
    return extendGrowing(count, slack);
  }
  // A new host text (vorn::newText) of the content, or null when the text is empty or no
  // memory can be had for it.
  char* duplicate() const;

 private:
  // Makes room for `needed` characters in all; false when the memory cannot be had.
  bool reserve(int64_t needed);
  // extend when the storage has to grow first.
  char* extendGrowing(int32_t count, int32_t slack);

  char* chars = nullptr;
  int32_t len = 0;
  int64_t capacity = 0;  // characters the storage holds
  int64_t failedLength = 0;  // see lengthNotHeld
};
