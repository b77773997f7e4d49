
#include "SourceReport.h"

#include <charconv>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <cstddef>
#include <cstdio>
#include <algorithm>
#include <atomic>
#include <bit>
#include <memory>
#include <cstring>
#include <functional>
#include <mutex>
#include <system_error>
#include <filesystem>
#include <thread>

#include "Platform.h"
#include "report/QuickFold.h"
#include "writers/TextFolding.h"

namespace processor {

uint64_t SourceReport::passMemory() {
  return kScratchMemory + (uint64_t{1} << kMostBucketBits) * KeyBuckets::kChunk;
}

namespace {

// Spellings of a group of equal folded hashes up to which each is folded once.
constexpr size_t kFewSpellings = 8;

bool isContinuationByte(unsigned char byte) { return (byte & 0xC0) == 0x80; }

bool isControlStart(unsigned char byte) { return byte < 0x20 || byte == 0x7F || byte == 0xC2; }

// Whether `text` holds a byte that a control character begins with (C0, DEL, and C2, with
// which the C1 controls and other characters begin), sixteen bytes at a time.
bool mayHoldControl(std::string_view text) {
  const char* const bytes = text.data();
  const size_t size = text.size();
  size_t i = 0;
#if defined(__SSE2__)
  if (size >= 16) {
    const __m128i lastControl = _mm_set1_epi8(0x1F);
    const __m128i del = _mm_set1_epi8(0x7F);
    const __m128i c2 = _mm_set1_epi8(static_cast<char>(0xC2));
    auto anyIn = [&](size_t at) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + at));
      const __m128i hits = _mm_or_si128(_mm_cmpeq_epi8(_mm_min_epu8(v, lastControl), v),
                                        _mm_or_si128(_mm_cmpeq_epi8(v, del), _mm_cmpeq_epi8(v, c2)));
      return _mm_movemask_epi8(hits) != 0;
    };
    for (; i + 16 <= size; i += 16)
      if (anyIn(i)) return true;
    // The last sixteen bytes, overlapping those looked at.
    return i < size && anyIn(size - 16);
  }
#endif
  for (; i < size; ++i)
    if (isControlStart(static_cast<unsigned char>(bytes[i]))) return true;
  return false;
}

// The decimal digits of `value`, by comparisons rather than divisions.
uint64_t digitsOf(uint64_t value) {
  uint64_t digits = 1;
  for (uint64_t power = 10; digits < 20 && value >= power; power *= 10) ++digits;
  return digits;
}

// Writes the `digits` decimal digits of `value` at `out`; gives the end.
char* writeDigits(char* out, uint64_t value, uint64_t digits) {
  return std::to_chars(out, out + digits, value).ptr;
}

// How far ahead the report's threads ask for the lines of a batch they read front to back:
// the batch was filled on another processor, and its lines were dropped from that one's
// caches, so that each line would otherwise be waited for when first read.
constexpr size_t kPrefetchRecords = 8;
constexpr size_t kPrefetchBytes = 256;

void prefetchAhead(const std::vector<ReportBatch::Record>& records, size_t r,
                   std::string_view excerpts, size_t excerptAt) {
  if (r + kPrefetchRecords < records.size()) __builtin_prefetch(&records[r + kPrefetchRecords]);
  if (excerptAt + kPrefetchBytes < excerpts.size())
    __builtin_prefetch(excerpts.data() + excerptAt + kPrefetchBytes);
}

void appendNumber(std::string& out, uint64_t value) {
  char digits[24];
  const auto result = std::to_chars(digits, digits + sizeof digits, value);
  out.append(digits, result.ptr);
}

}  // namespace

// The buffers one thread of the key sections' sweeps reuses from bucket to bucket, so that a
// bucket allocates nothing once they have grown. They are the report's, not the thread's, and
// are freed at once when the key sections are written, not as each sweep's threads end:
// freeing memory takes the process's address-space lock from the writers' threads, and makes
// the system stop each running thread of the process to forget the freed pages.
struct SourceReport::SweepBuffers {
  // An item of the bucket being swept.
  struct Item {
    uint64_t folded;
    uint32_t record_;
    uint32_t line;
    uint32_t at;  // the key's offset in data, which grows with the record; its lengths stand before it
    uint32_t record() const { return record_; }
  };
  // A key of a group of equal folded hashes: its folded form in `foldedText`.
  struct Member {
    size_t foldedAt, foldedLength;
    std::string_view key;
    const Item* item;
  };
  std::string data;
  std::vector<Item> items;
  std::vector<Item> spread;       // the items sorted by the bits below the bucket's
  std::vector<uint32_t> starts;   // where the items of each value of those bits begin
  std::vector<Member> members;
  std::vector<Member> spellings;        // of a group: its distinct keys, each folded once
  std::vector<uint32_t> spellingOf;     // of each item of the group, its spelling
  std::vector<uint32_t> spellingOrder;  // the spellings by (folded form, key)
  std::string foldedText, folding;
  std::string middle;  // the fields of a row between its line and its excerpt
  KeyRows rows;  // the rows of a piece
};

SourceReport::SourceReport() = default;
SourceReport::~SourceReport() { abort(); }

void SourceReport::excerptOf(std::string_view text, std::string& out) {
  std::string made;
  const std::string_view excerpt = excerptView(text, made);
  if (excerpt.data() == made.data())
    out.swap(made);
  else
    out.assign(excerpt);
}

