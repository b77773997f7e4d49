#include "report/ReportBatch.h"

#include <cstring>

#include "CacheEviction.h"
#include "report/SourceReport.h"

namespace processor {

namespace {

// Whether `a` and `b` hold the same bytes, eight at a time. Not the library's comparison: for
// a key of a few dozen bytes it reads through masked vector loads, which cannot take bytes
// from stores still under way and wait for them (the article and the keys were written just
// before).
bool sameBytes(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  const size_t size = a.size();
  size_t i = 0;
  for (; i + 8 <= size; i += 8) {
    uint64_t x, y;
    std::memcpy(&x, a.data() + i, 8);
    std::memcpy(&y, b.data() + i, 8);
    if (x != y) return false;
  }
  for (; i < size; ++i)
    if (a[i] != b[i]) return false;
  return true;
}

}  // namespace

void ReportBatch::clear() {
  records_.clear();
  excerpts_.clear();
  keys_.clear();
  keyBytes_.clear();
  keyFacts_.clear();
  lines_.clear();
}

void ReportBatch::addRecord(uint64_t number, int64_t position, uint64_t length, bool oneLine,
                            std::string_view article) {
  // The excerpt is compared where it stands, in the article (or, with blanks for controls, in
  // a buffer of its own); the batch's own lines are only written, never read back here.
  excerpt_ = SourceReport::excerptView(article, made_);
  excerpts_.append(excerpt_);
  records_.push_back({number, position, length, 0, static_cast<uint16_t>(excerpt_.size()), oneLine});
}

void ReportBatch::addKey(std::string_view key, const KeyFacts& facts) {
  if (sameBytes(key, excerpt_)) {
    keys_.push_back(static_cast<uint16_t>(key.size() | kKeyIsExcerpt));
  } else {
    keys_.push_back(static_cast<uint16_t>(key.size()));
    keyBytes_.append(key);
  }
  ++records_.back().keyCount;
  if (facts.cut || facts.undefinedBytes) keyFacts_.emplace_back(keys_.size() - 1, facts);
}

void ReportBatch::evictFromCache() const {
  processor::evictFromCache(excerpts_.data(), excerpts_.size());
  processor::evictFromCache(keyBytes_.data(), keyBytes_.size());
  evictElementsFromCache(records_);
  evictElementsFromCache(keys_);
  evictElementsFromCache(lines_);
}

}  // namespace processor
