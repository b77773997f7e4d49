#include "KeyTable.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <new>
#include <system_error>
#include <unistd.h>

#include "Platform.h"

namespace processor {

namespace {

// Keys are stored in blocks of this size (smaller under a small budget); a longer key gets a
// block of its own.
constexpr size_t kBlockSize = size_t{1} << 20;
constexpr size_t kSmallestBlock = size_t{1} << 16;
// The fewest entries in a run sorted during the pass, however small the budget.
constexpr size_t kSmallestRun = 1024;
// Output buffer of a spill file, and the range of each spilled run's read buffer.
constexpr size_t kSpillWriteBuffer = size_t{1} << 20;
constexpr size_t kSmallestReadBuffer = size_t{1} << 16;
constexpr size_t kLargestReadBuffer = size_t{1} << 20;
// A spilled entry: four numbers of at most ten bytes each, then key and sort form.
constexpr size_t kLargestHeader = 40;

// Into how many pieces, 1 to 8 and each of at least `smallest` items, `items` are cut to be
// worked on side by side.
size_t piecesFor(size_t items, size_t smallest) {
  size_t pieces = platform::usableProcessors();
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

// Runs job(0) .. job(count - 1) on `threads` threads side by side (the calling one among
// them), each taking the next job not yet taken, and returns when all are done: jobs that
// take longer than others are made up for by the threads that finish early.
template <typename Job>
void runShared(size_t count, size_t threads, const Job& job) {
  std::atomic<size_t> next{0};
  runSideBySide(threads < count ? threads : count, [&](size_t) {
    for (size_t i = next.fetch_add(1); i < count; i = next.fetch_add(1)) job(i);
  });
}

char* putVarint(char* out, uint64_t value) {
  while (value >= 0x80) {
    *out++ = static_cast<char>(value | 0x80);
    value >>= 7;
  }
  *out++ = static_cast<char>(value);
  return out;
}

// Reads a number written by putVarint from [at, end); false when it is cut off or too long.
bool getVarint(const char*& at, const char* end, uint64_t& value) {
  value = 0;
  for (unsigned shift = 0; at < end && shift < 64; shift += 7) {
    const auto byte = static_cast<unsigned char>(*at++);
    value |= uint64_t{byte & 0x7Fu} << shift;
    if (byte < 0x80) return true;
  }
  return false;
}

std::string describe(const char* what, const std::string& path, int errorNumber) {
  return "cannot " + std::string(what) + " " + path + ": " + std::strerror(errorNumber);
}

}  // namespace

// Below this size the allocator's heaps serve well; above it, mapped memory is returned whole.
constexpr size_t kMappedFrom = size_t{1} << 16;

void* allocateTableMemory(size_t bytes) {
  if (bytes < kMappedFrom) return ::operator new(bytes);
  void* memory = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (memory == MAP_FAILED) throw std::bad_alloc();
  return memory;
}

void discardTableMemory(void* memory, size_t bytes) {
  if (memory && bytes >= kMappedFrom) ::madvise(memory, bytes, MADV_DONTNEED);
}

// Makes the pages of [memory, memory + bytes) resident and writable without touching their
// bytes, so that another thread may be writing there meanwhile. False where the system cannot.
static bool populateTableMemory(char* memory, size_t bytes) {
#ifdef MADV_POPULATE_WRITE
  if (!memory || bytes == 0) return true;
  const uintptr_t page = static_cast<uintptr_t>(::sysconf(_SC_PAGESIZE));
  const uintptr_t from = reinterpret_cast<uintptr_t>(memory) & ~(page - 1);
  const uintptr_t to = reinterpret_cast<uintptr_t>(memory) + bytes;
  return ::madvise(reinterpret_cast<void*>(from), to - from, MADV_POPULATE_WRITE) == 0;
#else
  (void)memory;
  (void)bytes;
  return false;
#endif
}

void prefaultTableMemory(char* memory, size_t bytes) {
  if (!memory || bytes == 0 || populateTableMemory(memory, bytes)) return;
  // Without it (an older system), a write to each page faults it in.
  const uintptr_t page = static_cast<uintptr_t>(::sysconf(_SC_PAGESIZE));
  const uintptr_t from = reinterpret_cast<uintptr_t>(memory) & ~(page - 1);
  const uintptr_t to = reinterpret_cast<uintptr_t>(memory) + bytes;
  for (uintptr_t at = from < reinterpret_cast<uintptr_t>(memory) ? from + page : from; at < to; at += page)
    *reinterpret_cast<volatile char*>(at) = 0;
}

void freeTableMemory(void* memory, size_t bytes) {
  if (bytes < kMappedFrom) ::operator delete(memory);
  else ::munmap(memory, bytes);
}

int compareBytes(std::string_view a, std::string_view b) {
  size_t common = std::min(a.size(), b.size());
  int c = common == 0 ? 0 : std::memcmp(a.data(), b.data(), common);
  if (c != 0) return c < 0 ? -1 : 1;
  if (a.size() == b.size()) return 0;
  return a.size() < b.size() ? -1 : 1;
}

// --- the budget ------------------------------------------------------------------------------

KeyBudget::KeyBudget(size_t bytes)
    : limit_(bytes), store_(this, std::clamp(bytes / 64, kSmallestBlock, kBlockSize)) {}

KeyBudget::~KeyBudget() { scratch_.abort(); }

void KeyBudget::storeGrew(size_t bytes) {
  std::lock_guard<std::mutex> lock(mutex_);
  used_ += bytes;
}

void KeyBudget::storeShrank(size_t bytes) {
  std::lock_guard<std::mutex> lock(mutex_);
  used_ -= bytes;
}

void KeyBudget::attach(KeyTable* table) { tables_.push_back(table); }

void KeyBudget::detach(KeyTable* table) {
  tables_.erase(std::remove(tables_.begin(), tables_.end(), table), tables_.end());
}

size_t KeyBudget::setAside(size_t bytes) {
  const size_t room = limit_ - limit_ / 16;
  if (bytes > room) bytes = room;
  limit_ -= bytes;
  return bytes;
}

void KeyBudget::closeSpills() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    spillsClosed_ = true;
  }
  store_.shareBetweenThreads();
}

void KeyBudget::update(size_t before, size_t bytes) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    used_ = used_ - before + bytes;
    if (spillsClosed_ || spilling_) return;
    if (used_ <= limit_ / 2 && spillsUnderWay_ == 0) return;
  }
  // Only while the pass adds keys, on its one thread, from here on.
  spilling_ = true;
  for (KeyTable* table : tables_) table->reapSpill(false);
  while (true) {
    // The store's blocks are freed once every table holding entries in them has spilled them.
    size_t inMemory = store_.bytesInMemory();
    KeyTable* largest = nullptr;
    for (KeyTable* table : tables_) {
      inMemory += table->reported_;
      // A table with few entries in memory would gain little room by spilling them: its
      // blocks and its run are taken again at its next key.
      if (table->reading() || !table->failure_.empty() || table->entriesInMemory_ < kSmallestSpill)
        continue;
      if (!largest || table->reported_ > largest->reported_) largest = table;
    }
    if (inMemory <= limit_ / 2 || !largest) break;
    largest->startSpill();
    ++spills_;
  }
  while (used_ + reserved_ > limit_) {
    KeyTable* spilling = nullptr;
    for (KeyTable* table : tables_)
      if (table->job_) spilling = table;
    if (!spilling) break;
    spilling->reapSpill(true);
  }
  spilling_ = false;
}

