#include "KeyTable.h"

#include <algorithm>
#include <cstring>
#include <system_error>

namespace processor {

namespace {

// Keys are stored in blocks of this size; a longer key gets a block of its own.
constexpr size_t kBlockSize = size_t{1} << 20;

}  // namespace

int compareBytes(std::string_view a, std::string_view b) {
  size_t common = std::min(a.size(), b.size());
  int c = common == 0 ? 0 : std::memcmp(a.data(), b.data(), common);
  if (c != 0) return c < 0 ? -1 : 1;
  if (a.size() == b.size()) return 0;
  return a.size() < b.size() ? -1 : 1;
}

KeyTable::KeyTable(SortCompare compareSortForms, SortByte transform)
    : compare_(compareSortForms ? compareSortForms : compareBytes), transform_(transform) {}

KeyTable::~KeyTable() { waitForSorter(); }

void KeyTable::waitForSorter() {
  if (sorter_.joinable()) sorter_.join();
}

char* KeyTable::reserve(size_t n) {
  if (n > blockLeft_) {
    const size_t size = n > kBlockSize ? n : kBlockSize;
    blocks_.push_back(std::make_unique<char[]>(size));
    blockCursor_ = blocks_.back().get();
    blockLeft_ = size;
  }
  char* at = blockCursor_;
  blockCursor_ += n;
  blockLeft_ -= n;
  return at;
}

void KeyTable::add(std::string_view key, uint64_t record, uint64_t value) {
  append(key, std::string_view(), record, value);
}

void KeyTable::add(std::string_view key, std::string_view sortForm, uint64_t record) {
  append(key, sortForm, record, 0);
}

void KeyTable::append(std::string_view key, std::string_view sortForm, uint64_t record,
                      uint64_t value) {
  // Key and sort form lie side by side in one piece of the pool.
  char* text = reserve(key.size() + sortForm.size());
  if (!key.empty()) std::memcpy(text, key.data(), key.size());
  if (!sortForm.empty()) std::memcpy(text + key.size(), sortForm.data(), sortForm.size());
  SortItem item;
  item.entry.text = text;
  item.entry.keyLength = static_cast<uint32_t>(key.size());
  item.entry.sortLength = static_cast<uint32_t>(sortForm.size());
  item.entry.record = record;
  item.entry.value = value;
  item.prefix = prefixOf(sortForm.empty() ? key : sortForm);
  if (filling_.empty()) filling_.reserve(kRunSize);
  filling_.push_back(item);
  if (filling_.size() >= kRunSize) closeRun();
}

std::string_view KeyTable::sortForm(const KeyEntry& entry) const {
  if (entry.sortLength == 0) return key(entry);
  return {entry.text + entry.keyLength, entry.sortLength};
}

size_t KeyTable::size() const {
  size_t n = entries_.size() + filling_.size();
  for (const auto& run : runs_) n += run->size();
  return n;
}

KeyTable::Prefix16 KeyTable::prefixOf(std::string_view text) const {
  Prefix16 prefix;
  const size_t n = text.size() < 16 ? text.size() : 16;
  for (size_t i = 0; i < n; ++i) {
    const uint64_t byte = transform_ ? transform_(static_cast<unsigned char>(text[i]))
                                     : static_cast<unsigned char>(text[i]);
    if (i < 8) prefix.high |= byte << (56 - 8 * i);
    else prefix.low |= byte << (56 - 8 * (i - 8));
  }
  return prefix;
}

bool KeyTable::less(const SortItem& a, const SortItem& b) const {
  if (a.prefix.high != b.prefix.high) return a.prefix.high < b.prefix.high;
  if (a.prefix.low != b.prefix.low) return a.prefix.low < b.prefix.low;
  int c = compare_(sortForm(a.entry), sortForm(b.entry));
  if (c != 0) return c < 0;
  c = compareBytes(key(a.entry), key(b.entry));
  if (c != 0) return c < 0;
  return a.entry.record < b.entry.record;
}

void KeyTable::sortRun(Run& run) const {
  std::sort(run.begin(), run.end(), [this](const SortItem& a, const SortItem& b) { return less(a, b); });
}

void KeyTable::closeRun() {
  if (filling_.empty()) return;
  waitForSorter();
  runs_.push_back(std::make_unique<Run>(std::move(filling_)));
  filling_ = Run();
  Run* run = runs_.back().get();
  // The sorter reads the pool blocks that hold this run's keys; they were written before the
  // thread started and never move or change, while this thread goes on filling later blocks.
  try {
    sorter_ = std::thread([this, run] { sortRun(*run); });
  } catch (const std::system_error&) {
    sortRun(*run);
  }
}

void KeyTable::sort() {
  waitForSorter();
  if (!filling_.empty()) {
    sortRun(filling_);
    runs_.push_back(std::make_unique<Run>(std::move(filling_)));
    filling_ = Run();
  }
  if (!entries_.empty()) {
    // Entries of an earlier sort take part again, as a run that is already in order.
    auto earlier = std::make_unique<Run>();
    earlier->reserve(entries_.size());
    for (const KeyEntry& entry : entries_) {
      SortItem item;
      item.entry = entry;
      item.prefix = prefixOf(sortForm(entry));
      earlier->push_back(item);
    }
    runs_.push_back(std::move(earlier));
  }
  size_t total = 0;
  for (const auto& run : runs_) total += run->size();
  std::vector<KeyEntry> merged;
  merged.reserve(total);
  // A k-way merge through a heap of the runs' next items; it reads every run front to back
  // and writes the result front to back.
  struct Head {
    const SortItem* next;
    const SortItem* end;
  };
  std::vector<Head> heads;
  for (const auto& run : runs_)
    if (!run->empty()) heads.push_back({run->data(), run->data() + run->size()});
  auto after = [this](const Head& a, const Head& b) { return less(*b.next, *a.next); };
  std::make_heap(heads.begin(), heads.end(), after);
  while (!heads.empty()) {
    std::pop_heap(heads.begin(), heads.end(), after);
    Head& head = heads.back();
    merged.push_back(head.next->entry);
    if (++head.next == head.end) heads.pop_back();
    else std::push_heap(heads.begin(), heads.end(), after);
  }
  runs_.clear();
  entries_ = std::move(merged);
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
