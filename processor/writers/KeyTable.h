// The keys of an index, held until the end of the pass within a memory budget shared by the
// task's indexes, and streamed back in the index's order.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "SafeReplace.h"

namespace processor {

// One index entry: a key (and optionally a sort form of it) and the record whose article it
// points at.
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

class KeyTable;

// Memory of the key tables taken straight from the system when it is large, so that what a
// table frees goes back at once instead of staying in the allocator's heaps; the budget counts
// what the tables hold, and only then does the process's size follow it.
void* allocateTableMemory(size_t bytes);
void freeTableMemory(void* memory, size_t bytes);
// Gives the pages of such memory back to the system, keeping the mapping (cheaper to free then).
void discardTableMemory(void* memory, size_t bytes);
// Makes the pages of [memory, memory + bytes) of such memory resident and writable, so that
// writing there later takes no page fault; what the range held before may be lost.
void prefaultTableMemory(char* memory, size_t bytes);

// An allocator of such memory for the tables' arrays.
template <typename T>
struct TableAllocator {
  using value_type = T;
  TableAllocator() = default;
  template <typename U>
  TableAllocator(const TableAllocator<U>&) {}
  T* allocate(size_t n) { return static_cast<T*>(allocateTableMemory(n * sizeof(T))); }
  void deallocate(T* memory, size_t n) { freeTableMemory(memory, n * sizeof(T)); }
  bool operator==(const TableAllocator&) const { return true; }
};

// A piece of such memory, uninitialised, owned and movable.
class TableBuffer {
 public:
  TableBuffer() = default;
  explicit TableBuffer(size_t bytes)
      : data_(static_cast<char*>(allocateTableMemory(bytes))), size_(bytes) {}
  ~TableBuffer() {
    if (data_) freeTableMemory(data_, size_);
  }
  TableBuffer(TableBuffer&& other) noexcept : data_(other.data_), size_(other.size_) {
    other.data_ = nullptr;
    other.size_ = 0;
  }
  TableBuffer& operator=(TableBuffer&& other) noexcept {
    if (this != &other) {
      if (data_) freeTableMemory(data_, size_);
      data_ = other.data_;
      size_ = other.size_;
      other.data_ = nullptr;
      other.size_ = 0;
    }
    return *this;
  }
  char* data() const { return data_; }
  size_t size() const { return size_; }

 private:
  char* data_ = nullptr;
  size_t size_ = 0;
};

class KeyBudget;

// The bytes of the keys of a task's key tables, stored once for all of them. The indexes of a
// task are handed the same keys of each record, one index after the other; where a table adds
// bytes (key and sort form) that another table already stored for the same record, it points
// at them instead of copying them: text, StarDict and SQLite (for keys already in lower case)
// hold the keys as given, dictd the search form, which is often the key itself. Bytes lie in
// blocks that stay at their address; a block is freed once no table holds entries in it, in
// memory or in a spill under way. The store's bytes count against the budget once.
class KeyStore {
 public:
  // A block of no table.
  static constexpr uint32_t kNoBlock = ~uint32_t{0};
  // Where an entry's bytes are.
  struct Piece {
    const char* text;
    uint32_t block;  // kNoBlock for an empty piece
  };
  // A table's place among the pieces of the record it adds keys of.
  struct Cursor {
    uint64_t record = 0;
    size_t next = 0;
    bool started = false;
  };

  KeyStore(KeyBudget* budget, size_t blockSize);
  ~KeyStore();
  KeyStore(const KeyStore&) = delete;
  KeyStore& operator=(const KeyStore&) = delete;

  // The bytes of `key` followed by `sortForm` for an entry of `record`: those of an equal piece
  // stored for the record already (looked for from the table's cursor on), else a copy. The
  // piece's block joins `held`, the table's holds (ascending). True in `grew` when a block was
  // taken for it.
  Piece put(std::string_view key, std::string_view sortForm, uint64_t record, Cursor& cursor,
            std::vector<uint32_t>& held, bool& grew);
  // The table's holds on `blocks` pass to its spill under way.
  void handToSpill(const std::vector<uint32_t>& blocks);
  // Drops holds on `blocks`, a table's (in memory) or a finished spill's.
  void release(const std::vector<uint32_t>& blocks, bool spilled);
  // Bytes of blocks that a table holds in memory or that are being filled: what spilling the
  // tables would free.
  size_t bytesInMemory() const { return bytesInMemory_.load(std::memory_order_relaxed); }
  // From now on tables may add keys from several threads (the indexes are written side by
  // side, and some add entries of their own then), and blocks nothing holds are freed even
  // while they are being filled.
  void shareBetweenThreads();

