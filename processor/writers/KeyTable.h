// The keys of an index held in memory until the end of the pass, and where each article is.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace processor {

// One index entry: a key (and optionally a sort form of it) stored in the table's pool, and
// the record whose article it points at.
struct KeyEntry {
  uint64_t poolOffset = 0;   // key bytes, followed by the sort form's bytes
  uint32_t keyLength = 0;
  uint32_t sortLength = 0;   // 0 with an empty sort form: the key itself is the sort form
  uint64_t record = 0;
  uint64_t value = 0;        // the writer's own word about the entry, moved with it by sort
};

// Keys packed into one byte pool, so that a large index costs its key bytes and 32 bytes per
// entry (one word of them the writer's own). Sorting and de-duplication work on the entries only.
class KeyTable {
 public:
  // Adds a key whose sort form is the key itself; `value` is kept in its entry.
  void add(std::string_view key, uint64_t record, uint64_t value = 0);
  // Adds a key with a separate sort form (for instance its folded case).
  void add(std::string_view key, std::string_view sortForm, uint64_t record);

  std::string_view key(const KeyEntry& entry) const;
  // The sort form given to add, or the key when none was given.
  std::string_view sortForm(const KeyEntry& entry) const;

  // Compares two sort forms: negative, zero or positive.
  using SortCompare = int (*)(std::string_view, std::string_view);
  // A byte as the comparison sees it first (for instance with A-Z folded to a-z).
  using SortByte = unsigned char (*)(unsigned char);

  // Sorts by the comparison of the sort forms, then by the key's bytes, then by record
  // number, so the order is total and reproducible whatever the input order. `usePrefix`
  // promises that the comparison orders first by the sort forms' bytes, each through
  // `transform` (none: the bytes themselves), compared as unsigned bytes with a shorter text
  // before a longer one that it begins; then the entries are ordered by sixteen-byte prefixes
  // computed once, so that most comparisons touch neither the pool nor the comparison.
  void sort(SortCompare compareSortForms, bool usePrefix = false, SortByte transform = nullptr);
  // After sort: drops entries whose key and record equal those of the entry before.
  void removeDuplicates();

  const std::vector<KeyEntry>& entries() const { return entries_; }
  size_t size() const { return entries_.size(); }

 private:
  std::string pool_;
  std::vector<KeyEntry> entries_;
};

// Byte order of two strings as memcmp compares them (unsigned bytes, shorter prefix first).
int compareBytes(std::string_view a, std::string_view b);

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