void KeyBudget::released(size_t bytes) {
  std::lock_guard<std::mutex> lock(mutex_);
  used_ -= bytes;
  --spillsUnderWay_;
}

std::string KeyBudget::newSpillFile() {
  std::string base = spillBase_;
  if (base.empty()) {
    const char* directory = std::getenv("TMPDIR");
    base = std::string(directory && *directory ? directory : "/tmp") + "/kestrun-keys";
  }
  std::string path = base + ".kestrun-tmp." + std::to_string(::getpid()) + ".keys-" +
                     std::to_string(++spillFiles_);
  scratch_.addScratch(path);
  return path;
}

void KeyBudget::fail(const std::string& error) {
  if (failure_.empty()) failure_ = error;
}

// --- the key store -----------------------------------------------------------------------

namespace {
// How many of the record's pieces after a table's cursor are looked at for an equal one: the
// tables are handed the same keys in the same order, some leaving out a few.
constexpr size_t kLookAhead = 4;
}  // namespace

KeyStore::KeyStore(KeyBudget* budget, size_t blockSize) : budget_(budget), blockSize_(blockSize) {}

KeyStore::~KeyStore() = default;

void KeyStore::shareBetweenThreads() {
  std::lock_guard<std::mutex> lock(mutex_);
  locked_ = true;
  // A block being filled that nothing holds is no longer kept for tables still to come.
  for (uint32_t index = 0; index < blocks_.size(); ++index) settle(index, counted(blocks_[index]));
}

KeyStore::Piece KeyStore::put(std::string_view key, std::string_view sortForm, uint64_t record,
                              Cursor& cursor, std::vector<uint32_t>& held, bool& grew) {
  std::unique_lock<std::mutex> lock(mutex_, std::defer_lock);
  if (locked_) lock.lock();
  grew = false;
  if (!haveRecord_ || record != record_) {
    haveRecord_ = true;
    record_ = record;
    pieces_.clear();
    if (!pinnedEarlier_.empty()) {
      if (lock.owns_lock()) {
        unpinEarlierBlocks();
      } else {
        std::lock_guard<std::mutex> guard(mutex_);
        unpinEarlierBlocks();
      }
    }
  }
  if (!cursor.started || cursor.record != record) {
    cursor.started = true;
    cursor.record = record;
    cursor.next = 0;
  }
  const size_t length = key.size() + sortForm.size();
  if (length == 0) return {"", kNoBlock};
  Piece piece{nullptr, kNoBlock};
  const size_t end = std::min(pieces_.size(), cursor.next + kLookAhead);
  const char first = key.empty() ? sortForm.front() : key.front();
  for (size_t i = cursor.next; i < end && !piece.text; ++i) {
    // Pieces of another length or first byte are told apart without a call.
    const Stored& stored = pieces_[i];
    if (stored.length != length || stored.text[0] != first) continue;
    if (!key.empty() && std::memcmp(stored.text, key.data(), key.size()) != 0) continue;
    if (!sortForm.empty() && std::memcmp(stored.text + key.size(), sortForm.data(), sortForm.size()) != 0)
      continue;
    cursor.next = i + 1;
    piece = {stored.text, stored.block};
  }
  if (!piece.text) piece = store(key, sortForm, grew);
  // The block is pinned until the hold is taken, so it cannot go in between.
  if (held.empty() || held.back() != piece.block) {
    if (lock.owns_lock()) {
      hold(piece.block, held);
    } else {
      std::lock_guard<std::mutex> guard(mutex_);
      hold(piece.block, held);
    }
  }
  return piece;
}

void KeyStore::hold(uint32_t index, std::vector<uint32_t>& held) {
  // Pieces come from the newest blocks, so the list mostly grows at its end.
  auto at = std::lower_bound(held.begin(), held.end(), index);
  if (at != held.end() && *at == index) return;
  held.insert(at, index);
  const bool before = counted(blocks_[index]);
  ++blocks_[index].inMemory;
  settle(index, before);
}

KeyStore::Piece KeyStore::store(std::string_view key, std::string_view sortForm, bool& grew) {
  const size_t length = key.size() + sortForm.size();
  if (length > left_) {
    const size_t size = std::max(length, blockSize_);
    TableBuffer memory(size);
    std::unique_lock<std::mutex> lock(mutex_, std::defer_lock);
    if (!locked_) lock.lock();  // else put holds it already
    if (!blocks_.empty() && blocks_.back().size > 0) {
      // The block filled so far stays while pieces of the current record lie in it.
      const uint32_t previous = static_cast<uint32_t>(blocks_.size() - 1);
      if (pieces_.empty()) {
        const bool before = counted(blocks_[previous]);
        blocks_[previous].pinned = false;
        settle(previous, before);
      } else {
        pinnedEarlier_.push_back(previous);
      }
    }
    Block block;
    block.memory = std::move(memory);
    block.size = size;
    block.pinned = true;
    free_ = block.memory.data();
    left_ = size;
    blocks_.push_back(std::move(block));
    bytesInMemory_.fetch_add(size, std::memory_order_relaxed);
    if (budget_) budget_->storeGrew(size);
    grew = true;
  }
  char* at = free_;
  if (!key.empty()) std::memcpy(at, key.data(), key.size());
  if (!sortForm.empty()) std::memcpy(at + key.size(), sortForm.data(), sortForm.size());
  free_ += length;
  left_ -= length;
  const uint32_t block = static_cast<uint32_t>(blocks_.size() - 1);
  pieces_.push_back({at, length, block});
  return {at, block};
}

void KeyStore::unpinEarlierBlocks() {
  for (const uint32_t block : pinnedEarlier_) {
    const bool before = counted(blocks_[block]);
    blocks_[block].pinned = false;
    settle(block, before);
  }
  pinnedEarlier_.clear();
}

void KeyStore::settle(uint32_t index, bool countedBefore) {
  Block& block = blocks_[index];
  // While the pass adds keys, a block being filled stays even when nothing holds it: the pass
  // writes into it without the lock. Once that is over, such a block goes too.
  const bool unused = block.inMemory == 0 && block.inSpills == 0 && (!block.pinned || locked_);
  if (block.size > 0 && unused) {
    if (countedBefore) bytesInMemory_.fetch_sub(block.size, std::memory_order_relaxed);
    if (budget_) budget_->storeShrank(block.size);
    if (block.pinned) {
      // Its pieces can no longer be shared; a newest block is no longer filled.
      std::erase_if(pieces_, [&](const Stored& stored) { return stored.block == index; });
      if (index + 1 == blocks_.size()) {
        free_ = nullptr;
        left_ = 0;
      }
      block.pinned = false;
    }
    block.memory = TableBuffer();
    block.size = 0;
    return;
  }
  const bool now = counted(block);
  if (countedBefore && !now) bytesInMemory_.fetch_sub(block.size, std::memory_order_relaxed);
  if (!countedBefore && now) bytesInMemory_.fetch_add(block.size, std::memory_order_relaxed);
}

