// What the source report needs of a run of records, packed where the records are converted.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "RecordKeys.h"

namespace processor {

// The facts of consecutive records that the source report takes in: for each record where it
// begins, its length, whether it is one line, its excerpt and its keys with what became of
// them. It is filled by the thread that converts the records, as it converts each, while its
// bytes are in that thread's cache, and read by the report's threads front to back: a few small arrays that
// are read in order, instead of the articles and keys scattered through the indexing batch,
// whose lines another processor wrote. The buffers are kept when cleared, so that a batch
// reused allocates nothing once they have grown.
class ReportBatch {
 public:
  struct Record {
    uint64_t number;          // from 1, as in the indexes
    int64_t position;         // byte offset where it begins in the file read; -1 unknown
    uint64_t length;          // bytes of its text as the source reader gave it
    uint32_t keyCount;        // its keys in keys()
    uint16_t excerptLength;   // bytes of its excerpt in excerpts()
    bool oneLine;             // its text holds a single line
  };
  // A key: its length, and whether it is the record's excerpt itself (then its bytes are not
  // in keyBytes(), as with keys taken from the first line), in the top bit.
  static constexpr uint16_t kKeyIsExcerpt = 0x8000;
  static_assert(kMaxKeyBytes < kKeyIsExcerpt, "a normalised key's length fits beside the flag");

  void clear();
  // Adds record `number` with its UTF-8 `article` (of which only the first line is looked
  // at); its keys as indexed follow with addKey. The article must stay as it is until the
  // next record is added.
  void addRecord(uint64_t number, int64_t position, uint64_t length, bool oneLine,
                 std::string_view article);
  // Adds a key of the record added last, with what became of it.
  void addKey(std::string_view key, const KeyFacts& facts);
  size_t size() const { return records_.size(); }
  bool empty() const { return records_.empty(); }
  // Drops the batch's lines from this processor's caches, before it goes back to be filled
  // again on another thread (see CacheEviction.h).
  void evictFromCache() const;

  // Read side, front to back: the records; their excerpts one after the other; their keys one
  // after the other, with the bytes of those that are not the excerpt one after the other;
  // the facts of the keys that have any (cut, undefined bytes) by their index in keys().
  const std::vector<Record>& records() const { return records_; }
  std::string_view excerpts() const { return excerpts_; }
  const std::vector<uint16_t>& keys() const { return keys_; }
  std::string_view keyBytes() const { return keyBytes_; }
  const std::vector<std::pair<size_t, KeyFacts>>& keyFacts() const { return keyFacts_; }
  // The line each record begins on, beside records(): set by the report's first half, read
  // by its second.
  std::vector<uint64_t>& lines() { return lines_; }
  const std::vector<uint64_t>& lines() const { return lines_; }

 private:
  std::vector<Record> records_;
  std::string excerpts_;
  std::vector<uint16_t> keys_;
  std::string keyBytes_;
  std::vector<std::pair<size_t, KeyFacts>> keyFacts_;
  std::vector<uint64_t> lines_;
  std::string made_;              // the excerpt of the record added last, when made
  std::string_view excerpt_;      // the excerpt of the record added last
};

}  // namespace processor