std::string_view SourceReport::excerptView(std::string_view text, std::string& made) {
  size_t end = text.find('\n');
  if (end != std::string_view::npos) text = text.substr(0, end);
  while (!text.empty() && text.back() == '\r') text.remove_suffix(1);
  // Up to where the character after the kExcerptLength-th begins (a line of at most
  // kExcerptLength bytes has no more characters than that). A C1 control (C2 and a
  // continuation byte) is one character, and the cut never falls inside it.
  size_t cut = text.size();
  if (cut > kExcerptLength) {
    size_t characters = 0;
    for (size_t i = 0; i < text.size(); ++i) {
      if (!isContinuationByte(static_cast<unsigned char>(text[i])) &&
          ++characters > kExcerptLength) {
        cut = i;
        break;
      }
    }
  }
  text = text.substr(0, cut);
  // Most first lines are plain: the excerpt is the line itself when no byte needs a blank.
  if (!mayHoldControl(text)) return text;
  made.clear();
  for (size_t i = 0; i < text.size(); ++i) {
    const unsigned char byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x20 || byte == 0x7F) {
      made.push_back(' ');
    } else if (byte == 0xC2 && i + 1 < text.size() &&
               static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
      made.push_back(' ');  // a C1 control
      ++i;
    } else {
      made.push_back(static_cast<char>(byte));
    }
  }
  return made;
}

unsigned SourceReport::bucketBitsFor(uint64_t sourceBytes) {
  unsigned bits = kFewestBucketBits;
  while (bits < kMostBucketBits && (sourceBytes >> bits) > kSourceBytesPerBucket) ++bits;
  return bits;
}

bool SourceReport::begin(const Settings& settings, std::string& error) {
  settings_ = settings;
  temporary_ = replacement_.add(settings.file);
  struct Named {
    ScratchStore* store;
    const char* suffix;
  };
  const Named stores[] = {{&entries_, ".records"},      {&excerpts_, ".excerpts"},
                          {&rows_[kWithoutKey], ".without-key"}, {&rows_[kCutKeys], ".cut"},
                          {&rows_[kUndefinedKeys], ".undefined"},
                          {&rows_[kKeysWithoutLetter], ".no-letter"}};
  for (const Named& named : stores) {
    const std::string path = temporary_ + named.suffix;
    replacement_.addScratch(path);
    scratchFiles_.push_back(path);
    named.store->setUp(path, budget_);
  }
  replacement_.addScratch(temporary_ + ".key-buckets");
  scratchFiles_.push_back(temporary_ + ".key-buckets");
  std::error_code unknownSize;
  const uintmax_t sourceBytes = std::filesystem::file_size(settings.sourceFile, unknownSize);
  bucketBits_ = unknownSize ? kMostBucketBits : bucketBitsFor(sourceBytes);
  // Fewer buckets take larger chunks: the chunks together are as large whatever their number.
  buckets_.setUp(temporary_ + ".key-buckets", size_t{1} << bucketBits_,
                 KeyBuckets::kChunk << (kMostBucketBits - bucketBits_));
  begun_ = true;
  if (!report_.open(temporary_, error)) return false;
  std::string linesError;
  if (!lines_.open(settings.linesFile.empty() ? settings.sourceFile : settings.linesFile,
                   linesError)) {
    error = "report '" + settings.file + "': " + linesError;
    return false;
  }
  return true;
}

void SourceReport::fail(const std::string& error) {
  std::lock_guard<std::mutex> lock(failureMutex_);
  if (failure_.empty()) failure_ = error;
  failed_.store(true, std::memory_order_relaxed);
}

void SourceReport::addRow(Immediate section, uint64_t number, uint64_t line,
                          std::string_view middle, std::string_view excerpt,
                          std::string& rowText_) {
  rowText_.clear();
  appendNumber(rowText_, number);
  rowText_ += '\t';
  appendNumber(rowText_, line);
  rowText_ += '\t';
  if (!middle.empty()) {
    rowText_ += middle;
    rowText_ += '\t';
  }
  rowText_ += excerpt;
  rowText_ += '\n';
  std::string error;
  if (!rows_[section].append(rowText_, error)) fail(error);
  ++rowCounts_[section];
}

bool SourceReport::addKeyItem(std::string_view key, bool keyIsExcerpt, std::string_view excerpt,
                              uint64_t number, uint64_t line) {
  KeyItem item{};
  if (settings_.caseSensitive) {
    item.folded = foldedHash(key, folded_);
  } else {
    item.folded = std::hash<std::string_view>()(key);
  }
  item.record = static_cast<uint32_t>(number);
  item.line = static_cast<uint32_t>(line);
  item.keyLength = static_cast<uint8_t>(std::min<size_t>(key.size(), 0xFF));
  // A key taken from the first line usually is the excerpt itself: it is kept once.
  item.excerptLength = keyIsExcerpt ? kExcerptIsKey
                                    : static_cast<uint16_t>(std::min<size_t>(
                                          excerpt.size(), kExcerptIsKey - 1));
  ++keyItems_;
  std::string error;
  if (!buckets_.append(static_cast<size_t>(item.folded >> (64 - bucketBits_)),
                       {std::string_view(reinterpret_cast<const char*>(&item), sizeof item),
                        key.substr(0, item.keyLength),
                        keyIsExcerpt ? std::string_view()
                                     : excerpt.substr(0, item.excerptLength)},
                       error)) {
    fail(error);
    return false;
  }
  return true;
}