void KeyStore::handToSpill(const std::vector<uint32_t>& blocks) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (const uint32_t index : blocks) {
    const bool before = counted(blocks_[index]);
    --blocks_[index].inMemory;
    ++blocks_[index].inSpills;
    settle(index, before);
  }
}

void KeyStore::release(const std::vector<uint32_t>& blocks, bool spilled) {
  if (blocks.empty()) return;
  std::lock_guard<std::mutex> lock(mutex_);
  for (const uint32_t index : blocks) {
    const bool before = counted(blocks_[index]);
    if (spilled) --blocks_[index].inSpills;
    else --blocks_[index].inMemory;
    settle(index, before);
  }
}

// --- the spill file ------------------------------------------------------------------------

// One file of sorted runs, one after the other, written through a buffer and read back by
// position. The file is removed when the object goes.
class KeyTable::SpillFile {
 public:
  explicit SpillFile(std::string path) : path_(std::move(path)) {}
  ~SpillFile() {
    if (fd_ >= 0) ::close(fd_);
    ::unlink(path_.c_str());
  }
  SpillFile(const SpillFile&) = delete;
  SpillFile& operator=(const SpillFile&) = delete;

  bool open(std::string& error) {
    fd_ = ::open(path_.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd_ < 0) {
      error = describe("create", path_, errno);
      return false;
    }
    buffer_.reserve(kSpillWriteBuffer);
    return true;
  }
  // Room for `n` more bytes at the end of the buffer (flushing it first when needed).
  char* room(size_t n, std::string& error) {
    if (buffer_.size() + n > buffer_.capacity() && !flush(error)) return nullptr;
    if (n > buffer_.capacity()) buffer_.reserve(n);
    const size_t at = buffer_.size();
    buffer_.resize(at + n);
    return buffer_.data() + at;
  }
  // Gives back the part of the last room() that was not used.
  void unused(size_t n) { buffer_.resize(buffer_.size() - n); }
  bool flush(std::string& error) {
    size_t done = 0;
    while (done < buffer_.size()) {
      const ssize_t n = ::write(fd_, buffer_.data() + done, buffer_.size() - done);
      if (n < 0) {
        if (errno == EINTR) continue;
        error = describe("write", path_, errno);
        buffer_.clear();
        return false;
      }
      done += static_cast<size_t>(n);
    }
    written_ += done;
    buffer_.clear();
    return true;
  }
  // Bytes in the file, once flushed.
  uint64_t size() const { return written_ + buffer_.size(); }
  // Reads up to `n` bytes at `offset`; the count read, or -1 with `error`.
  ssize_t read(uint64_t offset, char* out, size_t n, std::string& error) const {
    while (true) {
      const ssize_t got = ::pread(fd_, out, n, static_cast<off_t>(offset));
      if (got >= 0) return got;
      if (errno == EINTR) continue;
      error = describe("read", path_, errno);
      return -1;
    }
  }
  const std::string& path() const { return path_; }
  // Where each run lies: first byte and end.
  std::vector<std::pair<uint64_t, uint64_t>> runs;

 private:
  std::string path_;
  int fd_ = -1;
  std::vector<char> buffer_;
  uint64_t written_ = 0;
};

// Reads the entries of one spilled run in order through a buffer of its own.
class KeyTable::SpillCursor {
 public:
  SpillCursor(const SpillFile& file, uint64_t from, uint64_t end, size_t bufferSize)
      : file_(file), position_(from), end_(end), buffer_(bufferSize) {}

  // Decodes the next entry into `entry` (its text in this cursor's buffer, valid until the
  // next call); false at the end of the run, or with `error` when the file could not be read.
  bool next(KeyEntry& entry, std::string& error) {
    if (position_ == end_ && start_ == filled_) return false;
    if (!have(kLargestHeader, error)) return false;
    const char* at = buffer_.data() + start_;
    const char* const end = buffer_.data() + filled_;
    uint64_t keyLength = 0, sortLength = 0, record = 0, value = 0;
    if (!getVarint(at, end, keyLength) || !getVarint(at, end, sortLength) ||
        !getVarint(at, end, record) || !getVarint(at, end, value)) {
      error = "cannot read " + file_.path() + ": a spilled run is damaged";
      return false;
    }
    const size_t header = static_cast<size_t>(at - (buffer_.data() + start_));
    const size_t total = header + keyLength + sortLength;
    if (!have(total, error)) return false;
    if (filled_ - start_ < total) {
      error = "cannot read " + file_.path() + ": a spilled run is cut off";
      return false;
    }
    entry.text = buffer_.data() + start_ + header;
    entry.keyLength = static_cast<uint32_t>(keyLength);
    entry.sortLength = static_cast<uint32_t>(sortLength);
    entry.record = record;
    entry.value = value;
    start_ += total;
    return true;
  }

 private:
  // At least `n` bytes from start_ in the buffer, or all that is left of the run. Moves the
  // unread rest to the front before reading more, so that earlier entries are no longer
  // valid afterwards.
  bool have(size_t n, std::string& error) {
    if (filled_ - start_ >= n || position_ == end_) return true;
    std::memmove(buffer_.data(), buffer_.data() + start_, filled_ - start_);
    filled_ -= start_;
    start_ = 0;
    if (n > buffer_.size()) buffer_.resize(n);
    while (filled_ < n && position_ < end_) {
      const size_t want = static_cast<size_t>(
          std::min<uint64_t>(buffer_.size() - filled_, end_ - position_));
      const ssize_t got = file_.read(position_, buffer_.data() + filled_, want, error);
      if (got < 0) return false;
      if (got == 0) {
        error = "cannot read " + file_.path() + ": a spilled run is cut off";
        return false;
      }
      position_ += static_cast<uint64_t>(got);
      filled_ += static_cast<size_t>(got);
    }
    return true;
  }

  const SpillFile& file_;
  uint64_t position_;
  uint64_t end_;
  std::vector<char> buffer_;
  size_t start_ = 0;
  size_t filled_ = 0;
};

// The memory of a table handed to a spill, and the thread that writes it.
struct KeyTable::SpillJob {
  std::vector<uint32_t> blocks;  // of the store, held until the run is written
  TableBuffer mergeRoom;         // the table's, for the merge; outlives the sorter
  Run filling;
  std::vector<std::unique_ptr<Run>> runs;
  std::vector<Range> ranges;
  std::unique_ptr<RunSorter> sorter;  // may still be sorting the newest run
  size_t bytes = 0;              // as the budget counts them
  std::thread thread;
  std::atomic<bool> done{false};
  std::string error;
};

// One ordered input of the reading merge: the entries merged in memory or a spilled run.
struct KeyTable::Source {
  SortItem item;                          // the source's next entry
  const KeyEntry* at = nullptr;           // in memory: the entry after item
  const KeyEntry* end = nullptr;
  std::unique_ptr<SpillCursor> cursor;    // spilled
};

