// The text of the record being assembled by a record reader.
#pragma once

#include <cstdint>

// Characters appended at the end and handed out once as a new host text. The storage is kept
// from record to record and grows geometrically. As with TStrBuf, an append that would take
// the length past the largest signed 32-bit length (less one for the NUL) does nothing. When
// the storage cannot grow (no memory), the append does nothing either and the text is marked
// failed, with the length it would have had, until the next clear.
//
// The text may begin past the start of the storage (beginAt), so that the texts of several
// records lie one after the other in it: every length, position and limit is the text's own,
// counted from where it begins, and the bytes before it stay as they are.
class TRecordText {
 public:
  TRecordText() = default;
  ~TRecordText();
  TRecordText(const TRecordText&) = delete;
  TRecordText& operator=(const TRecordText&) = delete;

  int32_t length() const { return len; }
  // The characters held (not NUL-terminated), or null before the first append.
  const char* data() const { return chars ? chars + origin : nullptr; }
  // Empties the text, keeping the storage; clears the failed mark. The text begins at the
  // start of the storage again.
  void clear() {
    origin = 0;
    len = 0;
    failedLength = 0;
  }
  // Empties the text and lets it begin at byte `at` of the storage (at most where the text
  // ends now), keeping the bytes before it; clears the failed mark.
  void beginAt(int64_t at) {
    origin = at;
    len = 0;
    failedLength = 0;
  }
  // Where the text begins in the storage, and the bytes of the storage from there on.
  int64_t start() const { return origin; }
  const char* storageAt(int64_t at) const { return chars + at; }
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
    if (origin + len < capacity && len < INT32_MAX - 1 && failedLength == 0) chars[origin + len++] = c;
    else append(&c, 1);
  }
  void append(const char* text, int32_t count);
  // Room for `count` more characters at the end, which the caller fills at once: the text is
  // longer by `count` afterwards, and `slack` bytes after them may be written as scratch
  // (they are not part of the text). Null (and the text unchanged) when that would pass the
  // length limit, for a negative count, or for a slack outside 0..16.
  char* extend(int32_t count, int32_t slack = 0) {
    if (count >= 0 && slack >= 0 && origin + len + count + slack <= capacity &&
        failedLength == 0) {
      char* room = chars + origin + len;
      len += count;
      return room;
    }
    return extendGrowing(count, slack);
  }
  // Room for at least `count` more characters at the end (0..64), for the caller to write and
  // then keep with commit; the text is unchanged until then. Null when the storage cannot
  // grow (no memory), would pass the length limit, or the text is marked failed.
  char* room(int32_t count) {
    if (count >= 0 && count <= kRoomLimit && origin + len + count + kRoomSlack <= capacity &&
        failedLength == 0)
      return chars + origin + len;
    return roomGrowing(count);
  }
  // Keeps `count` characters written into room (no more than it was asked for).
  void commit(int32_t count) { len += count; }
  static constexpr int32_t kRoomLimit = 64;
  // Storage kept free beyond a room, so that a text never passes the length limit through it.
  static constexpr int32_t kRoomSlack = 16;
  // A new host text (vorn::newText) of the content, or null when the text is empty or no
  // memory can be had for it.
  char* duplicate() const;
  // Gives up the storage as a host text (allocated as vorn::newText allocates) holding the
  // `count` characters from byte `at` of the storage, moved to its start and NUL-terminated;
  // the text is empty and without storage afterwards. Null (and nothing changed) when the
  // storage has no room for the NUL or the range is outside it.
  char* releaseAsText(int64_t at, int32_t count);
  // Exchanges content and storage with `other`.
  void swap(TRecordText& other) noexcept;
  // Frees the storage; the text is empty afterwards.
  void releaseStorage();
  // Bytes of storage held.
  int64_t storageSize() const { return capacity; }

 private:
  // Makes room for `needed` characters of the text in all; false when the memory cannot be
  // had.
  bool reserve(int64_t needed);
  // extend when the storage has to grow first.
  char* extendGrowing(int32_t count, int32_t slack);
  // room when the storage has to grow first.
  char* roomGrowing(int32_t count);

  char* chars = nullptr;
  int64_t origin = 0;  // where the text begins in the storage
  int32_t len = 0;
  int64_t capacity = 0;  // characters the storage holds
  int64_t failedLength = 0;  // see lengthNotHeld
};