void SourceReport::addRecords(ReportBatch& batch) {
  std::vector<uint64_t>& lines = batch.lines();
  lines.clear();
  if (failed()) return;
  const std::string_view excerpts = batch.excerpts();
  const std::vector<ReportBatch::Record>& records = batch.records();
  lines.resize(records.size());
  // The entries are written field by field where they lie, not packed beside and copied.
  entryBytes_.resize(records.size() * sizeof(Entry));
  char* entryAt = entryBytes_.data();
  size_t excerptAt = 0;
  for (size_t r = 0; r < records.size(); ++r) {
    const ReportBatch::Record& record = records[r];
    prefetchAhead(records, r, excerpts, excerptAt);
    const std::string_view excerpt = excerpts.substr(excerptAt, record.excerptLength);
    excerptAt += record.excerptLength;
    if (record.number != records_ + 1) {
      lines.clear();  // the second half takes nothing of the batch
      fail("report '" + settings_.file + "': record " + std::to_string(record.number) +
           " came out of order");
      return;
    }
    ++records_;
    const uint64_t line = record.position >= 0 ? lines_.lineAt(record.position) : 0;
    lines[r] = line;
    lengths_.add(record.length);
    if (record.oneLine) oneLineLengths_.add(record.length);
    const uint32_t entryLine = static_cast<uint32_t>(line);
    const uint32_t entryLength =
        record.length > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(record.length);
    const uint8_t oneLine = record.oneLine ? 1 : 0;
    std::memcpy(entryAt + offsetof(Entry, line), &entryLine, sizeof entryLine);
    std::memcpy(entryAt + offsetof(Entry, length), &entryLength, sizeof entryLength);
    std::memcpy(entryAt + offsetof(Entry, excerptLength), &record.excerptLength,
                sizeof record.excerptLength);
    std::memcpy(entryAt + offsetof(Entry, oneLine), &oneLine, sizeof oneLine);
    entryAt += sizeof(Entry);
    if (record.keyCount == 0) addRow(kWithoutKey, record.number, line, {}, excerpt, rowText_);
  }
  // The entries and the excerpts of the batch, each as one piece: the stores hold them one
  // after the other as they would a record at a time.
  std::string error;
  if (!entries_.append(entryBytes_, error) || !excerpts_.append(excerpts.substr(0, excerptAt), error))
    fail(error);
}

void SourceReport::addKeys(const ReportBatch& batch) {
  if (failed()) return;
  const std::vector<ReportBatch::Record>& records = batch.records();
  const std::vector<uint64_t>& lines = batch.lines();
  if (lines.size() != records.size()) return;  // the first half failed
  const std::string_view excerpts = batch.excerpts();
  const std::vector<uint16_t>& keys = batch.keys();
  const std::string_view keyBytes = batch.keyBytes();
  const auto& keyFacts = batch.keyFacts();
  size_t excerptAt = 0, keyIndex = 0, keyAt = 0, nextFacts = 0;
  for (size_t r = 0; r < records.size(); ++r) {
    const ReportBatch::Record& record = records[r];
    prefetchAhead(records, r, excerpts, excerptAt);
    if (keyAt + kPrefetchBytes < keyBytes.size())
      __builtin_prefetch(keyBytes.data() + keyAt + kPrefetchBytes);
    const std::string_view excerpt = excerpts.substr(excerptAt, record.excerptLength);
    excerptAt += record.excerptLength;
    const uint64_t line = lines[r];
    for (uint32_t k = 0; k < record.keyCount; ++k, ++keyIndex) {
      const uint16_t code = keys[keyIndex];
      const bool keyIsExcerpt = (code & ReportBatch::kKeyIsExcerpt) != 0;
      const size_t length = code & ~ReportBatch::kKeyIsExcerpt;
      const std::string_view key = keyIsExcerpt ? excerpt : keyBytes.substr(keyAt, length);
      if (!keyIsExcerpt) keyAt += length;
      KeyFacts facts{};
      if (nextFacts < keyFacts.size() && keyFacts[nextFacts].first == keyIndex)
        facts = keyFacts[nextFacts++].second;
      if (!settings_.multiKey &&
          !addKeyItem(key, keyIsExcerpt, excerpt, record.number, line))
        return;
      if (facts.cut) {
        std::string middle(key);
        middle += '\t';
        appendNumber(middle, facts.uncutLength);
        addRow(kCutKeys, record.number, line, middle, excerpt, keyRowText_);
      }
      if (facts.undefinedBytes) {
        std::string middle(key);
        middle += '\t';
        appendNumber(middle, facts.undefinedBytes);
        addRow(kUndefinedKeys, record.number, line, middle, excerpt, keyRowText_);
      }
      if (!quickContainsLetter(key)) addRow(kKeysWithoutLetter, record.number, line, key, excerpt, keyRowText_);
    }
  }
}

bool SourceReport::put(std::string_view text, std::string& error) {
  return report_.write(text, error);
}

bool SourceReport::header(std::string_view title, uint64_t count, std::string_view what,
                          std::string& error) {
  std::string text = "# ";
  text += title;
  text += '\n';
  if (count == 0) {
    text += "# nothing to report\n";
  } else {
    text += "# ";
    appendNumber(text, count);
    text += ' ';
    text += what;
    text += '\n';
  }
  return put(text, error);
}

bool SourceReport::row(uint64_t number, uint64_t line, std::string_view middle,
                       std::string_view excerpt, std::string& error) {
  rowText_.clear();
  appendNumber(rowText_, number);
  rowText_ += '\t';
  appendNumber(rowText_, line);
  rowText_ += '\t';
  rowText_ += middle;
  rowText_ += '\t';
  rowText_ += excerpt;
  rowText_ += '\n';
  return put(rowText_, error);
}

bool SourceReport::finishScratch(std::string& error) {
  for (ScratchStore* store : {&entries_, &excerpts_})
    if (!store->finish(error)) return false;
  for (auto& rows : rows_)
    if (!rows.finish(error)) return false;
  return buckets_.finish(error);
}

bool SourceReport::writeRun(const RunFacts& run, std::string& error) {
  std::string text = "# The run\n# ";
  appendNumber(text, run.size());
  text += " facts\n";
  for (const auto& [name, value] : run) {
    text += name;
    text += '\t';
    text += value;
    text += '\n';
  }
  return put(text, error);
}