// Sorts one run, on a thread of its own while the pass goes on. The run is first cut by
// partitioning into buckets that lie in order one after another, and then each bucket is
// sorted: a thread that needs the run sorted at once (the end of the pass) sorts the buckets
// not yet taken side by side with the sorter, instead of waiting for one thread to sort them
// all. The run ends up sorted as one range.
class KeyTable::RunSorter {
 public:
  // Before the run is sorted, the sorter makes the next run's room [nextFrom, nextTo)
  // resident without writing to it (the table's thread fills it from the front meanwhile);
  // once the run is sorted, it makes [touchFrom, touchTo) resident (see prefaultTableMemory);
  // either unless finish was called by then.
  RunSorter(const KeyTable& table, Run& run, char* touchFrom = nullptr, char* touchTo = nullptr,
            char* nextFrom = nullptr, char* nextTo = nullptr)
      : table_(table), run_(run), touchFrom_(touchFrom), touchTo_(touchTo), nextFrom_(nextFrom),
        nextTo_(nextTo) {}
  ~RunSorter() { finish(1); }
  RunSorter(const RunSorter&) = delete;
  RunSorter& operator=(const RunSorter&) = delete;

  // Starts the sorting thread; without one the run is sorted here, at once.
  void start() {
    try {
      thread_ = std::thread([this] { run(); });
    } catch (const std::system_error&) {
      run();
    }
  }
  // Returns once the run is sorted. Buckets not yet taken are sorted here and, with
  // `helpers` above one, on as many threads in all.
  void finish(size_t helpers) {
    if (finished_) return;
    hurry_.store(true, std::memory_order_relaxed);
    {
      std::unique_lock<std::mutex> lock(mutex_);
      changed_.wait(lock, [this] { return partitioned_; });
    }
    runSideBySide(helpers < kBuckets ? helpers : kBuckets, [this](size_t) { sortBuckets(); });
    {
      std::unique_lock<std::mutex> lock(mutex_);
      changed_.wait(lock, [this] { return sorted_ == kBuckets; });
    }
    if (thread_.joinable()) thread_.join();
    finished_ = true;
  }

 private:
  // Buckets a run is cut into: three levels of partitioning.
  static constexpr size_t kBuckets = 8;
  // Items a pivot is the median of.
  static constexpr size_t kSamples = 15;
  // Memory made resident at a time, between looks at whether the run is awaited.
  static constexpr size_t kTouchStep = size_t{1} << 18;

  bool less(const SortItem& a, const SortItem& b) const { return table_.less(a, b); }

  // Makes [from, to) resident kTouchStep bytes at a time with `step`, until it is done, the
  // run is awaited or `step` gives false.
  template <typename Step>
  void makeResident(char* from, char* to, Step step) {
    for (char* at = from; at < to && !hurry_.load(std::memory_order_relaxed); at += kTouchStep)
      if (!step(at, std::min(kTouchStep, static_cast<size_t>(to - at)))) return;
  }

  void run() {
    makeResident(nextFrom_, nextTo_, populateTableMemory);
    bounds_[0] = 0;
    bounds_[kBuckets] = run_.size();
    partition(0, kBuckets);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      partitioned_ = true;
      changed_.notify_all();
    }
    sortBuckets();
    makeResident(touchFrom_, touchTo_, [](char* at, size_t bytes) {
      prefaultTableMemory(at, bytes);
      return true;
    });
  }
  // Cuts the items from bounds_[first] to bounds_[last] so that each of the buckets first to
  // last holds items no greater than those of the buckets after it.
  void partition(size_t first, size_t last) {
    if (last - first < 2) return;
    SortItem* const begin = run_.data() + bounds_[first];
    SortItem* const end = run_.data() + bounds_[last];
    SortItem* middle = end;
    const size_t count = static_cast<size_t>(end - begin);
    if (count >= 2 * kSamples) {
      // The pivot is the median of items spread over the range; the items less than it go
      // first.
      SortItem samples[kSamples];
      for (size_t i = 0; i < kSamples; ++i)
        samples[i] = begin[count * i / kSamples + count / (2 * kSamples)];
      auto ordered = [this](const SortItem& a, const SortItem& b) { return less(a, b); };
      std::nth_element(samples, samples + kSamples / 2, samples + kSamples, ordered);
      const SortItem pivot = samples[kSamples / 2];
      middle = std::partition(begin, end, [&](const SortItem& item) { return less(item, pivot); });
    }
    const size_t split = first + (last - first) / 2;
    bounds_[split] = bounds_[first] + static_cast<size_t>(middle - begin);
    partition(first, split);
    partition(split, last);
  }
  // Sorts the buckets not yet taken, one after another, until none is left.
  void sortBuckets() {
    for (size_t b = next_.fetch_add(1); b < kBuckets; b = next_.fetch_add(1)) {
      std::sort(run_.data() + bounds_[b], run_.data() + bounds_[b + 1],
                [this](const SortItem& x, const SortItem& y) { return less(x, y); });
      std::lock_guard<std::mutex> lock(mutex_);
      if (++sorted_ == kBuckets) changed_.notify_all();
    }
  }

  const KeyTable& table_;
  Run& run_;
  char* const touchFrom_;
  char* const touchTo_;
  char* const nextFrom_;
  char* const nextTo_;
  std::atomic<bool> hurry_{false};    // the run is awaited: nothing more is made resident
  size_t bounds_[kBuckets + 1] = {};  // written before partitioned_ is set, read after
  std::atomic<size_t> next_{0};       // the next bucket to take
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool partitioned_ = false;  // guarded by mutex_
  size_t sorted_ = 0;         // buckets sorted; guarded by mutex_
  bool finished_ = false;     // finish has returned; used by the owner's thread only
};

// --- the table ------------------------------------------------------------------------------

KeyTable::KeyTable(SortCompare compareSortForms, SortByte transform, bool tiesByPlainBytes)
    : compare_(compareSortForms ? compareSortForms : compareBytes),
      transform_(transform),
      tiesByPlainBytes_(tiesByPlainBytes || (!transform && compare_ == compareBytes)) {
  for (unsigned byte = 0; byte < 256; ++byte)
    transformed_[byte] = transform ? transform(static_cast<unsigned char>(byte)) : static_cast<unsigned char>(byte);
}

// The merge of the entries in memory while the table is read: the parts of merged_ up to
// mergedUpTo are final. The runs it merges are its own and freed once it is done.
struct KeyTable::BackgroundMerge {
  std::vector<std::unique_ptr<Run>> runs;
  std::vector<Range> ranges;
  std::thread thread;
  std::mutex mutex;
  std::condition_variable changed;
  size_t mergedUpTo = 0;  // guarded by mutex
  bool failed = false;    // guarded by mutex
};

KeyTable::~KeyTable() {
  finishMerge();
  waitForSorter();
  waitForRetired();
  reapSpill(true);
  keyStore().release(held_, false);
  if (budget_) {
    budget_->update(reported_, 0);
    budget_->detach(this);
  }
}

void KeyTable::useBudget(KeyBudget* budget) {
  if (budget_ || !budget) return;
  budget_ = budget;
  budget_->attach(this);
  // Under a small budget, runs and pool blocks shrink so that several tables fit in it.
  runSize_ = std::clamp(budget->limit() / 16 / (sizeof(SortItem) + sizeof(KeyEntry)),
                        kSmallestRun, kRunSize);
  reportUsage();
}

void KeyTable::waitForSorter(size_t helpers) {
  if (!sorter_) return;
  sorter_->finish(helpers);
  sorter_.reset();
}

size_t KeyTable::usage() const {
  // Each item also stands for the entry the merge will write for it.
  // The key bytes are the store's, counted by it.
  return itemSlots_ * (sizeof(SortItem) + sizeof(KeyEntry)) + mergedCount_ * sizeof(KeyEntry);
}

