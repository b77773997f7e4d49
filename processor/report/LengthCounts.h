// How many records have each length, so that the length sections know their counts without
// reading the records back.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <map>
#include <memory>

namespace processor {

// Counts lengths: those below kCounted in a table whose zeroed pages the system hands out
// only as lengths fall in them (most sources touch a few), the longer ones in a map.
class LengthCounts {
 public:
  static constexpr uint32_t kCounted = 1 << 16;

  void add(uint64_t length);
  uint64_t total() const { return total_; }
  // The lower median of the lengths counted; 0 when there are none.
  uint64_t lowerMedian() const;
  // How many lengths, each taken at most `cap`, are above `limit`.
  uint64_t countAbove(uint64_t limit, uint64_t cap) const;
  // How many lengths, each taken at most `cap`, are at most `limit`.
  uint64_t countAtMost(uint64_t limit, uint64_t cap) const;

 private:
  struct Free {
    void operator()(uint64_t* counts) const { std::free(counts); }
  };
  std::unique_ptr<uint64_t[], Free> counts_;  // kCounted, taken at the first length
  uint32_t end_ = 0;  // past the longest length in counts_
  std::map<uint64_t, uint64_t> longer_;
  uint64_t total_ = 0;
};

}  // namespace processor