bool SourceReport::writeImmediate(Immediate section, std::string& error) {
  static const char* const kTitles[kImmediateCount] = {
      "Records without key: RECORD LINE EXCERPT",
      "Keys cut at 255 bytes: RECORD LINE KEY BYTES EXCERPT",
      "Keys with undefined bytes: RECORD LINE KEY UNDEFINED EXCERPT",
      "Keys without any letter: RECORD LINE KEY EXCERPT"};
  static const char* const kWhat[kImmediateCount] = {"records", "keys", "keys", "keys"};
  if (!put("\n", error) || !header(kTitles[section], rowCounts_[section], kWhat[section], error))
    return false;
  if (rowCounts_[section] == 0) return true;
  return rows_[section].copyTo(report_, error);
}

namespace {

// Runs make(piece, worker) for every piece from 0 to `pieces` - 1 on `workers` threads side
// by side (the worker from 0 to workers - 1; this thread is worker 0), each thread taking the
// next piece as it is done, and gives the sum of the counts made. Stops at the first error,
// which the sum carries.
template <class Make>
auto forEachPiece(size_t pieces, size_t workers, const Make& make) {
  using Rows = decltype(make(size_t{0}, size_t{0}));
  std::atomic<size_t> next{0};
  std::atomic<bool> stop{false};
  std::vector<Rows> sums(std::max<size_t>(workers, 1));
  auto work = [&](size_t worker) {
    Rows& sum = sums[worker];
    for (size_t piece; !stop.load(std::memory_order_relaxed) &&
                       (piece = next.fetch_add(1, std::memory_order_relaxed)) < pieces;) {
      Rows rows = make(piece, worker);
      if (!rows.error.empty()) {
        sum.error = std::move(rows.error);
        stop.store(true, std::memory_order_relaxed);
        return;
      }
      sum.sharedKeys += rows.sharedKeys;
      sum.sharedRows += rows.sharedRows;
      sum.twinGroups += rows.twinGroups;
      sum.twinRows += rows.twinRows;
    }
  };
  std::vector<std::thread> threads;
  for (size_t t = 1; t < workers; ++t) {
    try {
      threads.emplace_back(work, t);
    } catch (const std::system_error&) {
      break;
    }
  }
  work(0);
  for (std::thread& thread : threads) thread.join();
  Rows total;
  for (Rows& sum : sums) {
    if (!sum.error.empty() && total.error.empty()) total.error = std::move(sum.error);
    total.sharedKeys += sum.sharedKeys;
    total.sharedRows += sum.sharedRows;
    total.twinGroups += sum.twinGroups;
    total.twinRows += sum.twinRows;
  }
  return total;
}

// Sorts the items of one bucket, which came in the order of their places (`at`), by (folded
// hash, place), `skip` being the bits of the hash that the bucket's items share.
template <class Item>
void sortByHashAndPlace(std::vector<Item>& items, std::vector<Item>& spread,
                        std::vector<uint32_t>& starts, unsigned skip) {
  auto less = [](const Item& a, const Item& b) {
    return a.folded != b.folded ? a.folded < b.folded : a.at < b.at;
  };
  const size_t count = items.size();
  if (count < 64) {
    std::sort(items.begin(), items.end(), less);
    return;
  }
  // The hashes below the bucket's bits are spread evenly: the items are first put in order
  // of the next few bits (about one value for every two items), keeping their order within
  // each, then each value's few items are sorted, which is the whole order by (hash, place).
  const unsigned bits = std::min<unsigned>(16, static_cast<unsigned>(std::bit_width(count)) - 1);
  const unsigned shift = 64 - bits;
  auto digitOf = [shift, skip](const Item& item) {
    return static_cast<size_t>((item.folded << skip) >> shift);
  };
  starts.assign((size_t{1} << bits) + 1, 0);
  for (const Item& item : items) ++starts[digitOf(item) + 1];
  for (size_t d = 1; d < starts.size(); ++d) starts[d] += starts[d - 1];
  spread.resize(count);
  for (const Item& item : items) spread[starts[digitOf(item)]++] = item;
  // starts[d] is now where the items of d + 1 begin.
  size_t begin = 0;
  for (size_t d = 0; d + 1 < starts.size(); ++d) {
    const size_t end = starts[d];
    if (end - begin > 16) {
      std::sort(spread.begin() + begin, spread.begin() + end, less);
    } else {
      for (size_t i = begin + 1; i < end; ++i) {  // insertion: equal hashes keep their order
        const Item item = spread[i];
        size_t j = i;
        for (; j > begin && item.folded < spread[j - 1].folded; --j) spread[j] = spread[j - 1];
        spread[j] = item;
      }
    }
    begin = end;
  }
  items.swap(spread);
}

}  // namespace

