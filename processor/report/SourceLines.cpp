#include "SourceLines.h"

#include <emmintrin.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace processor {

namespace {

constexpr uint8_t kCarriageReturn = 13;
constexpr uint8_t kLineFeed = 10;
// Pages passed by more than this are given back to the system.
constexpr int64_t kReleaseStep = int64_t{8} << 20;

constexpr int64_t kChunk = 64;
// How far ahead of the chunk being looked at its lines are asked for: the file is read far
// behind the source reader, from memory, and the processor's own prefetcher stops at the
// end of every page. Asking past the end of the mapping is harmless.
constexpr int64_t kPrefetchAhead = 16 * kChunk;
// Bytes looked at chunk by chunk after whole chunks could not be counted by their LFs alone.
constexpr int64_t kCountAgainAfter = int64_t{64} << 10;

// The bits set in `mask`, in a few instructions: the processor's own instruction is not
// among those every x86-64 has, and without it the compiler calls a library function.
inline uint64_t bitsSet(uint64_t mask) {
  mask -= (mask >> 1) & 0x5555555555555555u;
  mask = (mask & 0x3333333333333333u) + ((mask >> 2) & 0x3333333333333333u);
  mask = (mask + (mask >> 4)) & 0x0F0F0F0F0F0F0F0Fu;
  return (mask * 0x0101010101010101u) >> 56;
}

// The line ends among the `length` (at most 64) bytes at `chunk`, one bit a byte (bit i for
// chunk[i]): every LF, and every CR of a run of CRs that no LF follows (CR LF and CR CR LF
// are one line end, at their LF; a lone CR is one). Bytes up to `viewEnd` are looked at to
// learn how a run of CRs ends.
uint64_t lineEndMask(const uint8_t* chunk, int64_t length, const uint8_t* viewEnd) {
  if (length == kChunk && viewEnd - chunk > kChunk) {
    // Sixteen bytes at a time, each beside the byte after it.
    const __m128i lineFeed = _mm_set1_epi8(static_cast<char>(kLineFeed));
    const __m128i carriageReturn = _mm_set1_epi8(static_cast<char>(kCarriageReturn));
    uint64_t feeds = 0, returns = 0;
    for (int step = 0; step < 4; ++step) {
      const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(chunk + 16 * step));
      const int shift = 16 * step;
      feeds |= uint64_t{static_cast<uint16_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, lineFeed)))} << shift;
      returns |= uint64_t{static_cast<uint16_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, carriageReturn)))} << shift;
    }
    if (returns == 0) return feeds;  // the common case: no CR at all
    // The bytes after each: a CR ends a line unless an LF follows it, when no CR follows one.
    // (Bit 63 of the shifted masks is the byte after the chunk.)
    const uint64_t feedNext = (feeds >> 1) | (uint64_t{chunk[kChunk] == kLineFeed} << 63);
    const uint64_t returnNext = (returns >> 1) | (uint64_t{chunk[kChunk] == kCarriageReturn} << 63);
    if ((returns & returnNext) == 0) return feeds | (returns & ~feedNext);
  }
  // A run of CRs, or the end of the view: byte by byte.
  uint64_t mask = 0;
  for (int64_t i = 0; i < length; ++i) {
    if (chunk[i] == kLineFeed) {
      mask |= uint64_t{1} << i;
    } else if (chunk[i] == kCarriageReturn) {
      const uint8_t* runEnd = chunk + i;
      while (runEnd < viewEnd && *runEnd == kCarriageReturn) ++runEnd;
      const bool feedFollows = runEnd < viewEnd && *runEnd == kLineFeed;
      const int64_t stop = std::min<int64_t>(runEnd - chunk, length);
      for (; i < stop; ++i)
        if (!feedFollows) mask |= uint64_t{1} << i;
      --i;
    }
  }
  return mask;
}

