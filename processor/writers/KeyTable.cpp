#include "KeyTable.h"

#include <algorithm>
#include <cstring>

namespace processor {

int compareBytes(std::string_view a, std::string_view b) {
  size_t common = std::min(a.size(), b.size());
  int c = common == 0 ? 0 : std::memcmp(a.data(), b.data(), common);
  if (c != 0) return c < 0 ? -1 : 1;
  if (a.size() == b.size()) return 0;
  return a.size() < b.size() ? -1 : 1;
}

void KeyTable::add(std::string_view key, uint64_t record) { add(key, {}, record); }

void KeyTable::add(std::string_view key, std::string_view sortForm, uint64_t record) {
  KeyEntry entry;
  entry.poolOffset = pool_.size();
  entry.keyLength = static_cast<uint32_t>(key.size());
  entry.sortLength = static_cast<uint32_t>(sortForm.size());
  entry.record = record;
  pool_.append(key);
  pool_.append(sortForm);
  entries_.push_back(entry);
}

std::string_view KeyTable::key(const KeyEntry& entry) const {
  return std::string_view(pool_).substr(entry.poolOffset, entry.keyLength);
}

std::string_view KeyTable::sortForm(const KeyEntry& entry) const {
  if (entry.sortLength == 0) return key(entry);
  return std::string_view(pool_).substr(entry.poolOffset + entry.keyLength, entry.sortLength);
}

void KeyTable::sort(const std::function<int(std::string_view, std::string_view)>& compareSortForms) {
  std::sort(entries_.begin(), entries_.end(), [&](const KeyEntry& a, const KeyEntry& b) {
    int c = compareSortForms(sortForm(a), sortForm(b));
    if (c != 0) return c < 0;
    c = compareBytes(key(a), key(b));
    if (c != 0) return c < 0;
    return a.record < b.record;
  });
}

void KeyTable::removeDuplicates() {
  auto last = std::unique(entries_.begin(), entries_.end(), [&](const KeyEntry& a, const KeyEntry& b) {
    return a.record == b.record && key(a) == key(b);
  });
  entries_.erase(last, entries_.end());
}

void ArticleSpans::set(uint64_t record, uint64_t offset, uint64_t size) {
  if (record == 0) return;
  if (spans_.size() < record) spans_.resize(record);
  spans_[record - 1] = Span{offset, size, true};
}

ArticleSpans::Span ArticleSpans::get(uint64_t record) const {
  if (record == 0 || record > spans_.size()) return {};
  return spans_[record - 1];
}

}  // namespace processor