 private:
  struct Block {
    TableBuffer memory;
    size_t size = 0;
    uint32_t inMemory = 0;   // tables holding entries in it in memory
    uint32_t inSpills = 0;   // spills under way that hold it
    bool pinned = false;     // being filled, or holding pieces of the current record
  };
  // Stored pieces of the record being added, with their lengths.
  struct Stored {
    const char* text;
    size_t length;
    uint32_t block;
  };
  // Copies the piece in, taking a new block when it does not fit.
  Piece store(std::string_view key, std::string_view sortForm, bool& grew);
  // Adds a hold of the table whose holds are `held` on `block`.
  void hold(uint32_t block, std::vector<uint32_t>& held);
  // With mutex_ held, after a change of the block's holds: keeps bytesInMemory_ and frees the
  // block when nothing holds it.
  void settle(uint32_t block, bool countedBefore);
  bool counted(const Block& block) const { return block.size > 0 && (block.inMemory > 0 || block.pinned); }
  // With mutex_ held: older blocks pinned for the pieces of the record before are let go.
  void unpinEarlierBlocks();

  KeyBudget* budget_;
  size_t blockSize_;
  std::mutex mutex_;        // guards blocks_ and the holds
  std::atomic<bool> locked_{false};  // put takes mutex_ as well
  std::vector<Block> blocks_;
  char* free_ = nullptr;    // free room of the newest block
  size_t left_ = 0;
  std::atomic<size_t> bytesInMemory_{0};
  uint64_t record_ = 0;
  bool haveRecord_ = false;
  std::vector<Stored> pieces_;
  std::vector<uint32_t> pinnedEarlier_;
};

// The memory that the key tables of one task may hold together, all indexes included, and
// the place where their sorted runs go once the keys need more. Spill files lie beside the
// task's first index file, on its file system, named like the other temporaries
// ("FILE.kestrun-tmp.PID.keys-N"), so that they are removed however the run ends: by the
// table when it has been read, by this budget when it is destroyed, by the signal handler of
// the replacement, and by the next run's removal of stale temporaries. Tables are used from
// one thread at a time.
class KeyBudget {
 public:
  static constexpr size_t kDefaultBytes = size_t{256} << 20;

  explicit KeyBudget(size_t bytes = kDefaultBytes);
  ~KeyBudget();
  KeyBudget(const KeyBudget&) = delete;
  KeyBudget& operator=(const KeyBudget&) = delete;

  size_t limit() const { return limit_; }
  // Memory the rest of the task holds beside the key tables while they take keys (the source
  // report's stores): the pass waits for spills once the tables and it pass the limit
  // together, so that a task with such a part stays within what the limit bounds. Tables
  // still spill past half the limit, whatever is reserved. Set before the pass.
  // At most a quarter of the limit is reserved, so that spills still run beside the pass.
  void reserve(size_t bytes) { reserved_ = std::min(bytes, limit_ / 4); }
  // Takes `bytes` of the budget for memory outside the key tables (a database's page cache),
  // leaving the tables the rest, but never less than a sixteenth of the budget; the bytes
  // granted.
  size_t setAside(size_t bytes);
  // Bytes held by the tables now.
  size_t used() const { return used_; }
  // Spill files are named after `file`, the task's first index file.
  void placeSpillsBeside(const std::string& file) { spillBase_ = file; }
  // The first failure of a spill ("cannot write FILE: reason"), or empty. A table that failed
  // has lost keys: the task must fail with this message.
  const std::string& failure() const { return failure_; }
  // Spills written so far, by all tables.
  size_t spills() const { return spills_; }
  // From now on no table spills, so that the tables can be read side by side, each on a
  // thread of its own (the few keys still added may pass the limit).
  void closeSpills();
  // The key bytes of the task's tables.
  KeyStore& store() { return store_; }

