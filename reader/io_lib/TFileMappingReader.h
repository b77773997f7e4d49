// The default file reader: the whole file mapped read-only, a cursor walking the view.
#pragma once

#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "Platform.h"
#include "TTextFileReader.h"

// The first CR or LF in [p, end), or end. Sixteen bytes are tested at a time for both.
inline const uint8_t* findLineEnd(const uint8_t* p, const uint8_t* end) {
#if defined(__SSE2__)
  const __m128i carriage = _mm_set1_epi8('\r');
  const __m128i feed = _mm_set1_epi8('\n');
  while (end - p >= 16) {
    const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i hits = _mm_or_si128(_mm_cmpeq_epi8(block, carriage), _mm_cmpeq_epi8(block, feed));
    const int mask = _mm_movemask_epi8(hits);
    if (mask != 0) return p + __builtin_ctz(static_cast<unsigned>(mask));
    p += 16;
  }
#endif
  while (p < end && *p != '\r' && *p != '\n') ++p;
  return p;
}

// Line ends in text mode: a run of carriage returns followed by a line feed is one line end
// (CR LF, and the CR CR LF of a file that went through two text-mode transfers); a carriage
// return not followed by one is a line end of its own. Given `p` at a CR, the LF that ends its
// run, or null when the run is not followed by one (its first CR is then a lone CR).
inline const uint8_t* lineFeedAfterCarriageReturns(const uint8_t* p, const uint8_t* end) {
  while (p < end && *p == '\r') ++p;
  return p < end && *p == '\n' ? p : nullptr;
}

// The rest of one line as it lies in a mapped file: `length` bytes from `start`, its line end
// not included; `readable` bytes from `start` (at least `length`) lie inside the view, so a
// block-wise reader may look past the line up to there. Valid while the file stays open.
struct TLineView {
  const uint8_t* start;
  int32_t length;
  int64_t readable;
};

// Every operation after open is pointer arithmetic on the view. In text mode get folds a
// line end (CR LF, CR CR LF, a lone CR) into one line feed; getLine and read drop the CRs
// before an LF and take a lone CR as a line feed; peek shows the byte as stored. Characters come back as
// signed 8-bit values (a byte above 127 is negative), as a char would.
class TFileMappingReader final : public TTextFileReader {
 public:
  TFileMappingReader() = default;
  // Does not unmap: owners call close first.
  ~TFileMappingReader() override = default;

  int32_t open(const char* fileName) override;
  void close() override;
  void rewind() override;
  int32_t isOpen() override;
  void clear() override;
  int32_t get() override;
  int32_t peek() override;
  void read(char* buffer, int32_t count) override;
  void getLine(char* buffer, int32_t limit, char delimiter) override;
  void putBack(int32_t character) override;
  int32_t lastCount() override;
  void seek(int32_t offset, int32_t origin) override;
  int32_t tell() override;
  void setMode(int32_t mode) override;
  int32_t isEof() override;
  int32_t updateState() override;

  // Direct access for the record readers, without a virtual call or a copy. takeLine and
  // skipWhitespaceInText require an open reader in text mode (isMappedText).

  // The whole file as stored (empty when closed), for a reader of all its bytes in one sweep,
  // and a range of its pages given back: touched again, they are read from the file anew.
  const uint8_t* mappedBegin() const { return viewStart; }
  const uint8_t* mappedEnd() const { return viewEnd; }
  void releaseMappedRange(int64_t offset, int64_t length) const {
    platform::releasePages(mappedFile, offset, length);
  }