void SourceReport::keyRowsOf(size_t bucket, bool format, KeyRows& rows,
                             SweepBuffers& buffers) const {
  using Item = SweepBuffers::Item;
  using Member = SweepBuffers::Member;
  std::string& data = buffers.data;
  if (!buckets_.load(bucket, data, rows.error)) return;
  if (data.size() > UINT32_MAX) {
    rows.error = "report '" + settings_.file + "': too many records share the keys of one bucket";
    return;
  }
  // The items of the bucket, sorted by their hashes and records.
  std::vector<Item>& items = buffers.items;
  items.clear();
  for (size_t at = 0; at + sizeof(KeyItem) <= data.size();) {
    KeyItem item;
    std::memcpy(&item, data.data() + at, sizeof item);
    items.push_back({item.folded, item.record, item.line, static_cast<uint32_t>(at + sizeof item)});
    at += sizeof item + item.keyLength +
          (item.excerptLength == kExcerptIsKey ? 0 : item.excerptLength);
  }
  // Items came in record order: by their offsets, those of one hash stay in that order.
  sortByHashAndPlace(items, buffers.spread, buffers.starts, bucketBits_);
  const std::string_view bytes(data);
  // The lengths stand at the end of the item's header, just before the key.
  auto keyLengthOf = [&bytes](const Item& item) {
    return static_cast<uint8_t>(bytes[item.at - 3]);
  };
  auto excerptLengthOf = [&bytes](const Item& item) {
    uint16_t length;
    std::memcpy(&length, bytes.data() + item.at - 2, sizeof length);
    return length;
  };
  auto keyOf = [&](const Item& item) { return bytes.substr(item.at, keyLengthOf(item)); };
  auto excerptOf = [&](const Item& item) {
    const uint16_t length = excerptLengthOf(item);
    return length == kExcerptIsKey ? keyOf(item)
                                   : bytes.substr(item.at + keyLengthOf(item), length);
  };
  // The fields of the rows of one key between line and excerpt: TAB KEY TAB NUMBER TAB.
  std::string& middle = buffers.middle;
  auto middleOf = [&middle](std::string_view key, uint64_t number) {
    middle.assign(1, '\t');
    middle += key;
    middle += '\t';
    appendNumber(middle, number);
    middle += '\t';
  };
  // A row of a key section, `middle` in it: formatted into `out`, or only its bytes added to
  // `bytes`. Written in place: the text grows once a row, not once a field.
  auto row = [format, &middle](std::string& out, uint64_t& bytes, const Item& item,
                               std::string_view excerpt) {
    const uint64_t recordDigits = digitsOf(item.record()), lineDigits = digitsOf(item.line);
    const size_t length = recordDigits + 1 + lineDigits + middle.size() + excerpt.size() + 1;
    if (!format) {
      bytes += length;
      return;
    }
    const size_t at = out.size();
    out.resize(at + length);
    char* p = writeDigits(out.data() + at, item.record(), recordDigits);
    *p++ = '\t';
    p = writeDigits(p, item.line, lineDigits);
    std::memcpy(p, middle.data(), middle.size());
    p += middle.size();
    std::memcpy(p, excerpt.data(), excerpt.size());
    p[excerpt.size()] = '\n';
  };
  // The keys of one group of equal folded hashes, compared themselves: equal hashes of
  // different texts are told apart here. Their folded forms lie one after the other in
  // `foldedText`, so that a group allocates nothing once the buffers have grown.
  std::vector<Member>& members = buffers.members;
  std::string& foldedText = buffers.foldedText;
  std::string& folding = buffers.folding;
  for (size_t group = 0; group < items.size();) {
    size_t groupEnd = group + 1;
    while (groupEnd < items.size() && items[groupEnd].folded == items[group].folded) ++groupEnd;
    if (groupEnd - group < 2) {
      group = groupEnd;
      continue;
    }
    // The common case: one key in every record of the group (equal texts), no folding needed.
    bool oneKey = true;
    const std::string_view firstKey = keyOf(items[group]);
    for (size_t i = group + 1; i < groupEnd && oneKey; ++i)
      oneKey = keyOf(items[i]) == firstKey;
    if (oneKey) {
      const uint64_t number = groupEnd - group;
      ++rows.sharedKeys;
      rows.sharedRows += number;
      middleOf(firstKey, number);
      for (size_t i = group; i < groupEnd; ++i)
        row(rows.shared, rows.sharedBytes, items[i], excerptOf(items[i]));
      group = groupEnd;
      continue;
    }
    members.clear();
    foldedText.clear();
    auto foldInto = [&](std::string_view key) {
      if (settings_.caseSensitive) {
        quickFold(key, folding);
        foldedText += folding;
      } else {
        foldedText += key;
      }
    };
    // The members are put in order by (folded form, key, record). A group usually holds a
    // few spellings shared by many records: each spelling is then folded once, the spellings
    // are put in order, and the members follow them, each spelling's in record order (the
    // order the items are in); with many spellings, every member is folded and sorted.
    std::vector<Member>& distinct = buffers.spellings;
    std::vector<uint32_t>& spellingOf = buffers.spellingOf;
    distinct.clear();
    spellingOf.clear();
    for (size_t i = group; i < groupEnd && distinct.size() <= kFewSpellings; ++i) {
      const std::string_view key = keyOf(items[i]);
      size_t spelling = 0;
      while (spelling < distinct.size() && distinct[spelling].key != key) ++spelling;
      if (spelling == distinct.size()) {
        const size_t foldedAt = foldedText.size();
        foldInto(key);
        distinct.push_back({foldedAt, foldedText.size() - foldedAt, key, nullptr});
      }
      spellingOf.push_back(static_cast<uint32_t>(spelling));
    }
    const std::string_view folds(foldedText);
    auto foldedOf = [&folds](const Member& m) { return folds.substr(m.foldedAt, m.foldedLength); };
    auto byFoldedAndKey = [&](const Member& a, const Member& b) {
      const std::string_view fa = foldedOf(a), fb = foldedOf(b);
      if (fa != fb) return fa < fb;
      return a.key < b.key;
    };
    if (distinct.size() <= kFewSpellings) {
      std::vector<uint32_t>& order = buffers.spellingOrder;
      order.resize(distinct.size());
      for (uint32_t k = 0; k < order.size(); ++k) order[k] = k;
      std::sort(order.begin(), order.end(),
                [&](uint32_t a, uint32_t b) { return byFoldedAndKey(distinct[a], distinct[b]); });
      for (uint32_t spelling : order)
        for (size_t i = group; i < groupEnd; ++i)
          if (spellingOf[i - group] == spelling)
            members.push_back({distinct[spelling].foldedAt, distinct[spelling].foldedLength,
                               distinct[spelling].key, &items[i]});
    } else {
      foldedText.clear();
      for (size_t i = group; i < groupEnd; ++i) {
        const std::string_view key = keyOf(items[i]);
        const size_t foldedAt = foldedText.size();
        foldInto(key);
        members.push_back({foldedAt, foldedText.size() - foldedAt, key, &items[i]});
      }
    }
    const std::string_view allFolds(foldedText);
    auto foldedOfMember = [&allFolds](const Member& m) {
      return allFolds.substr(m.foldedAt, m.foldedLength);
    };
    if (distinct.size() > kFewSpellings)
      std::sort(members.begin(), members.end(), [&](const Member& a, const Member& b) {
        const std::string_view fa = foldedOfMember(a), fb = foldedOfMember(b);
        if (fa != fb) return fa < fb;
        if (a.key != b.key) return a.key < b.key;
        return a.item->record() < b.item->record();
      });
    for (size_t i = 0; i < members.size();) {
      // Members [i, j) share their folded form.
      size_t j = i + 1;
      uint64_t spellings = 1;
      while (j < members.size() && foldedOfMember(members[j]) == foldedOfMember(members[i])) {
        if (members[j].key != members[j - 1].key) ++spellings;
        ++j;
      }
      for (size_t k = i; k < j;) {
        size_t l = k + 1;
        while (l < j && members[l].key == members[k].key) ++l;
        if (l - k > 1) {
          ++rows.sharedKeys;
          rows.sharedRows += l - k;
          middleOf(members[k].key, l - k);
          for (size_t m = k; m < l; ++m)
            row(rows.shared, rows.sharedBytes, *members[m].item, excerptOf(*members[m].item));
        }
        k = l;
      }
      if (settings_.caseSensitive && spellings > 1) {
        ++rows.twinGroups;
        rows.twinRows += j - i;
        for (size_t m = i; m < j; ++m) {
          middleOf(members[m].key, spellings);
          row(rows.twins, rows.twinBytes, *members[m].item, excerptOf(*members[m].item));
        }
      }
      i = j;
    }
    group = groupEnd;
  }
}