 private:
  friend class KeyTable;
  friend class KeyStore;
  // The store took or freed a block of `bytes`.
  void storeGrew(size_t bytes);
  void storeShrank(size_t bytes);
  void attach(KeyTable* table);
  void detach(KeyTable* table);
  // A table now holds `bytes` instead of `before`. Once the tables hold more than half the
  // limit in memory, the largest hand theirs to spills in the background (a table waits for
  // its previous spill first); over the whole limit, the pass waits for spills to finish.
  void update(size_t before, size_t bytes);
  // A spill of `bytes` finished: they are free.
  void released(size_t bytes);
  // A new spill file's path, registered for removal.
  std::string newSpillFile();
  void fail(const std::string& error);

  // Fewest entries a table must hold in memory to be spilled.
  static constexpr size_t kSmallestSpill = 256;

  size_t limit_;
  std::mutex mutex_;  // guards used_ and spillsClosed_ once tables are read side by side
  bool spillsClosed_ = false;
  size_t used_ = 0;             // by the tables, spills under way included
  size_t reserved_ = 0;         // held beside the tables (reserve)
  size_t spillsUnderWay_ = 0;
  size_t spills_ = 0;
  bool spilling_ = false;
  std::vector<KeyTable*> tables_;
  std::string spillBase_;
  unsigned spillFiles_ = 0;
  ReplacementSet scratch_;
  std::string failure_;
  KeyStore store_;  // last: freed first, before the rest of the budget goes
};

// Keys packed into the blocks of a KeyStore, shared with the task's other tables, so that a
// large index costs its key bytes (once for all indexes that hold the same) and a few dozen
// bytes per entry. The order is fixed when the table is made, which lets the table sort
// the keys in runs on a thread of its own while the pass is still adding them. Within a
// budget, a table whose keys do not fit writes its runs, merged, as one sorted run to a spill
// file and starts again; reading then merges the spilled runs with what is in memory, one
// entry at a time. Without spills the runs are merged in memory, in parts side by side.
class KeyTable {
 public:
  // Compares two sort forms: negative, zero or positive.
  using SortCompare = int (*)(std::string_view, std::string_view);
  // A byte as the comparison sees it first (for instance with A-Z folded to a-z).
  using SortByte = unsigned char (*)(unsigned char);

  // Entries are ordered by `compareSortForms` of their sort forms, then by the key's bytes,
  // then by record number, so the order is total and reproducible whatever the input order
  // and wherever the table spilled. The comparison must order first by the sort forms'
  // bytes, each through `transform` (none: the bytes themselves), compared as unsigned bytes
  // with a shorter text before a longer one that it begins: entries are then compared by
  // sixteen-byte prefixes computed once, so that most comparisons touch neither the pool nor
  // the comparison. With `tiesByPlainBytes`, the comparison orders forms that are equal
  // through `transform` by their plain bytes (as compareBytes does), which lets short forms
  // with equal prefixes be told apart without it.
  explicit KeyTable(SortCompare compareSortForms = compareBytes, SortByte transform = nullptr,
                    bool tiesByPlainBytes = false);
  // Waits for a run still being sorted; removes the table's spill file.
  ~KeyTable();
  KeyTable(const KeyTable&) = delete;
  KeyTable& operator=(const KeyTable&) = delete;

  // Keeps the table within `budget` (shared with the task's other tables) from now on; without
  // one the table holds every key in memory. Called before the first add.
  void useBudget(KeyBudget* budget);

  // Adds a key whose sort form is the key itself; `value` is kept in its entry.
  void add(std::string_view key, uint64_t record, uint64_t value = 0);
  // Adds a key with a separate sort form (for instance its folded case).
  void add(std::string_view key, std::string_view sortForm, uint64_t record);

  std::string_view key(const KeyEntry& entry) const { return {entry.text, entry.keyLength}; }
  // The sort form given to add, or the key when none was given.
  std::string_view sortForm(const KeyEntry& entry) const;