  // Open and in text mode, so that the operations below apply.
  bool isMappedText() const { return opened() && mode == kTextMode; }
  // isEof without the call: true when no byte is left.
  bool atEnd() const { return cursor >= viewEnd; }
  // The next byte as stored (0..255), or -1 at the end; peek without the sign.
  int peekByte() const { return cursor < viewEnd ? *cursor : -1; }
  // The rest of the current line up to its first CR or LF (or the end of the data), and the
  // cursor past its line end: CR LF (after any number of CRs), a lone CR or LF, as getLine
  // with delimiter LF ends a line. At the end of the data an empty view, nothing consumed. lastCount then gives the
  // length of the view.
  TLineView takeLine() {
    const uint8_t* start = cursor;
    const uint8_t* lineEnd = findLineEnd(start, viewEnd);
    const uint8_t* next = lineEnd;
    if (next < viewEnd) {
      // CRs and an LF are one line end; a lone CR or LF is one as well.
      if (*next == '\r') {
        if (const uint8_t* feed = lineFeedAfterCarriageReturns(next, viewEnd)) next = feed;
      }
      ++next;
    }
    cursor = next;
    const auto length = static_cast<int32_t>(lineEnd - start);
    delivered = length;
    lineStored = length;
    if (cursor < kept || cursor - kept >= kReleaseDistance) releaseBehind();
    return {start, length, viewEnd - start};
  }
  // takeLine and the copy of the line in one pass, for a translation that leaves every byte
  // but NUL as it is: copies the rest of the current line up to its first CR or LF, at most
  // `limit` bytes of it (a multiple of 16), to `out`, each NUL as a blank, sixteen bytes at a
  // time, so that up to 15 bytes past what it stores may be written there as scratch (`out`
  // has room for `limit` bytes). Gives the number of bytes stored; `ended` tells whether the
  // line's end was reached, and the cursor is then past its line end as takeLine leaves it,
  // otherwise past the bytes stored, inside the line. lastCount then gives the length of the
  // line so far. At the end of the data nothing is stored or consumed, and `ended` is true.
  int32_t copyLinePart(char* out, int32_t limit, bool& ended) {
    const uint8_t* p = cursor;
    int32_t stored = 0;
    ended = false;
#if defined(__SSE2__)
    const __m128i carriage = _mm_set1_epi8('\r');
    const __m128i feed = _mm_set1_epi8('\n');
    const __m128i zero = _mm_setzero_si128();
    const __m128i blank = _mm_set1_epi8(' ');
    while (viewEnd - p >= 16 && stored < limit) {
      const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
      const __m128i nul = _mm_cmpeq_epi8(block, zero);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + stored),
                       _mm_or_si128(_mm_andnot_si128(nul, block), _mm_and_si128(nul, blank)));
      const __m128i hits = _mm_or_si128(_mm_cmpeq_epi8(block, carriage), _mm_cmpeq_epi8(block, feed));
      const int mask = _mm_movemask_epi8(hits);
      if (mask != 0) {
        const int at = __builtin_ctz(static_cast<unsigned>(mask));
        stored += at;
        p += at;
        ended = true;
        break;
      }
      stored += 16;
      p += 16;
    }
#endif
    if (!ended && stored < limit) {
      // Fewer than sixteen bytes are left in the view.
      while (p < viewEnd && stored < limit && *p != '\r' && *p != '\n') {
        out[stored++] = *p ? static_cast<char>(*p) : ' ';
        ++p;
      }
      ended = stored < limit || p >= viewEnd;
    }
    const bool continued = partialLine;
    if (ended && p < viewEnd) {
      // CRs and an LF are one line end; a lone CR or LF is one as well.
      if (*p == '\r') {
        if (const uint8_t* lineFeed = lineFeedAfterCarriageReturns(p, viewEnd)) p = lineFeed;
      }
      ++p;
    }
    cursor = p;
    partialLine = !ended;
    delivered = continued ? delivered + stored : stored;
    lineStored = delivered;
    if (cursor < kept || cursor - kept >= kReleaseDistance) releaseBehind();
    return stored;
  }
  // skipWhitespace with the same result, the same cursor and the same lastBlank afterwards,
  // done on the view.
  int32_t skipWhitespaceInText();

 private:
  bool opened() const { return state != 0 && cursor != nullptr; }
  // Gives back the pages far enough behind the cursor, so that one pass over a large file
  // keeps a window of it resident rather than all of it.
  void releaseBehind();
  // What stays resident behind the cursor, and the step in which the rest is given back:
  // pages are released once the cursor is this far past the part not given back yet.
  static constexpr int64_t kKeptBehind = 4 << 20;
  static constexpr int64_t kReleaseStep = 16 << 20;
  static constexpr int64_t kReleaseDistance = kKeptBehind + kReleaseStep;

  platform::MappedFile mappedFile;     // the open file and its view
  const uint8_t* viewStart = nullptr;  // first byte of the view
  const uint8_t* viewEnd = nullptr;    // one past the last byte
  const uint8_t* cursor = nullptr;     // next byte to read; null while closed
  const uint8_t* kept = nullptr;       // the view from here on has not been given back
  int32_t delivered = 0;               // characters delivered by the last get, getLine, read
  bool partialLine = false;            // copyLinePart stopped inside a line
  int32_t mode = kTextMode;
};