// The line ends of the `chunks` whole chunks at `bytes` when every CR among them is followed
// by an LF (plain LF and CR LF line ends): then their line ends are their LFs, counted sixteen
// bytes at a time in byte lanes and summed every 63 chunks, before a lane could pass 255. False
// when a CR is not (a lone CR or a run of CRs). The byte after the chunks is read.
bool countFeeds(const uint8_t* bytes, int64_t chunks, uint64_t& count) {
  const __m128i lineFeed = _mm_set1_epi8(static_cast<char>(kLineFeed));
  const __m128i carriageReturn = _mm_set1_epi8(static_cast<char>(kCarriageReturn));
  const __m128i zero = _mm_setzero_si128();
  __m128i total = zero;
  while (chunks > 0) {
    const int64_t run = std::min<int64_t>(chunks, 63);
    __m128i feeds = zero, loneReturns = zero;
    for (int64_t c = 0; c < run; ++c, bytes += kChunk) {
      _mm_prefetch(reinterpret_cast<const char*>(bytes) + kPrefetchAhead, _MM_HINT_T0);
      for (int step = 0; step < 4; ++step) {
        const uint8_t* at = bytes + 16 * step;
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
        const __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + 1));
        feeds = _mm_sub_epi8(feeds, _mm_cmpeq_epi8(v, lineFeed));
        loneReturns = _mm_or_si128(loneReturns, _mm_andnot_si128(_mm_cmpeq_epi8(next, lineFeed),
                                                                 _mm_cmpeq_epi8(v, carriageReturn)));
      }
    }
    if (_mm_movemask_epi8(loneReturns) != 0) return false;
    total = _mm_add_epi64(total, _mm_sad_epu8(feeds, zero));
    chunks -= run;
  }
  count = static_cast<uint64_t>(_mm_cvtsi128_si64(total)) +
          static_cast<uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(total, total)));
  return true;
}

}  // namespace

SourceLines::~SourceLines() { platform::closeFile(file_); }

bool SourceLines::open(const std::string& path, std::string& error) {
  platform::closeFile(file_);
  chunkStart_ = 0;
  chunkMask_ = 0;
  chunkKnown_ = false;
  lineEnds_ = 0;
  farthest_ = 0;
  released_ = 0;
  countAgainAt_ = 0;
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

uint64_t SourceLines::lineAt(int64_t offset) {
  if (offset > file_.size) offset = file_.size;
  if (offset < farthest_ || !file_.data) offset = farthest_;
  farthest_ = offset;
  const uint8_t* const data = file_.data;
  const uint8_t* const viewEnd = data + file_.size;
  while (!chunkKnown_ || offset >= chunkStart_ + kChunk) {
    if (chunkKnown_) {
      lineEnds_ += bitsSet(chunkMask_);
      chunkStart_ += kChunk;
      // The whole chunks before the one that holds the offset are only counted, when their
      // line ends are their LFs (the byte after them is read: never the end of the file).
      // Where they were not, whole chunks are looked at one by one for a while.
      int64_t between = (offset - chunkStart_) / kChunk;
      if (chunkStart_ + between * kChunk >= file_.size) --between;
      uint64_t feeds = 0;
      if (between > 0 && data && chunkStart_ >= countAgainAt_) {
        if (countFeeds(data + chunkStart_, between, feeds)) {
          lineEnds_ += feeds;
          chunkStart_ += between * kChunk;
        } else {
          countAgainAt_ = chunkStart_ + kCountAgainAfter;
        }
      }
    }
    if (data) _mm_prefetch(reinterpret_cast<const char*>(data + chunkStart_) + kPrefetchAhead, _MM_HINT_T0);
    chunkMask_ = data ? lineEndMask(data + chunkStart_, std::min(kChunk, file_.size - chunkStart_),
                                    viewEnd)
                      : 0;
    chunkKnown_ = true;
    if (chunkStart_ - released_ >= kReleaseStep) {
      const int64_t upTo = chunkStart_ - kReleaseStep / 2;
      platform::releasePages(file_, released_, upTo - released_);
      released_ = upTo;
    }
  }
  const int64_t within = offset - chunkStart_;  // 0 to 63
  const uint64_t before = within == 0 ? 0 : chunkMask_ & (~uint64_t{0} >> (kChunk - within));
  return lineEnds_ + bitsSet(before) + 1;
}

}  // namespace processor