  // Ends the adding and starts reading the entries in the table's order with next(). With
  // `dropRepeats`, an entry whose key and record equal those of the entry before is left
  // out. False with a message when the table lost keys to a failed spill.
  // With `rereadable`, what the table holds stays after the last entry, for rewind().
  bool startReading(bool dropRepeats, std::string& error, bool rereadable = false);
  // Reads the entries once more from the first (after a rereadable startReading). False with
  // the message of a spill file that could not be read.
  bool rewind(std::string& error);
  // Frees what a rereadable table holds once it is read.
  void endReading();
  // The next entry in order, or null at the end or after a failure (see readingFailed). The
  // entry and its text stay valid until the next call.
  const KeyEntry* next();
  // next for a table whose entries all lie in memory (none spilled): up to `most` of the next
  // entries at once, and no more once their keys hold `mostKeyBytes` bytes (at least one
  // entry), as the span [begin, end), empty at the end, valid until next ends the reading
  // (called once the last span is taken, it gives null and frees what a table read once held);
  // the caller may take it apart on several threads, leaving out the entries for which
  // repeatsPrevious holds, as next leaves them out. False, and nothing taken, for a table that
  // spilled, whose entries come one by one from next.
  bool nextSpan(size_t most, size_t mostKeyBytes, const KeyEntry*& begin, const KeyEntry*& end);
  // Whether the table is being read and its entries all lie in memory, so that nextSpan
  // applies.
  bool readsFromMemory() const { return reading_ && inMemoryOnly_; }
  // Whether next would leave `entry` of a span out: the same key for the same record as the
  // entry before it.
  bool repeatsPrevious(const KeyEntry* entry) const {
    return dropRepeats_ && entry != memoryBegin_ && entry[-1].record == entry->record &&
           key(entry[-1]) == key(*entry);
  }
  // After next() gave null: false, or true with the message of a spill file that could not
  // be read.
  bool readingFailed(std::string& error) const;

  // Entries added.
  size_t size() const { return added_; }
  // Sorted runs written to the spill file so far.
  size_t spilledRuns() const;

  // Entries in one run sorted while the pass goes on (fewer under a small budget).
  static constexpr size_t kRunSize = size_t{1} << 17;

 private:
  friend class KeyBudget;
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
  using Run = std::vector<SortItem, TableAllocator<SortItem>>;
  using Range = std::span<const SortItem>;
  class RunSorter;
  class SpillFile;
  class SpillCursor;
  struct Source;
  struct SpillJob;

  // The store of the table's key bytes: the budget's, or one of its own without a budget.
  KeyStore& keyStore();
  void append(std::string_view key, std::string_view sortForm, uint64_t record, uint64_t value);
  Prefix16 prefixOf(std::string_view form) const;
  bool less(const SortItem& a, const SortItem& b) const;
  // Hands the filled run to the sorting thread (or sorts it here when no thread can start).
  void closeRun();
  // Waits until the run handed to the sorting thread is sorted, sorting what is left of it
  // here and, with `helpers` above one, on as many threads in all.
  void waitForSorter(size_t helpers = 1);
  // Sorts the entries of `filling` in pieces side by side, each becoming a sorted range for
  // the merge; `filling` joins `runs`.
  void closeLastRun(Run& filling, std::vector<std::unique_ptr<Run>>& runs,
                    std::vector<Range>& ranges) const;
  // The sorted ranges merged into one list of `count` entries, in parts side by side, into
  // `room` when it is large enough.
  TableBuffer mergeRanges(const std::vector<Range>& ranges, size_t& count, TableBuffer& room) const;
  // `room` when it holds `count` entries, else new memory for them.
  static TableBuffer mergeOutput(TableBuffer& room, size_t count);
  struct BackgroundMerge;
  // The ranges' `total` entries merged into `out`, in parts side by side; with `progress`,
  // the entries known to be final are told to it as the parts end.
  void mergeInto(const std::vector<Range>& ranges, KeyEntry* out, size_t total,
                 BackgroundMerge* progress) const;
  // The merge of a table read from memory, on threads of its own while the table is read.
  void runBackgroundMerge(BackgroundMerge& merge);
  // Waits until the first `count` entries of merged_ are final; false when the merge failed.
  bool waitMerged(size_t count);
  // Waits for the merge under way, if any, to end.
  void finishMerge();
  // Every entry in memory merged into merged_; the runs and their ranges are given up.
  void mergeInMemory();
  // Frees `runs` and `merged` on a thread of their own (waiting for the previous such thread).
  void retire(std::vector<std::unique_ptr<Run>> runs, TableBuffer merged);
  void waitForRetired();
  // Merges sorted ranges of items into `out`.
  void mergeRange(const std::vector<Range>& ranges, KeyEntry* out) const;
  // Appends `count` sorted entries to the spill file as one run.
  bool writeRun(const KeyEntry* entries, size_t count, std::string& error);
  // Sorts, merges and writes the memory handed to `job` (on the job's thread).
  void runSpill(SpillJob& job);
  // Bytes the table holds, the merge's share included.
  size_t usage() const;
  // Tells the budget what the table holds now.
  void reportUsage();
  // Hands every entry in memory to a spill on a thread of its own, which writes them, merged,
  // as one run to the spill file, and starts afresh. Waits for the previous spill first.
  void startSpill();
  // Ends the spill under way once it has finished (or, with `wait`, when it finishes): its
  // memory is freed and a failure is kept in failure_ and told to the budget.
  void reapSpill(bool wait);
  // Frees the pool, the runs and the merged entries.
  void release();
  bool reading() const;
  // The sources of the reading merge, each at its first entry.
  bool openSources(std::string& error);
  // The source's next entry into its item; false at its end or on a read failure.
  bool advance(Source& source);
  // Moves the source at the top of heap_, which has advanced, down to its place.
  void siftDownTop();
  // Frees what the table held once every entry was handed out.
  void finishReading();

