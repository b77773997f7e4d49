#include "KeyTable.h"

#include <algorithm>
#include <cstring>
#include <system_error>

namespace processor {

namespace {

// Keys are stored in blocks of this size; a longer key gets a block of its own.
constexpr size_t kBlockSize = size_t{1} << 20;

// Into how many pieces, 1 to 8 and each of at least `smallest` items, `items` are cut to be
// worked on side by side.
size_t piecesFor(size_t items, size_t smallest) {
  size_t pieces = std::thread::hardware_concurrency();
  if (pieces > 8) pieces = 8;
  if (pieces > items / smallest) pieces = items / smallest;
  return pieces < 1 ? 1 : pieces;
}

// Runs job(0) .. job(count - 1) side by side and returns when all are done: job 0 on the
// calling thread, each other one on a thread of its own, or on the calling thread when no
// thread can be started.
template <typename Job>
void runSideBySide(size_t count, const Job& job) {
  std::vector<std::thread> started;
  for (size_t i = 1; i < count; ++i) {
    try {
      started.emplace_back([&job, i] { job(i); });
    } catch (const std::system_error&) {
      job(i);
    }
  }
  if (count > 0) job(0);
  for (std::thread& thread : started) thread.join();
}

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
  size_t n = entryCount_ + filling_.size();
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
  const std::string_view formA = sortForm(a.entry);
  const std::string_view formB = sortForm(b.entry);
  // Equal forms compare equal under any order; a repeated key is common and needs no more.
  if (formA != formB) {
    const int c = compare_(formA, formB);
    if (c != 0) return c < 0;
  }
  const int c = compareBytes(key(a.entry), key(b.entry));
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
  closeLastRun();
  if (entryCount_ > 0) {
    // Entries of an earlier sort take part again, as a run that is already in order.
    auto earlier = std::make_unique<Run>();
    earlier->reserve(entryCount_);
    for (const KeyEntry& entry : entries()) {
      SortItem item;
      item.entry = entry;
      item.prefix = prefixOf(sortForm(entry));
      earlier->push_back(item);
    }
    runs_.push_back(std::move(earlier));
  }
  entries_ = mergeRuns(entryCount_);
  runs_.clear();
}

void KeyTable::mergeRange(const std::vector<std::pair<const SortItem*, const SortItem*>>& ranges,
                          KeyEntry* out) const {
  // A k-way merge through a heap of the ranges' next items; it reads every range front to back
  // and writes the result front to back.
  std::vector<std::pair<const SortItem*, const SortItem*>> heads;
  for (const auto& range : ranges)
    if (range.first != range.second) heads.push_back(range);
  auto after = [this](const auto& a, const auto& b) { return less(*b.first, *a.first); };
  std::make_heap(heads.begin(), heads.end(), after);
  while (!heads.empty()) {
    std::pop_heap(heads.begin(), heads.end(), after);
    auto& head = heads.back();
    *out++ = head.first->entry;
    if (++head.first == head.second) heads.pop_back();
    else std::push_heap(heads.begin(), heads.end(), after);
  }
}

std::unique_ptr<KeyEntry[]> KeyTable::mergeRuns(size_t& count) const {
  size_t total = 0;
  const Run* longest = nullptr;
  for (const auto& run : runs_) {
    total += run->size();
    if (!longest || run->size() > longest->size()) longest = run.get();
  }
  // Not cleared: every entry is written by the merge, each part by its own thread.
  auto merged = std::make_unique_for_overwrite<KeyEntry[]>(total);
  count = total;
  if (total == 0) return merged;
  // The output is cut into parts at items of the longest run; each part takes, from every run,
  // the items from the part's first cut to its next, and the parts are merged side by side.
  // Cutting every run at the same item keeps the parts in order one after the other.
  const size_t parts = runs_.size() < 2 ? 1 : piecesFor(total, kSmallestPiece);
  std::vector<const SortItem*> cuts;  // the item each part after the first starts at
  for (size_t p = 1; p < parts; ++p) cuts.push_back(&(*longest)[longest->size() * p / parts]);
  std::vector<std::vector<std::pair<const SortItem*, const SortItem*>>> ranges(parts);
  std::vector<size_t> offsets(parts, 0);
  for (const auto& run : runs_) {
    const SortItem* from = run->data();
    const SortItem* const end = run->data() + run->size();
    for (size_t p = 0; p < parts; ++p) {
      const SortItem* to = end;
      if (p + 1 < parts) {
        to = std::lower_bound(from, end, *cuts[p],
                              [this](const SortItem& a, const SortItem& b) { return less(a, b); });
      }
      ranges[p].emplace_back(from, to);
      for (size_t q = p + 1; q < parts; ++q) offsets[q] += static_cast<size_t>(to - from);
      from = to;
    }
  }
  runSideBySide(parts, [&](size_t p) { mergeRange(ranges[p], merged.get() + offsets[p]); });
  return merged;
}

void KeyTable::closeLastRun() {
  if (filling_.empty()) return;
  // The entries added since the last run are cut into pieces that are sorted side by side,
  // each becoming a run of its own for the merge.
  const size_t pieces = piecesFor(filling_.size(), kSmallestPiece);
  if (pieces < 2) {
    sortRun(filling_);
    runs_.push_back(std::make_unique<Run>(std::move(filling_)));
    filling_ = Run();
    return;
  }
  const size_t first = runs_.size();
  for (size_t p = 0; p < pieces; ++p) {
    const size_t from = filling_.size() * p / pieces;
    const size_t to = filling_.size() * (p + 1) / pieces;
    runs_.push_back(std::make_unique<Run>(filling_.begin() + static_cast<std::ptrdiff_t>(from),
                                          filling_.begin() + static_cast<std::ptrdiff_t>(to)));
  }
  filling_ = Run();
  runSideBySide(pieces, [&](size_t p) { sortRun(*runs_[first + p]); });
}

void KeyTable::removeDuplicates() {
  KeyEntry* const begin = entries_.get();
  KeyEntry* last = std::unique(begin, begin + entryCount_, [&](const KeyEntry& a, const KeyEntry& b) {
    return a.record == b.record && key(a) == key(b);
  });
  entryCount_ = static_cast<size_t>(last - begin);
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