void KeyTable::reportUsage() {
  if (!budget_) return;
  const size_t now = usage();
  if (now == reported_) return;
  const size_t before = reported_;
  reported_ = now;
  budget_->update(before, now);
}

bool KeyTable::reading() const { return reading_; }

KeyStore& KeyTable::keyStore() {
  if (budget_) return budget_->store();
  if (!ownStore_) ownStore_ = std::make_unique<KeyStore>(nullptr, kBlockSize);
  return *ownStore_;
}

void KeyTable::add(std::string_view key, uint64_t record, uint64_t value) {
  append(key, std::string_view(), record, value);
}

void KeyTable::add(std::string_view key, std::string_view sortForm, uint64_t record) {
  append(key, sortForm, record, 0);
}

void KeyTable::append(std::string_view key, std::string_view sortForm, uint64_t record,
                      uint64_t value) {
  if (!failure_.empty() || reading_) return;  // the table has already failed or is closed
  ++added_;
  ++entriesInMemory_;
  // Key and sort form lie side by side in one piece of the store.
  bool grew = false;
  const KeyStore::Piece piece = keyStore().put(key, sortForm, record, storeCursor_, held_, grew);
  SortItem item;
  item.entry.text = piece.text;
  item.entry.keyLength = static_cast<uint32_t>(key.size());
  item.entry.sortLength = static_cast<uint32_t>(sortForm.size());
  item.entry.record = record;
  item.entry.value = value;
  item.prefix = prefixOf(sortForm.empty() ? key : sortForm);
  if (filling_.capacity() == 0) {
    filling_.reserve(runSize_);
    itemSlots_ += filling_.capacity();
  }
  filling_.push_back(item);
  if (filling_.size() >= runSize_) closeRun();
  reportUsage();
  // The store took a block: the tables may have to spill.
  if (grew && budget_) budget_->update(0, 0);
}

std::string_view KeyTable::sortForm(const KeyEntry& entry) const {
  if (entry.sortLength == 0) return key(entry);
  return {entry.text + entry.keyLength, entry.sortLength};
}

size_t KeyTable::spilledRuns() const { return spillFile_ ? spillFile_->runs.size() : 0; }

KeyTable::Prefix16 KeyTable::prefixOf(std::string_view text) const {
  Prefix16 prefix;
  const size_t n = text.size() < 16 ? text.size() : 16;
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  if (!transform_ && n == 16) {
    // The two words straight from the form.
    uint64_t high;
    uint64_t low;
    std::memcpy(&high, bytes, 8);
    std::memcpy(&low, bytes + 8, 8);
    if constexpr (std::endian::native == std::endian::little) {
      high = __builtin_bswap64(high);
      low = __builtin_bswap64(low);
    }
    prefix.high = high;
    prefix.low = low;
    return prefix;
  }
  // Byte by byte into the words, so that the bytes past the form stay zero whatever the
  // transform makes of a zero byte.
  const size_t inHigh = n < 8 ? n : 8;
  for (size_t i = 0; i < inHigh; ++i)
    prefix.high |= uint64_t{transformed_[bytes[i]]} << (56 - 8 * i);
  for (size_t i = 8; i < n; ++i)
    prefix.low |= uint64_t{transformed_[bytes[i]]} << (56 - 8 * (i - 8));
  return prefix;
}

bool KeyTable::less(const SortItem& a, const SortItem& b) const {
  if (a.prefix.high != b.prefix.high) return a.prefix.high < b.prefix.high;
  if (a.prefix.low != b.prefix.low) return a.prefix.low < b.prefix.low;
  const std::string_view formA = sortForm(a.entry);
  const std::string_view formB = sortForm(b.entry);
  if (tiesByPlainBytes_ && formA.size() == formB.size() && formA.size() <= 16) {
    // The prefixes hold the whole forms: they are equal through the transform, and the plain
    // bytes decide (none to compare without a transform). A repeated short key, the common
    // case, is then told by its record alone.
    if (transform_) {
      const int c = std::memcmp(formA.data(), formB.data(), formA.size());
      if (c != 0) return c < 0;
    }
    if (a.entry.sortLength == 0 && b.entry.sortLength == 0) return a.entry.record < b.entry.record;
    const int c = compareBytes(key(a.entry), key(b.entry));
    if (c != 0) return c < 0;
    return a.entry.record < b.entry.record;
  }
  // Equal forms compare equal under any order; a repeated key is common and needs no more.
  // Without a transform, equal prefixes are the forms' first sixteen bytes themselves, so only
  // the bytes after them are left to compare.
  bool equalForms;
  if (formA.size() != formB.size()) {
    equalForms = false;
  } else if (!transform_) {
    equalForms = formA.size() <= 16 ||
                 std::memcmp(formA.data() + 16, formB.data() + 16, formA.size() - 16) == 0;
  } else {
    equalForms = std::memcmp(formA.data(), formB.data(), formA.size()) == 0;
  }
  if (!equalForms) {
    const int c = compare_(formA, formB);
    if (c != 0) return c < 0;
  }
  // Keys that are their own equal sort forms are equal too.
  if (!equalForms || a.entry.sortLength != 0 || b.entry.sortLength != 0) {
    const int c = compareBytes(key(a.entry), key(b.entry));
    if (c != 0) return c < 0;
  }
  return a.entry.record < b.entry.record;
}

void KeyTable::closeRun() {
  if (filling_.empty()) return;
  waitForSorter();
  runs_.push_back(std::make_unique<Run>(std::move(filling_)));
  filling_ = Run();
  // The next run's room is taken now, and the sorter makes it resident ahead of the entries
  // this thread writes into it from the front, so that appending takes few page faults.
  filling_.reserve(runSize_);
  itemSlots_ += filling_.capacity();
  char* const nextFrom = reinterpret_cast<char*>(filling_.data());
  char* const nextTo = nextFrom + filling_.capacity() * sizeof(SortItem);
  Run* run = runs_.back().get();
  ranges_.emplace_back(run->data(), run->size());
  // The merge's room for the entries in memory, up to the end of this run, is made resident
  // by the sorter. Under a budget a table holds no more entries in memory than the budget
  // has room for: the mapping is made for them once; its pages are taken as they are touched.
  // A table that spilled merges its runs on the spill's thread while the pass goes on, and
  // its last entries through a heap: its memory is not taken before it is needed then.
  if (budget_ && !spillFile_ && !mergeRoom_.data()) {
    try {
      mergeRoom_ = TableBuffer(budget_->limit() / (sizeof(SortItem) + sizeof(KeyEntry)) * sizeof(KeyEntry));
    } catch (const std::bad_alloc&) {
      // The merge takes new memory at the end instead.
    }
  }
  char* touchFrom = nullptr;
  char* touchTo = nullptr;
  const size_t share = std::min(entriesInMemory_ * sizeof(KeyEntry), mergeRoom_.size());
  if (share > mergeRoomHanded_) {
    touchFrom = mergeRoom_.data() + mergeRoomHanded_;
    touchTo = mergeRoom_.data() + share;
    mergeRoomHanded_ = share;
  }
  // The sorter reads the pool blocks that hold this run's keys; they were written before the
  // thread started and never move or change, while this thread goes on filling later blocks.
  sorter_ = std::make_unique<RunSorter>(*this, *run, touchFrom, touchTo, nextFrom, nextTo);
  sorter_->start();
}