  // Below this many entries, a piece of the sorting or merging is not worth a thread of its own.
  static constexpr size_t kSmallestPiece = size_t{1} << 13;

  SortCompare compare_;
  SortByte transform_;
  bool tiesByPlainBytes_;
  unsigned char transformed_[256];  // transform_ of every byte
  KeyBudget* budget_ = nullptr;
  size_t reported_ = 0;  // usage last told to the budget
  size_t runSize_ = kRunSize;
  size_t added_ = 0;
  size_t entriesInMemory_ = 0;               // added since the last spill
  std::unique_ptr<KeyStore> ownStore_;       // without a budget
  std::vector<uint32_t> held_;               // blocks of the store holding entries in memory, ascending
  KeyStore::Cursor storeCursor_;
  Run filling_;                              // entries added since the last run was closed
  std::vector<std::unique_ptr<Run>> runs_;   // closed runs, sorted once the sorter is done
  std::vector<Range> ranges_;                // the sorted ranges of the runs, for the merge
  size_t itemSlots_ = 0;                     // items the runs and filling_ have room for
  std::unique_ptr<RunSorter> sorter_;        // sorting the newest closed run
  // Room for the merged entries of the entries in memory, whose pages the sorter makes
  // resident while the pass goes on, so that the merge at the end takes no page faults; the
  // budget counts it as the entries' merged share. Its first `mergeRoomHanded_` bytes were
  // handed to sorters.
  TableBuffer mergeRoom_;
  size_t mergeRoomHanded_ = 0;
  std::thread retiring_;                     // freeing memory no longer needed
  TableBuffer merged_;                       // the entries in memory, in order, once merged
  KeyEntry* mergedEntries() const { return reinterpret_cast<KeyEntry*>(merged_.data()); }
  size_t mergedCount_ = 0;
  // The merge into merged_ while it runs beside the reading; entries of merged_ known to be
  // final (all of them once no merge runs).
  std::unique_ptr<BackgroundMerge> merging_;
  size_t mergedKnown_ = 0;
  std::unique_ptr<SpillFile> spillFile_;
  std::unique_ptr<SpillJob> job_;            // the spill under way
  std::string failure_;                      // a spill that failed: keys were lost

  // Reading.
  bool reading_ = false;
  bool inMemoryOnly_ = false;
  bool rereadable_ = false;
  std::vector<std::unique_ptr<Source>> sources_;
  std::vector<Source*> heap_;                // the sources' next entries, least on top
  Source* emitted_ = nullptr;                // the source of the entry handed out last
  const KeyEntry* memoryBegin_ = nullptr;    // without spills: the merged entries themselves
  const KeyEntry* memoryAt_ = nullptr;
  const KeyEntry* memoryEnd_ = nullptr;
  bool dropRepeats_ = false;
  bool haveLast_ = false;
  std::string lastKey_;
  uint64_t lastRecord_ = 0;
  std::string readFailure_;
};

}  // namespace processor