bool SourceReport::writeKeySections(std::string& error) {
  if (settings_.multiKey) {
    static const char* const kNotLookedFor =
        "# not looked for: a multi-key extractor gives a word to every record that holds it\n";
    std::string text = "\n# Keys shared by several records: RECORD LINE KEY RECORDS EXCERPT\n";
    text += kNotLookedFor;
    if (settings_.caseSensitive) {
      text += "\n# Case twins, keys that differ only in letter case: RECORD LINE KEY SPELLINGS EXCERPT\n";
      text += kNotLookedFor;
    }
    return put(text, error);
  }
  // Two sweeps over the buckets, each bucket on its own thread: the first formats the rows
  // of each bucket and counts their bytes, so that the headers can be written and each
  // bucket's rows be given their place in each section (the buckets in the order of their
  // hashes); the second writes them there, the buckets side by side. The first sweep's rows
  // are kept for the second up to keptRowLimit_ in all; the rows of the buckets past that
  // are counted only, and formatted again when they are written, so that memory stays
  // bounded whatever the number of rows. Buckets are taken a few at a time, so that the
  // threads hand over little.
  const size_t buckets = buckets_.count();
  // Pieces of at most kBucketsPerPiece buckets, and never fewer than kPieces when there are
  // as many buckets, so that fewer buckets still keep every thread busy.
  const size_t perPiece = std::clamp<size_t>(buckets / kPieces, 1, kBucketsPerPiece);
  const size_t pieces = (buckets + perPiece - 1) / perPiece;
  // A thread for every kItemsPerSweepThread items: fewer keys take fewer processors from the
  // indexes' preparation, which runs beside the sweeps and takes longer than they do on one.
  const size_t wanted = static_cast<size_t>(std::max<uint64_t>(1, keyItems_ / kItemsPerSweepThread));
  const size_t workers = std::min<size_t>(
      {pieces, wanted, std::clamp<size_t>(platform::usableProcessors(), 1, kSweepThreads)});
  // The buffers take room for the largest bucket at once: growing them in the sweep would
  // copy them, and take the heap's locks from every thread at its start.
  uint64_t largest = 0;
  for (size_t bucket = 0; bucket < buckets; ++bucket)
    largest = std::max(largest, buckets_.bytesOf(bucket));
  const size_t largestItems = static_cast<size_t>(largest / sizeof(KeyItem)) + 1;
  while (sweepBuffers_.size() < workers) {
    auto buffers = std::make_unique<SweepBuffers>();
    buffers->data.reserve(static_cast<size_t>(largest));
    buffers->items.reserve(largestItems);
    buffers->spread.reserve(largestItems);
    buffers->starts.reserve(std::bit_ceil(largestItems) / 2 + 1);
    // The rows of a piece, as many bytes as its items or so, up to a bound.
    const size_t rowRoom = static_cast<size_t>(std::min<uint64_t>(largest * perPiece, 256 << 10));
    buffers->rows.shared.reserve(rowRoom);
    buffers->rows.twins.reserve(rowRoom / 2);
    sweepBuffers_.push_back(std::move(buffers));
  }
  auto bucketsOf = [buckets, perPiece](size_t piece, size_t& first, size_t& end) {
    first = piece * perPiece;
    end = std::min(buckets, first + perPiece);
  };
  // The bytes of each bucket's rows at [bucket + 1], then where they begin in their section.
  std::vector<uint64_t> sharedAt(buckets + 1, 0), twinAt(buckets + 1, 0);
  // The rows kept from the first sweep, by piece: the shared rows of its buckets one after
  // the other, then their twins, as they stand in the report. They lie in one buffer, whose
  // pages are touched only as far as rows are kept.
  struct Kept {
    uint64_t at = 0;  // in keptRows
    uint64_t sharedBytes = 0, twinBytes = 0;
    bool kept = false;
  };
  std::vector<Kept> kept(pieces);
  const uint64_t keptLimit = keptRowLimit_;
  if (!keptRows_ && keptLimit > 0) keptRows_.reset(new char[keptLimit]);
  char* const keptRows = keptRows_.get();
  std::atomic<uint64_t> keptBytes{0};
  KeyRows totals = forEachPiece(
          pieces, workers,
          [&, this](size_t piece, size_t worker) {
            KeyRows sum;
            SweepBuffers& buffers = *sweepBuffers_[worker];
            KeyRows& rows = buffers.rows;
            rows.shared.clear();
            rows.twins.clear();
            rows.error.clear();
            const bool keep = keptBytes.load(std::memory_order_relaxed) < keptLimit;
            size_t first, end;
            bucketsOf(piece, first, end);
            for (size_t bucket = first; bucket < end; ++bucket) {
              const size_t sharedBefore = rows.shared.size(), twinsBefore = rows.twins.size();
              rows.sharedKeys = rows.sharedRows = rows.twinGroups = rows.twinRows = 0;
              rows.sharedBytes = rows.twinBytes = 0;
              keyRowsOf(bucket, keep, rows, buffers);
              if (!rows.error.empty()) {
                sum.error = rows.error;
                return sum;
              }
              if (keep) {
                rows.sharedBytes = rows.shared.size() - sharedBefore;
                rows.twinBytes = rows.twins.size() - twinsBefore;
              }
              sum.sharedKeys += rows.sharedKeys;
              sum.sharedRows += rows.sharedRows;
              sum.twinGroups += rows.twinGroups;
              sum.twinRows += rows.twinRows;
              sharedAt[bucket + 1] = rows.sharedBytes;  // each bucket has one thread
              twinAt[bucket + 1] = rows.twinBytes;
            }
            const uint64_t size = rows.shared.size() + rows.twins.size();
            if (keep && size > 0) {
              const uint64_t at = keptBytes.fetch_add(size);
              if (at + size <= keptLimit) {
                std::memcpy(keptRows + at, rows.shared.data(), rows.shared.size());
                std::memcpy(keptRows + at + rows.shared.size(), rows.twins.data(),
                            rows.twins.size());
                kept[piece] = {at, rows.shared.size(), rows.twins.size(), true};
              }
            }
            return sum;
          });
  if (!totals.error.empty()) {
    error = totals.error;
    return false;
  }
  for (size_t bucket = 0; bucket < buckets; ++bucket) {
    sharedAt[bucket + 1] += sharedAt[bucket];
    twinAt[bucket + 1] += twinAt[bucket];
  }
  uint64_t sharedStart = 0, twinStart = 0;
  if (!put("\n", error) ||
      !header("Keys shared by several records: RECORD LINE KEY RECORDS EXCERPT", totals.sharedRows,
              "records of " + std::to_string(totals.sharedKeys) + " keys", error) ||
      !report_.skip(sharedAt[buckets], sharedStart, error))
    return false;
  if (settings_.caseSensitive &&
      (!put("\n", error) ||
       !header("Case twins, keys that differ only in letter case: RECORD LINE KEY SPELLINGS "
               "EXCERPT",
               totals.twinRows, "records of " + std::to_string(totals.twinGroups) + " keys",
               error) ||
       !report_.skip(twinAt[buckets], twinStart, error)))
    return false;
  const bool withTwins = settings_.caseSensitive && totals.twinRows;
  if (totals.sharedRows || withTwins) {
    // The kept rows first, from this thread (writes to one file from several threads would
    // only wait for each other), section by section front to back. With every row kept, the
    // shared keys' section is whole once its rows are written: its write-out starts then, on
    // a thread of its own, while the case twins are written.
    const bool allKept =
        std::all_of(kept.begin(), kept.end(), [](const Kept& k) { return k.kept; });
    for (int section = 0; section < (withTwins ? 2 : 1); ++section) {
      for (size_t piece = 0; piece < pieces; ++piece) {
        const Kept& k = kept[piece];
        if (!k.kept) continue;
        size_t first, end;
        bucketsOf(piece, first, end);
        const uint64_t at = section == 0 ? sharedStart + sharedAt[first] : twinStart + twinAt[first];
        const std::string_view rows =
            section == 0 ? std::string_view(keptRows + k.at, k.sharedBytes)
                         : std::string_view(keptRows + k.at + k.sharedBytes, k.twinBytes);
        if (!report_.writeAt(at, rows, error)) return false;
      }
      if (section == 0 && allKept && withTwins)
        tidy([this, sharedStart, bytes = sharedAt[buckets]] {
          report_.startWriteBack(sharedStart, bytes);
        });
    }
    const KeyRows written = allKept ? KeyRows() : forEachPiece(
        pieces, workers,
        [&, this](size_t piece, size_t worker) {
          KeyRows outcome;  // its error only
          size_t first, end;
          bucketsOf(piece, first, end);
          if (kept[piece].kept) return outcome;  // written beforehand
          SweepBuffers& buffers = *sweepBuffers_[worker];
          KeyRows& rows = buffers.rows;
          for (size_t bucket = first; bucket < end; ++bucket) {
            if (sharedAt[bucket + 1] == sharedAt[bucket] &&
                (!withTwins || twinAt[bucket + 1] == twinAt[bucket]))
              continue;  // no rows
            rows.shared.clear();
            rows.twins.clear();
            rows.error.clear();
            keyRowsOf(bucket, true, rows, buffers);
            if (!rows.error.empty()) {
              outcome.error = rows.error;
              return outcome;
            }
            if (rows.shared.size() != sharedAt[bucket + 1] - sharedAt[bucket] ||
                (withTwins && rows.twins.size() != twinAt[bucket + 1] - twinAt[bucket])) {
              outcome.error =
                  "report '" + settings_.file + "': the rows of the key sections changed";
              return outcome;
            }
            if (!report_.writeAt(sharedStart + sharedAt[bucket], rows.shared, outcome.error) ||
                (withTwins &&
                 !report_.writeAt(twinStart + twinAt[bucket], rows.twins, outcome.error)))
              return outcome;
          }
          return outcome;
        });
    if (!written.error.empty()) {
      error = written.error;
      return false;
    }
  }
  // What the sweeps held goes now, once, before the sections that follow.
  tidy([this] {
    buckets_.close();
    keptRows_.reset();
    sweepBuffers_.clear();
  });
  return true;
}