void KeyTable::closeLastRun(Run& filling, std::vector<std::unique_ptr<Run>>& runs,
                            std::vector<Range>& ranges) const {
  if (filling.empty()) return;
  // The entries added since the last run are sorted in pieces side by side, in place, each
  // piece becoming a sorted range of its own for the merge.
  const size_t pieces = piecesFor(filling.size(), kSmallestPiece);
  runs.push_back(std::make_unique<Run>(std::move(filling)));
  filling = Run();
  Run& run = *runs.back();
  const size_t first = ranges.size();
  for (size_t p = 0; p < pieces; ++p) {
    const size_t from = run.size() * p / pieces;
    const size_t to = run.size() * (p + 1) / pieces;
    ranges.emplace_back(run.data() + from, to - from);
  }
  runSideBySide(pieces, [&](size_t p) {
    SortItem* begin = const_cast<SortItem*>(ranges[first + p].data());
    std::sort(begin, begin + ranges[first + p].size(),
              [this](const SortItem& a, const SortItem& b) { return less(a, b); });
  });
}

void KeyTable::mergeRange(const std::vector<Range>& ranges, KeyEntry* out) const {
  // A k-way merge through a tree of losers over the ranges' next items: each entry taken
  // costs one comparison per level of the tree, against the item that lost there before. It
  // reads every range front to back and writes the result front to back.
  std::vector<const SortItem*> next;
  std::vector<const SortItem*> ends;
  for (const Range& range : ranges) {
    if (range.empty()) continue;
    next.push_back(range.data());
    ends.push_back(range.data() + range.size());
  }
  const size_t k = next.size();
  if (k == 0) return;
  if (k == 1) {
    for (const SortItem* item = next[0]; item != ends[0]; ++item) *out++ = item->entry;
    return;
  }
  // Whether range x's next item goes before range y's; a range at its end goes last, and of
  // two equal items that of the earlier range first.
  auto first = [&](size_t x, size_t y) {
    if (next[x] == ends[x]) return false;
    if (next[y] == ends[y]) return true;
    return x < y ? !less(*next[y], *next[x]) : less(*next[x], *next[y]);
  };
  // The leaves are nodes k..2k-1, node n's parent is n / 2; loser[n] is the range that lost
  // at inner node n, loser[0] the winner of the whole tree.
  std::vector<size_t> loser(k);
  {
    std::vector<size_t> winner(2 * k);
    for (size_t r = 0; r < k; ++r) winner[k + r] = r;
    for (size_t n = k - 1; n >= 1; --n) {
      const size_t a = winner[2 * n];
      const size_t b = winner[2 * n + 1];
      const bool aFirst = first(a, b);
      winner[n] = aFirst ? a : b;
      loser[n] = aFirst ? b : a;
    }
    loser[0] = winner[1];
  }
  // Comparing equal prefixes reads the keys, which lie in the store in the order they
  // arrived: the key of an item a few places ahead in its range is asked for beforehand.
  constexpr ptrdiff_t kAhead = 4;
  while (true) {
    size_t w = loser[0];
    if (next[w] == ends[w]) break;  // every range is at its end
    *out++ = next[w]->entry;
    ++next[w];
    if (ends[w] - next[w] > kAhead) __builtin_prefetch(next[w][kAhead].entry.text);
    for (size_t n = (k + w) / 2; n >= 1; n /= 2)
      if (first(loser[n], w)) std::swap(loser[n], w);
    loser[0] = w;
  }
}

void KeyTable::mergeInMemory() {
  // The last entries are sorted while the sorter may still be busy with the run before;
  // what is left of that run is then sorted side by side.
  closeLastRun(filling_, runs_, ranges_);
  waitForSorter(piecesFor(kRunSize, kSmallestPiece));
  filling_ = Run();  // the room of a run that got no entry
  size_t total = 0;
  for (const Range& range : ranges_) total += range.size();
  if (!spillFile_ && ranges_.size() > 1 && total >= 2 * kSmallestPiece) {
    // Without spills the table is read straight from merged_: the reading begins with the
    // first parts while the merge goes on with the others.
    merged_ = mergeOutput(mergeRoom_, total);
    mergeRoom_ = TableBuffer();
    mergeRoomHanded_ = 0;
    mergedCount_ = total;
    mergedKnown_ = 0;
    auto merge = std::make_unique<BackgroundMerge>();
    merge->runs = std::move(runs_);
    merge->ranges = std::move(ranges_);
    BackgroundMerge* running = merge.get();
    try {
      running->thread = std::thread([this, running] { runBackgroundMerge(*running); });
      merging_ = std::move(merge);
    } catch (const std::system_error&) {
      mergeInto(running->ranges, mergedEntries(), total, nullptr);
      retire(std::move(running->runs), TableBuffer());
      mergedKnown_ = total;
    }
    ranges_.clear();
    runs_.clear();
    itemSlots_ = 0;
    return;
  }
  merged_ = mergeRanges(ranges_, mergedCount_, mergeRoom_);
  mergeRoom_ = TableBuffer();
  mergeRoomHanded_ = 0;
  mergedKnown_ = mergedCount_;
  ranges_.clear();
  retire(std::move(runs_), TableBuffer());
  runs_.clear();
  itemSlots_ = 0;
}

void KeyTable::retire(std::vector<std::unique_ptr<Run>> runs, TableBuffer merged) {
  waitForRetired();
  // Giving large mappings back to the system takes a while: it is done beside the writing of
  // the index, which needs none of it.
  auto free = [runs = std::move(runs), merged = std::move(merged)]() mutable {
    // The pages go first, which the system does beside page faults of the other threads;
    // unmapping them then is quick.
    for (const auto& run : runs) discardTableMemory(run->data(), run->capacity() * sizeof(SortItem));
    discardTableMemory(merged.data(), merged.size());
    runs.clear();
    merged = TableBuffer();
  };
  try {
    retiring_ = std::thread(std::move(free));
  } catch (const std::system_error&) {
    // No thread: the memory went with the thread's copy of `free`, here.
  }
}

void KeyTable::waitForRetired() {
  if (retiring_.joinable()) retiring_.join();
}

void KeyTable::runBackgroundMerge(BackgroundMerge& merge) {
  bool failed = false;
  try {
    mergeInto(merge.ranges, mergedEntries(), mergedCount_, &merge);
  } catch (...) {
    failed = true;  // no memory for the merge's own bookkeeping
  }
  {
    std::lock_guard<std::mutex> lock(merge.mutex);
    merge.failed = failed;
    if (!failed) merge.mergedUpTo = mergedCount_;
    merge.changed.notify_all();
  }
  merge.ranges.clear();
  for (const auto& run : merge.runs) discardTableMemory(run->data(), run->capacity() * sizeof(SortItem));
  merge.runs.clear();
}

bool KeyTable::waitMerged(size_t count) {
  if (count <= mergedKnown_) return true;
  if (!merging_) return false;
  BackgroundMerge& merge = *merging_;
  std::unique_lock<std::mutex> lock(merge.mutex);
  merge.changed.wait(lock, [&] { return merge.failed || merge.mergedUpTo >= count; });
  mergedKnown_ = merge.mergedUpTo;
  return !merge.failed;
}

