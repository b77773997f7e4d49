/*
 * Tallies lengths in an array indexed by length and, from kCounted up, in an ordered map; walking
 * the array and then the map meets them in ascending order, which the median relies on.
 */
#include "LengthCounts.h"

#include <algorithm>
#include <new>

namespace processor {

void LengthCounts::add(uint64_t length) {
  ++total_;
  if (length >= kCounted) {
    ++longer_[length];
    return;
  }
  if (!counts_) {
    counts_.reset(static_cast<uint64_t*>(std::calloc(kCounted, sizeof(uint64_t))));
    if (!counts_) throw std::bad_alloc();
  }
  ++counts_[length];
  end_ = std::max(end_, static_cast<uint32_t>(length + 1));
}

uint64_t LengthCounts::lowerMedian() const {
  if (total_ == 0) return 0;
  // Rounded up, so that lengths 2, 3, 7, 9 give wanted = 2 and the median 3.
  const uint64_t wanted = (total_ + 1) / 2;
  uint64_t seen = 0;
  if (counts_) {
    for (uint32_t length = 0; length < end_; ++length) {
      seen += counts_[length];
      if (seen >= wanted) return length;
    }
  }
  for (const auto& [length, count] : longer_) {
    seen += count;
    if (seen >= wanted) return length;
  }
  return 0;
}

uint64_t LengthCounts::countAbove(uint64_t limit, uint64_t cap) const {
  uint64_t count = 0;
  if (counts_) {
    // A cap not above the limit yields 0: with cap 80 and limit 100, length 500 is taken as 80.
    for (uint64_t length = 0; length < end_; ++length)
      if (std::min(length, cap) > limit) count += counts_[length];
  }
  for (const auto& [length, n] : longer_)
    if (std::min(length, cap) > limit) count += n;
  return count;
}

uint64_t LengthCounts::countAtMost(uint64_t limit, uint64_t cap) const {
  // Holds because add raises total_ for both stores.
  return total_ - countAbove(limit, cap);
}

}  // namespace processor