bool SourceReport::writeLengthSections(std::string& error) {
  const uint64_t median = lengths_.lowerMedian();
  auto isLong = [median](const Entry& e) { return median > 0 && e.length > kLongFactor * median; };
  // One short line: a single line of at most half the median length.
  auto isShort = [median](const Entry& e) { return e.oneLine && 2 * uint64_t{e.length} <= median; };
  // The entries read front to back, a window at a time.
  auto forEachEntry = [&](const auto& visit) {
    ScratchReader reader(entries_);
    std::string_view bytes;
    constexpr uint64_t kStep = 4096;
    for (uint64_t n = 0; n < records_; n += kStep) {
      const uint64_t stop = std::min(records_, n + kStep);
      if (!reader.view(n * sizeof(Entry), static_cast<size_t>((stop - n) * sizeof(Entry)), bytes,
                       error))
        return false;
      for (uint64_t k = n; k < stop; ++k) {
        Entry entry;
        std::memcpy(&entry, bytes.data() + (k - n) * sizeof(Entry), sizeof entry);
        if (!visit(k + 1, entry)) return false;
      }
    }
    return true;
  };
  for (int section = 0; section < 2; ++section) {
    if (section == 1 && !settings_.paragraphLayout) break;
    auto wanted = [&](const Entry& e) { return section == 0 ? isLong(e) : isShort(e); };
    // The counts come from the lengths counted during the pass (the entries' lengths are
    // capped as theirs are), so that the entries are read only when there are rows.
    const uint64_t count =
        section == 0 ? (median > 0 ? lengths_.countAbove(kLongFactor * median, UINT32_MAX) : 0)
                     : oneLineLengths_.countAtMost(median / 2, UINT32_MAX);
    std::string title =
        section == 0 ? "Records more than 20 times the median length of " + std::to_string(median) +
                           " bytes: RECORD LINE BYTES TIMES EXCERPT"
                     : "Records of one short line, at most half the median length of " +
                           std::to_string(median) + " bytes: RECORD LINE BYTES EXCERPT";
    if (!put("\n", error) || !header(title, count, "records", error)) return false;
    if (count == 0) continue;
    ScratchReader excerpts(excerpts_);
    std::string middle;
    uint64_t nextExcerpt = 0;  // where the excerpt of the next record begins
    uint64_t rows = 0;
    if (!forEachEntry([&](uint64_t number, const Entry& entry) {
          const uint64_t excerptOffset = nextExcerpt;
          nextExcerpt += entry.excerptLength;
          if (!wanted(entry)) return true;
          ++rows;
          std::string_view excerpt;
          if (!excerpts.view(excerptOffset, entry.excerptLength, excerpt, error)) return false;
          middle.clear();
          appendNumber(middle, entry.length);
          if (section == 0) {
            middle += '\t';
            appendNumber(middle, entry.length / median);
          }
          return row(number, entry.line, middle, excerpt, error);
        }))
      return false;
    if (rows != count) {
      error = "report '" + settings_.file + "': the rows of the length sections changed";
      return false;
    }
  }
  return true;
}