void KeyTable::finishMerge() {
  if (!merging_) return;
  if (merging_->thread.joinable()) merging_->thread.join();
  if (!merging_->failed) mergedKnown_ = mergedCount_;
  merging_.reset();
}

TableBuffer KeyTable::mergeOutput(TableBuffer& room, size_t count) {
  if (room.data() && room.size() >= count * sizeof(KeyEntry)) return std::move(room);
  return TableBuffer(count * sizeof(KeyEntry));
}

TableBuffer KeyTable::mergeRanges(const std::vector<Range>& ranges, size_t& count,
                                  TableBuffer& room) const {
  size_t total = 0;
  for (const Range& range : ranges) total += range.size();
  // Not cleared: every entry is written by the merge, each part by its own thread.
  TableBuffer merged = mergeOutput(room, total);
  count = total;
  mergeInto(ranges, reinterpret_cast<KeyEntry*>(merged.data()), total, nullptr);
  return merged;
}

void KeyTable::mergeInto(const std::vector<Range>& ranges_, KeyEntry* const out, size_t total,
                         BackgroundMerge* progress) const {
  const Range* longest = nullptr;
  for (const Range& range : ranges_)
    if (!longest || range.size() > longest->size()) longest = &range;
  if (total > 0) {
    // The output is cut into parts at items of the longest range; each part takes, from every
    // range, the items from the part's first cut to its next, and the parts are merged side by
    // side. Cutting every range at the same item keeps the parts in order one after another.
    // Keys of some parts take longer to compare than others (longer prefixes in common, more
    // bytes a character), so the parts are four times as many as the threads that merge them;
    // for a merge read while it goes, up to sixteen times (parts of at least kSmallestPiece
    // entries), so that the entries known to be final follow the merge closely and little is
    // left to write once it ends.
    const size_t threads = ranges_.size() < 2 ? 1 : piecesFor(total, kSmallestPiece);
    size_t parts = threads > 1 ? threads * 4 : 1;
    if (progress && threads > 1)
      parts = std::max(parts, std::min(threads * 16, total / kSmallestPiece));
    std::vector<const SortItem*> cuts;  // the item each part after the first starts at
    for (size_t p = 1; p < parts; ++p) cuts.push_back(&(*longest)[longest->size() * p / parts]);
    std::vector<std::vector<Range>> pieces(parts);
    std::vector<size_t> offsets(parts, 0);
    for (const Range& range : ranges_) {
      const SortItem* from = range.data();
      const SortItem* const end = range.data() + range.size();
      for (size_t p = 0; p < parts; ++p) {
        const SortItem* to = end;
        if (p + 1 < parts) {
          to = std::lower_bound(from, end, *cuts[p],
                                [this](const SortItem& a, const SortItem& b) { return less(a, b); });
        }
        pieces[p].emplace_back(from, static_cast<size_t>(to - from));
        for (size_t q = p + 1; q < parts; ++q) offsets[q] += static_cast<size_t>(to - from);
        from = to;
      }
    }
    if (!progress) {
      runShared(parts, threads, [&](size_t p) { mergeRange(pieces[p], out + offsets[p]); });
      return;
    }
    // The parts end about in order (each thread takes the next one); the entries up to the
    // first part not yet ended are final.
    std::vector<char> ended(parts, 0);
    size_t firstOpen = 0;
    runShared(parts, threads, [&](size_t p) {
      mergeRange(pieces[p], out + offsets[p]);
      std::lock_guard<std::mutex> lock(progress->mutex);
      ended[p] = 1;
      while (firstOpen < parts && ended[firstOpen]) ++firstOpen;
      const size_t final = firstOpen < parts ? offsets[firstOpen] : total;
      if (final > progress->mergedUpTo) {
        progress->mergedUpTo = final;
        progress->changed.notify_all();
      }
    });
  }
}

void KeyTable::release() {
  finishMerge();
  // The sorter may still be sorting a run, or touching the merge's room, that go here.
  waitForSorter();
  mergeRoom_ = TableBuffer();
  mergeRoomHanded_ = 0;
  entriesInMemory_ = 0;
  filling_ = Run();
  ranges_.clear();
  runs_.clear();
  itemSlots_ = 0;
  merged_ = TableBuffer();
  mergedCount_ = 0;
  keyStore().release(held_, false);
  held_.clear();
}

bool KeyTable::writeRun(const KeyEntry* entries, size_t count, std::string& error) {
  const uint64_t from = spillFile_->size();
  for (size_t i = 0; i < count; ++i) {
    const KeyEntry& entry = entries[i];
    const size_t bytes = size_t{entry.keyLength} + entry.sortLength;
    char* out = spillFile_->room(kLargestHeader + bytes, error);
    if (!out) return false;
    char* at = putVarint(out, entry.keyLength);
    at = putVarint(at, entry.sortLength);
    at = putVarint(at, entry.record);
    at = putVarint(at, entry.value);
    std::memcpy(at, entry.text, bytes);
    at += bytes;
    spillFile_->unused(kLargestHeader + bytes - static_cast<size_t>(at - out));
  }
  // The run must be in the file before its memory is freed: a full disk shows here.
  if (!spillFile_->flush(error)) return false;
  spillFile_->runs.emplace_back(from, spillFile_->size());
  return true;
}

void KeyTable::runSpill(SpillJob& job) {
  if (job.sorter) job.sorter->finish(1);
  job.sorter.reset();
  closeLastRun(job.filling, job.runs, job.ranges);
  size_t count = 0;
  TableBuffer merged = mergeRanges(job.ranges, count, job.mergeRoom);
  job.ranges.clear();
  job.runs.clear();
  writeRun(reinterpret_cast<const KeyEntry*>(merged.data()), count, job.error);
  merged = TableBuffer();
  keyStore().release(job.blocks, true);
  job.blocks.clear();
  job.done.store(true, std::memory_order_release);
}

void KeyTable::startSpill() {
  if (!failure_.empty() || reading_ || !budget_) return;
  reapSpill(true);  // one spill at a time writes the table's file
  if (!failure_.empty()) return;
  if (!spillFile_) {
    spillFile_ = std::make_unique<SpillFile>(budget_->newSpillFile());
    std::string error;
    if (!spillFile_->open(error)) {
      failure_ = error;
      budget_->fail(error);
      release();
      reportUsage();
      return;
    }
  }
  auto job = std::make_unique<SpillJob>();
  keyStore().handToSpill(held_);
  job->blocks = std::move(held_);
  held_.clear();
  job->filling = std::move(filling_);
  job->runs = std::move(runs_);
  job->ranges = std::move(ranges_);
  job->sorter = std::move(sorter_);
  job->mergeRoom = std::move(mergeRoom_);
  mergeRoomHanded_ = 0;
  job->bytes = reported_;
  filling_ = Run();
  runs_.clear();
  ranges_.clear();
  itemSlots_ = 0;
  entriesInMemory_ = 0;
  // The budget keeps counting these bytes as the spill's until it has finished.
  reported_ = 0;
  {
    std::lock_guard<std::mutex> lock(budget_->mutex_);
    ++budget_->spillsUnderWay_;
  }
  SpillJob* running = job.get();
  job_ = std::move(job);
  try {
    running->thread = std::thread([this, running] { runSpill(*running); });
  } catch (const std::system_error&) {
    runSpill(*running);
  }
}

