#include "KeyTable.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <thread>

namespace processor {

int compareBytes(std::string_view a, std::string_view b) {
  size_t common = std::min(a.size(), b.size());
  int c = common == 0 ? 0 : std::memcmp(a.data(), b.data(), common);
  if (c != 0) return c < 0 ? -1 : 1;
  if (a.size() == b.size()) return 0;
  return a.size() < b.size() ? -1 : 1;
}

void KeyTable::add(std::string_view key, uint64_t record, uint64_t value) {
  add(key, std::string_view(), record);
  entries_.back().value = value;
}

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

namespace {

// Sixteen transformed bytes of a text, big-endian in two words, zero-padded.
struct Prefix16 {
  uint64_t high = 0;
  uint64_t low = 0;
};

Prefix16 prefixOf(std::string_view text, KeyTable::SortByte transform) {
  Prefix16 prefix;
  const size_t n = text.size() < 16 ? text.size() : 16;
  for (size_t i = 0; i < n; ++i) {
    const uint64_t byte = transform ? transform(static_cast<unsigned char>(text[i]))
                                    : static_cast<unsigned char>(text[i]);
    if (i < 8) prefix.high |= byte << (56 - 8 * i);
    else prefix.low |= byte << (56 - 8 * (i - 8));
  }
  return prefix;
}

// Below this many items one thread sorts them all.
constexpr size_t kItemsPerThread = 1 << 16;

// Sorts `items` by `less` with up to eight threads: each sorts a run of its own, then runs
// are merged pairwise, the pairs of one round in parallel. The order is the one std::sort
// gives, since `less` is a strict total order. If a thread cannot be started, the work it
// would have done is done on the calling thread.
template <typename Item, typename Less>
void sortInParallel(std::vector<Item>& items, const Less& less) {
  size_t threads = std::thread::hardware_concurrency();
  if (threads > 8) threads = 8;
  if (threads > items.size() / kItemsPerThread) threads = items.size() / kItemsPerThread;
  if (threads < 2) {
    std::sort(items.begin(), items.end(), less);
    return;
  }
  std::vector<size_t> bounds;
  for (size_t i = 0; i <= threads; ++i) bounds.push_back(items.size() * i / threads);
  auto runAll = [](std::vector<std::function<void()>>& jobs) {
    std::vector<std::thread> started;
    for (size_t i = 1; i < jobs.size(); ++i) {
      try {
        started.emplace_back(jobs[i]);
      } catch (...) {
        jobs[i]();
      }
    }
    if (!jobs.empty()) jobs[0]();
    for (std::thread& thread : started) thread.join();
  };
  std::vector<std::function<void()>> jobs;
  for (size_t i = 0; i < threads; ++i) {
    jobs.emplace_back([&items, &less, from = bounds[i], to = bounds[i + 1]] {
      std::sort(items.begin() + from, items.begin() + to, less);
    });
  }
  runAll(jobs);
  while (bounds.size() > 2) {
    std::vector<size_t> merged;
    jobs.clear();
    for (size_t i = 0; i + 2 < bounds.size(); i += 2) {
      jobs.emplace_back([&items, &less, from = bounds[i], middle = bounds[i + 1], to = bounds[i + 2]] {
        std::inplace_merge(items.begin() + from, items.begin() + middle, items.begin() + to, less);
      });
      merged.push_back(bounds[i]);
    }
    if (bounds.size() % 2 == 0) merged.push_back(bounds[bounds.size() - 2]);  // a run left over
    merged.push_back(bounds.back());
    runAll(jobs);
    bounds = std::move(merged);
  }
}

}  // namespace

void KeyTable::sort(SortCompare compareSortForms, bool usePrefix, SortByte transform) {
  auto less = [&](const KeyEntry& a, const KeyEntry& b) {
    int c = compareSortForms(sortForm(a), sortForm(b));
    if (c != 0) return c < 0;
    c = compareBytes(key(a), key(b));
    if (c != 0) return c < 0;
    return a.record < b.record;
  };
  if (!usePrefix || entries_.size() > UINT32_MAX) {
    std::sort(entries_.begin(), entries_.end(), less);
    return;
  }
  // Sorted as items that carry what a comparison needs (the prefix, where the sort form is,
  // the record), so that most comparisons read two words of each item and the rest the sort
  // forms without going through the entries; then the entries are moved into that order in
  // place, one cycle of the permutation at a time.
  struct Item {
    Prefix16 prefix;
    const char* form;
    uint32_t formLength;
    uint32_t position;
    uint32_t record;
    bool formIsKey;  // no separate sort form: the key's bytes are the form's
  };
  std::vector<Item> items(entries_.size());
  for (size_t i = 0; i < entries_.size(); ++i) {
    const KeyEntry& entry = entries_[i];
    if (entry.record > UINT32_MAX) {
      items.clear();
      items.shrink_to_fit();
      std::sort(entries_.begin(), entries_.end(), less);
      return;
    }
    const std::string_view form = sortForm(entry);
    items[i] = {prefixOf(form, transform), form.data(), static_cast<uint32_t>(form.size()),
                static_cast<uint32_t>(i), static_cast<uint32_t>(entry.record),
                entry.sortLength == 0};
  }
  sortInParallel(items, [&](const Item& a, const Item& b) {
    if (a.prefix.high != b.prefix.high) return a.prefix.high < b.prefix.high;
    if (a.prefix.low != b.prefix.low) return a.prefix.low < b.prefix.low;
    const std::string_view formA(a.form, a.formLength);
    const std::string_view formB(b.form, b.formLength);
    int c = compareSortForms(formA, formB);
    if (c != 0) return c < 0;
    if (!a.formIsKey || !b.formIsKey) return less(entries_[a.position], entries_[b.position]);
    c = compareBytes(formA, formB);
    if (c != 0) return c < 0;
    return a.record < b.record;
  });
  constexpr uint32_t kPlaced = UINT32_MAX;
  for (size_t start = 0; start < items.size(); ++start) {
    if (items[start].position == kPlaced) continue;
    // Slot i receives the entry at items[i].position; follow the cycle that starts here.
    KeyEntry first = entries_[start];
    size_t slot = start;
    while (true) {
      const size_t from = items[slot].position;
      items[slot].position = kPlaced;
      if (from == start) {
        entries_[slot] = first;
        break;
      }
      entries_[slot] = entries_[from];
      slot = from;
    }
  }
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
