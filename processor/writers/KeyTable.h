// The keys of an index held in memory until the end of the pass, and where each article is.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace processor {

// One index entry: a key (and optionally a sort form of it) stored in the table's pool, and
// the record whose article it points at.
// Plain data without initialisers, so that the sorted list can be laid out in memory that
// the merge fills in parallel, without clearing it first.
struct KeyEntry {
  const char* text;     // key bytes, followed by the sort form's bytes
  uint32_t keyLength;
  uint32_t sortLength;  // 0 with an empty sort form: the key itself is the sort form
  uint64_t record;
  uint64_t value;       // the writer's own word about the entry, moved with it by sort
};

// Byte order of two strings as memcmp compares them (unsigned bytes, shorter prefix first).
int compareBytes(std::string_view a, std::string_view b);

// Keys packed into a pool of fixed blocks, so that a large index costs its key bytes and a few
// dozen bytes per entry. The order is fixed when the table is made, which lets the table sort
// the keys in runs on a thread of its own while the pass is still adding them; sort() then
// sorts the last run and merges the runs, so that little of the sorting is left for the end.
class KeyTable {
 public:
  // Compares two sort forms: negative, zero or positive.
  using SortCompare = int (*)(std::string_view, std::string_view);
  // A byte as the comparison sees it first (for instance with A-Z folded to a-z).
  using SortByte = unsigned char (*)(unsigned char);

  // Entries are ordered by `compareSortForms` of their sort forms, then by the key's bytes,
  // then by record number, so the order is total and reproducible whatever the input order.
  // The comparison must order first by the sort forms' bytes, each through `transform` (none:
  // the bytes themselves), compared as unsigned bytes with a shorter text before a longer one
  // that it begins: entries are then compared by sixteen-byte prefixes computed once, so that
  // most comparisons touch neither the pool nor the comparison.
  explicit KeyTable(SortCompare compareSortForms = compareBytes, SortByte transform = nullptr);
  // Waits for a run still being sorted.
  ~KeyTable();
  KeyTable(const KeyTable&) = delete;
  KeyTable& operator=(const KeyTable&) = delete;

  // Adds a key whose sort form is the key itself; `value` is kept in its entry.
  void add(std::string_view key, uint64_t record, uint64_t value = 0);
  // Adds a key with a separate sort form (for instance its folded case).
  void add(std::string_view key, std::string_view sortForm, uint64_t record);

  std::string_view key(const KeyEntry& entry) const { return {entry.text, entry.keyLength}; }
  // The sort form given to add, or the key when none was given.
  std::string_view sortForm(const KeyEntry& entry) const;

  // Puts every entry added so far into the table's order; entries() then lists them. Keys
  // added afterwards join the entries at the next sort.
  void sort();
  // After sort: drops entries whose key and record equal those of the entry before.
  void removeDuplicates();
  // The sorted entries (empty before the first sort).
  std::span<const KeyEntry> entries() const { return {entries_.get(), entryCount_}; }
  // Entries added, sorted or not.
  size_t size() const;

  // Entries in one run sorted while the pass goes on.
  static constexpr size_t kRunSize = size_t{1} << 17;

 private:
  // Sixteen transformed bytes of the sort form, big-endian in two words, zero-padded.
  struct Prefix16 {
    uint64_t high = 0;
    uint64_t low = 0;
  };
  // An entry as it is sorted: with its prefix beside it.
  struct SortItem {
    Prefix16 prefix;
    KeyEntry entry;
  };
  using Run = std::vector<SortItem>;

  // `n` bytes of the pool, which stay at the same address for the table's life.
  char* reserve(size_t n);
  void append(std::string_view key, std::string_view sortForm, uint64_t record, uint64_t value);
  Prefix16 prefixOf(std::string_view form) const;
  bool less(const SortItem& a, const SortItem& b) const;
  // Hands the filled run to the sorting thread (or sorts it here when no thread can start).
  void closeRun();
  void sortRun(Run& run) const;
  void waitForSorter();
  // Sorts the entries added since the last run was closed and adds them to the runs.
  void closeLastRun();
  // Below this many entries, a piece of the sorting or merging is not worth a thread of its own.
  static constexpr size_t kSmallestPiece = size_t{1} << 13;
  // The closed runs (each sorted) merged into one sorted list of `count` entries.
  std::unique_ptr<KeyEntry[]> mergeRuns(size_t& count) const;
  // Merges sorted ranges of items into `out`.
  void mergeRange(const std::vector<std::pair<const SortItem*, const SortItem*>>& ranges,
                  KeyEntry* out) const;

  SortCompare compare_;
  SortByte transform_;
  std::vector<std::unique_ptr<char[]>> blocks_;
  char* blockCursor_ = nullptr;
  size_t blockLeft_ = 0;
  Run filling_;                              // entries added since the last run was closed
  std::vector<std::unique_ptr<Run>> runs_;   // closed runs, sorted once the sorter is done
  std::thread sorter_;                       // sorting the newest closed run
  std::unique_ptr<KeyEntry[]> entries_;      // the result of the last sort
  size_t entryCount_ = 0;
};

// Where the article of each record stands in an output file.
class ArticleSpans {
 public:
  struct Span {
    uint64_t offset = 0;
    uint64_t size = 0;
    bool present = false;
  };
  void set(uint64_t record, uint64_t offset, uint64_t size);
  // The span of `record`; `present` is false for a record whose article was never added.
  Span get(uint64_t record) const;

 private:
  std::vector<Span> spans_;  // index record - 1
};

}  // namespace processor