bool SourceReport::write(const RunFacts& run, std::string& error) {
  if (failed()) {
    std::lock_guard<std::mutex> lock(failureMutex_);
    error = failure_;
    return false;
  }
  std::string title = "# Report of '" + settings_.sourceFile + "'\n\n";
  if (!put(title, error) || !writeRun(run, error) || !finishScratch(error)) return false;
  for (int s = 0; s < kImmediateCount; ++s)
    if (s == kWithoutKey && !writeImmediate(static_cast<Immediate>(s), error)) return false;
  if (!writeKeySections(error)) return false;
  for (int s = 0; s < kImmediateCount; ++s)
    if (s != kWithoutKey && !writeImmediate(static_cast<Immediate>(s), error)) return false;
  if (!writeLengthSections(error)) return false;
  // The report's write-out and its sync start now, beside the indexes' preparation, rather
  // than beside the indexes' own syncs at commit; the file stays open for the write-out until
  // commit. Freeing a large file's blocks takes a while, as does giving back the stores'
  // memory.
  if (!report_.flush(error)) return false;
  replacement_.startSync(temporary_);
  tidy([this, size = report_.size()] {
    report_.startWriteBack(0, size);
    for (const std::string& path : scratchFiles_) std::remove(path.c_str());
    for (ScratchStore* store : {&entries_, &excerpts_}) store->close();
    for (auto& rows : rows_) rows.close();
  });
  return true;
}

void SourceReport::startSync() {
  if (begun_) replacement_.startSync(temporary_);
}

bool SourceReport::commit(std::string& error) {
  if (!begun_) return true;
  finishTidying();
  if (!report_.close(error)) {
    abort();
    return false;
  }
  begun_ = false;
  return replacement_.commit(error);
}

void SourceReport::tidy(std::function<void()> job) {
  try {
    tidying_.emplace_back(job);
  } catch (const std::system_error&) {
    job();
  }
}

void SourceReport::finishTidying() {
  for (std::thread& thread : tidying_) thread.join();
  tidying_.clear();
}

void SourceReport::abort() {
  finishTidying();
  for (ScratchStore* store : {&entries_, &excerpts_}) store->close();
  for (auto& rows : rows_) rows.close();
  buckets_.close();
  if (!begun_) return;
  begun_ = false;
  std::string ignored;
  report_.close(ignored);
  replacement_.abort();
}

}  // namespace processor
