#include "SourceLines.h"

#include <emmintrin.h>

#include <cerrno>
#include <cstring>

namespace processor {

namespace {

constexpr uint8_t kCarriageReturn = 13;
constexpr uint8_t kLineFeed = 10;
// Pages passed by more than this are given back to the system.
constexpr int64_t kReleaseStep = int64_t{8} << 20;

// Line ends in [begin, end) of a view that ends at `viewEnd`: every LF, and every CR of a run
// of CRs that no LF follows (CR LF and CR CR LF are one line end, at their LF; a lone CR is one).
// Bytes after `end` are looked at to learn how a run of CRs ends.
uint64_t countLineEnds(const uint8_t* begin, const uint8_t* end, const uint8_t* viewEnd) {
  uint64_t count = 0;
  const uint8_t* p = begin;
  const __m128i lineFeed = _mm_set1_epi8(static_cast<char>(kLineFeed));
  const __m128i carriageReturn = _mm_set1_epi8(static_cast<char>(kCarriageReturn));
  while (p < end) {
    // Sixteen bytes at a time while the byte after them is inside the view and no CR is
    // followed by another: each line end adds one to its byte's counter (a match compares as
    // -1), summed up before a counter can wrap.
    __m128i counters = _mm_setzero_si128();
    int steps = 0;
    for (; steps < 255 && end - p >= 16 && viewEnd - p >= 17; ++steps, p += 16) {
      const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
      const __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 1));
      const __m128i returns = _mm_cmpeq_epi8(bytes, carriageReturn);
      if (_mm_movemask_epi8(_mm_and_si128(returns, _mm_cmpeq_epi8(next, carriageReturn)))) break;
      const __m128i loneReturns = _mm_andnot_si128(_mm_cmpeq_epi8(next, lineFeed), returns);
      counters = _mm_sub_epi8(counters, _mm_or_si128(_mm_cmpeq_epi8(bytes, lineFeed), loneReturns));
    }
    const __m128i sums = _mm_sad_epu8(counters, _mm_setzero_si128());
    count += static_cast<uint64_t>(_mm_cvtsi128_si64(sums)) +
             static_cast<uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(sums, sums)));
    if (steps == 255 || p >= end) continue;
    // One byte, or a whole run of CRs, on its own.
    if (*p == kLineFeed) {
      ++count;
      ++p;
    } else if (*p == kCarriageReturn) {
      const uint8_t* runEnd = p;
      while (runEnd < viewEnd && *runEnd == kCarriageReturn) ++runEnd;
      const bool feedFollows = runEnd < viewEnd && *runEnd == kLineFeed;
      const uint8_t* stop = runEnd < end ? runEnd : end;
      if (!feedFollows) count += static_cast<uint64_t>(stop - p);
      p = stop;
    } else {
      ++p;
    }
  }
  return count;
}

}  // namespace

SourceLines::~SourceLines() { platform::closeFile(file_); }

bool SourceLines::open(const std::string& path, std::string& error) {
  platform::closeFile(file_);
  position_ = 0;
  lineEnds_ = 0;
  released_ = 0;
  if (!platform::openReadOnly(path.c_str(), file_)) {
    error = "cannot open '" + path + "' (" + std::strerror(errno) + ")";
    return false;
  }
  if (file_.size > 0 && !platform::mapWhole(file_)) {
    error = "cannot map '" + path + "'";
    platform::closeFile(file_);
    return false;
  }
  return true;
}

void SourceLines::advanceTo(int64_t end) {
  if (end > file_.size) end = file_.size;
  if (end <= position_ || !file_.data) return;
  lineEnds_ += countLineEnds(file_.data + position_, file_.data + end, file_.data + file_.size);
  position_ = end;
  if (position_ - released_ >= kReleaseStep) {
    const int64_t upTo = position_ - kReleaseStep / 2;
    platform::releasePages(file_, released_, upTo - released_);
    released_ = upTo;
  }
}

uint64_t SourceLines::lineAt(int64_t offset) {
  advanceTo(offset);
  return lineEnds_ + 1;
}

}  // namespace processor