void KeyTable::reapSpill(bool wait) {
  if (!job_) return;
  if (!wait && !job_->done.load(std::memory_order_acquire)) return;
  if (job_->thread.joinable()) job_->thread.join();
  if (!job_->error.empty() && failure_.empty()) {
    failure_ = job_->error;
    budget_->fail(failure_);
  }
  const size_t bytes = job_->bytes;
  job_.reset();
  budget_->released(bytes);
}

bool KeyTable::startReading(bool dropRepeats, std::string& error, bool rereadable) {
  reapSpill(true);
  // The pass is over: what the tables still add may come from the threads that read them.
  keyStore().shareBetweenThreads();
  if (failure_.empty() && !reading_) mergeInMemory();
  reading_ = true;
  dropRepeats_ = dropRepeats;
  rereadable_ = rereadable;
  if (!failure_.empty()) {
    error = failure_;
    return false;
  }
  inMemoryOnly_ = !spillFile_;
  return openSources(error);
}

bool KeyTable::openSources(std::string& error) {
  haveLast_ = false;
  emitted_ = nullptr;
  heap_.clear();
  sources_.clear();
  if (inMemoryOnly_) {
    memoryBegin_ = mergedEntries();
    memoryAt_ = memoryBegin_;
    memoryEnd_ = memoryBegin_ + mergedCount_;
    return true;
  }
  // The read buffers of all runs together take a small share of the budget.
  const size_t runCount = spillFile_->runs.size();
  const size_t limit = budget_ ? budget_->limit() : kBlockSize * 64;
  const size_t bufferSize =
      std::clamp(limit / 64 / (runCount + 1), kSmallestReadBuffer, kLargestReadBuffer);
  if (mergedCount_ > 0) {
    auto source = std::make_unique<Source>();
    source->at = mergedEntries();
    source->end = mergedEntries() + mergedCount_;
    sources_.push_back(std::move(source));
  }
  for (const auto& [from, to] : spillFile_->runs) {
    auto source = std::make_unique<Source>();
    source->cursor = std::make_unique<SpillCursor>(*spillFile_, from, to, bufferSize);
    sources_.push_back(std::move(source));
  }
  for (auto& source : sources_) {
    if (advance(*source)) heap_.push_back(source.get());
    if (!readFailure_.empty()) {
      error = readFailure_;
      return false;
    }
  }
  std::make_heap(heap_.begin(), heap_.end(),
                 [this](const Source* a, const Source* b) { return less(b->item, a->item); });
  return true;
}

bool KeyTable::rewind(std::string& error) {
  if (!reading_ || !rereadable_ || !failure_.empty() || !readFailure_.empty()) {
    error = !failure_.empty() ? failure_ : !readFailure_.empty() ? readFailure_
                                                                  : "the keys cannot be read again";
    return false;
  }
  return openSources(error);
}

void KeyTable::endReading() {
  if (reading_) finishReading();
}

bool KeyTable::advance(Source& source) {
  if (source.cursor) {
    if (!source.cursor->next(source.item.entry, readFailure_)) return false;
  } else {
    if (source.at == source.end) return false;
    source.item.entry = *source.at++;
  }
  source.item.prefix = prefixOf(sortForm(source.item.entry));
  return true;
}

bool KeyTable::nextSpan(size_t most, size_t mostKeyBytes, const KeyEntry*& begin,
                        const KeyEntry*& end) {
  if (!reading_ || !inMemoryOnly_ || !failure_.empty() || !readFailure_.empty()) return false;
  begin = memoryAt_;
  const size_t left = static_cast<size_t>(memoryEnd_ - memoryAt_);
  const KeyEntry* const last = memoryAt_ + (left < most ? left : most);
  if (!waitMerged(static_cast<size_t>(last - memoryBegin_))) {
    readFailure_ = "merging the keys failed: out of memory";
    end = begin;
    return true;
  }
  size_t keyBytes = 0;
  while (memoryAt_ != last && (memoryAt_ == begin || keyBytes < mostKeyBytes))
    keyBytes += (memoryAt_++)->keyLength;
  end = memoryAt_;
  return true;
}

const KeyEntry* KeyTable::next() {
  if (!reading_ || !failure_.empty() || !readFailure_.empty()) return nullptr;
  if (inMemoryOnly_) {
    while (memoryAt_ != memoryEnd_) {
      const size_t index = static_cast<size_t>(memoryAt_ - memoryBegin_);
      if (index >= mergedKnown_ && !waitMerged(index + 1)) {
        readFailure_ = "merging the keys failed: out of memory";
        return nullptr;
      }
      const KeyEntry* entry = memoryAt_++;
      // The keys lie in the pool in the order they arrived, not in this one.
      constexpr size_t kAhead = 16;
      if (index + 1 + kAhead < mergedKnown_) __builtin_prefetch(memoryAt_[kAhead].text);
      if (dropRepeats_ && entry != memoryBegin_ && entry[-1].record == entry->record &&
          key(entry[-1]) == key(*entry))
        continue;
      return entry;
    }
    if (!rereadable_) finishReading();
    return nullptr;
  }
  // heap_[0] is the source of the least next entry; the entry handed out last stays in its
  // source's item until the source advances here.
  while (true) {
    if (emitted_) {
      emitted_ = nullptr;
      if (advance(*heap_.front())) {
        siftDownTop();
      } else {
        if (!readFailure_.empty()) return nullptr;
        heap_.front() = heap_.back();
        heap_.pop_back();
        if (!heap_.empty()) siftDownTop();
      }
    }
    if (heap_.empty()) {
      if (!rereadable_) finishReading();
      return nullptr;
    }
    emitted_ = heap_.front();
    const KeyEntry& entry = emitted_->item.entry;
    if (dropRepeats_) {
      if (haveLast_ && lastRecord_ == entry.record && lastKey_ == key(entry)) continue;
      haveLast_ = true;
      lastRecord_ = entry.record;
      lastKey_.assign(key(entry));
    }
    return &entry;
  }
}

void KeyTable::siftDownTop() {
  const size_t count = heap_.size();
  Source* const moving = heap_[0];
  size_t at = 0;
  while (true) {
    size_t child = 2 * at + 1;
    if (child >= count) break;
    if (child + 1 < count && less(heap_[child + 1]->item, heap_[child]->item)) ++child;
    if (!less(heap_[child]->item, moving->item)) break;
    heap_[at] = heap_[child];
    at = child;
  }
  heap_[at] = moving;
}

void KeyTable::finishReading() {
  // Everything was handed out: the memory and the spill file go at once, for the indexes
  // still to be written.
  finishMerge();
  heap_.clear();
  sources_.clear();
  emitted_ = nullptr;
  memoryBegin_ = memoryAt_ = memoryEnd_ = nullptr;
  spillFile_.reset();
  retire({}, std::move(merged_));
  release();
  reportUsage();
}

bool KeyTable::readingFailed(std::string& error) const {
  if (readFailure_.empty()) return false;
  error = readFailure_;
  return true;
}

}  // namespace processor
