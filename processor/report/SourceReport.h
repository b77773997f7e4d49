// The report of a source's problems: what the index cannot show, record by record.
#pragma once

#include <cstdint>
#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "RecordKeys.h"
#include "SourceLines.h"
#include "writers/OutputFile.h"
#include "writers/SafeReplace.h"
#include "report/KeyBuckets.h"
#include "report/LengthCounts.h"
#include "report/ReportBatch.h"
#include "report/ReportFile.h"
#include "report/ScratchStore.h"

namespace processor {

// What the report's first section tells of the run: name and value, in order.
using RunFacts = std::vector<std::pair<std::string, std::string>>;

// Writes the report of one task. Records are added during the pass, in order, from one thread
// at a time; what is learnt of a record goes to scratch stores as it comes (its line, length
// and excerpt, its keys, and the rows of the sections that need no other record), held in
// memory within a budget and in scratch files beyond it, so that memory does not grow with the
// source. At the end the sections are written into a temporary beside the report file, which
// commit renames over it; the temporary and the scratch files are removed when the task fails.
//
// The file: sections one after the other, each a header line "# TITLE", a count line
// "# N WHAT" and then its rows, or the header and the line "# nothing to report". A row is
// RECORD TAB LINE TAB ... TAB EXCERPT, so that `grep -v '^#'`, `cut` and `sort` work on it.
class SourceReport {
 public:
  struct Settings {
    std::string file;         // absolute path of the report
    std::string sourceFile;   // the source, as the report names it
    std::string linesFile;    // the file the source reader reads, whose lines positions count in
    bool caseSensitive = false;  // keys keep their case: case twins get a section
    bool paragraphLayout = false;  // records of one short line are reported
    // A multi-key extractor gives a word to every record that holds it: keys shared by
    // several records (and their case twins) are what it is for, so they are not reported.
    bool multiKey = false;
  };

  SourceReport();
  ~SourceReport();
  SourceReport(const SourceReport&) = delete;
  SourceReport& operator=(const SourceReport&) = delete;

  // Prepares the temporary and the scratch files. False with a message.
  bool begin(const Settings& settings, std::string& error);
  // Adds the next records. They are taken in two halves, which may run on two threads side
  // by side, each for the batches in record order: addRecords (their lines, lengths and
  // excerpts; the records without key) puts the line each record begins on into the batch,
  // where addKeys (their keys) finds it.
  void add(ReportBatch& batch) {
    addRecords(batch);
    addKeys(batch);
  }
  void addRecords(ReportBatch& batch);
  void addKeys(const ReportBatch& batch);
  // Writes the whole report into its temporary and starts syncing it. False with a message
  // (also when a scratch file could not be written during the pass).
  bool write(const RunFacts& run, std::string& error);
  // The formatted rows of the key sections that write keeps in memory between the two
  // sweeps over their buckets, at most (kKeptRowBytes unless set); the rows past them are
  // formatted a second time to be written. With every row kept there is no second sweep.
  void setKeptRowBytes(uint64_t bytes) { keptRowLimit_ = bytes; }
  static constexpr uint64_t kKeptRowBytes = uint64_t{16} << 20;
  // What the report holds in memory while the pass goes on, at most: its scratch stores'
  // budget and the chunks of its key buckets being filled.
  static uint64_t passMemory();
  // Starts syncing the written temporary on a thread of its own, unless write already did.
  void startSync();
  // Closes the temporary (once its write-out has started), syncs it (waiting for the sync
  // started) and renames it over the report file. False with a message.
  bool commit(std::string& error);
  // Removes the temporary and the scratch files.
  void abort();
  const std::string& file() const { return settings_.file; }

  // `line` (its first line only) with control characters as blanks, cut after kExcerptLength
  // characters at a character boundary; written into `out`.
  static void excerptOf(std::string_view text, std::string& out);
  // The same as a view: of `text` itself when its first line needs no blank (the common
  // case, nothing copied), else of `made`, where it is written.
  static std::string_view excerptView(std::string_view text, std::string& made);
  static constexpr size_t kExcerptLength = 80;
  // A record longer than this many times the median is reported.
  static constexpr uint64_t kLongFactor = 20;

 private:
  // The sections written during the pass.
  enum Immediate { kWithoutKey, kCutKeys, kUndefinedKeys, kKeysWithoutLetter, kImmediateCount };
  // A record's entry in the records' scratch file.
#pragma pack(push, 1)
  // Its excerpt follows that of the record before in the excerpts' scratch store.
  struct Entry {
    uint32_t line;
    uint32_t length;
    uint16_t excerptLength;
    uint8_t oneLine;
  };
#pragma pack(pop)

  void fail(const std::string& error);
  bool failed() const { return failed_.load(std::memory_order_relaxed); }
  // Adds a row to `section`, formatted in `text`.
  void addRow(Immediate section, uint64_t number, uint64_t line, std::string_view middle,
              std::string_view excerpt, std::string& text);
  // Adds the item of one key of record `number`, which begins on `line`, with the record's
  // excerpt (which the key is, when `keyIsExcerpt`); false after fail.
  bool addKeyItem(std::string_view key, bool keyIsExcerpt, std::string_view excerpt,
                  uint64_t number, uint64_t line);
  // Ends the gathering: the stores' bytes can be read from here on.
  bool finishScratch(std::string& error);
  bool writeRun(const RunFacts& run, std::string& error);
  bool writeImmediate(Immediate section, std::string& error);
  bool writeKeySections(std::string& error);
  bool writeLengthSections(std::string& error);
  bool put(std::string_view text, std::string& error);
  bool header(std::string_view title, uint64_t count, std::string_view what, std::string& error);
  bool row(uint64_t number, uint64_t line, std::string_view middle, std::string_view excerpt,
           std::string& error);

  Settings settings_;
  ReplacementSet replacement_;
  std::string temporary_;
  std::vector<std::string> scratchFiles_;  // removed once the report is written
  bool begun_ = false;
  std::mutex failureMutex_;  // the halves of add run side by side
  std::string failure_;
  std::atomic<bool> failed_{false};
  SourceLines lines_;

  // What is gathered during the pass, in memory up to kScratchMemory bytes in all.
  static constexpr uint64_t kScratchMemory = uint64_t{16} << 20;
  ScratchBudget budget_{kScratchMemory};
  ScratchStore entries_;
  ScratchStore excerpts_;
  ScratchStore rows_[kImmediateCount];
  uint64_t rowCounts_[kImmediateCount] = {};
  std::string rowText_;     // addRecords'
  std::string keyRowText_;  // addKeys'
  std::string entryBytes_;  // addRecords': the entries of a batch
  std::string folded_;

  uint64_t records_ = 0;
  LengthCounts lengths_;         // of every record
  LengthCounts oneLineLengths_;  // of the records of a single line

  // Every key of every record goes, as it comes, to one of the buckets by the top bits
  // of the hash of its folded form (of the key itself when keys are not case-sensitive), as
  // an item that holds all its rows need: the hashes, the record, its line, the key and the
  // record's excerpt. Equal keys and case twins have equal folded hashes and so share a
  // bucket; at the end each bucket is read back on its own, its items sorted by hash and the
  // keys of each group of equal hashes compared themselves. The buckets are taken in the
  // order of their hashes, several at a time on threads of their own, so that memory holds a
  // few buckets whatever the number of keys.
#pragma pack(push, 1)
  struct KeyItem {
    uint64_t folded;
    uint32_t record;
    uint32_t line;
    uint8_t keyLength;
    uint16_t excerptLength;  // kExcerptIsKey: the excerpt is the key itself (not repeated)
    // then the key's bytes and the excerpt's
  };
#pragma pack(pop)
  static constexpr uint16_t kExcerptIsKey = 0xFFFF;
  // The buckets are 2^bucketBits_, from 2^4 to 2^10, about one for every kSourceBytesPerBucket
  // of the source: a small source's keys are not spread so thin that each bucket costs more
  // than its items. The order of the rows is that of the hashes whatever the number.
  static constexpr unsigned kFewestBucketBits = 4;
  static constexpr unsigned kMostBucketBits = 10;
  static constexpr uint64_t kSourceBytesPerBucket = 160 << 10;
  static unsigned bucketBitsFor(uint64_t sourceBytes);
  unsigned bucketBits_ = kMostBucketBits;
  static constexpr size_t kBucketsPerPiece = 16;  // taken by a thread at a time, at most
  static constexpr size_t kPieces = 64;           // the pieces of the buckets, at least
  uint64_t keptRowLimit_ = kKeptRowBytes;
  // What one bucket gives the two key sections: what their rows count and how many bytes
  // they take, and (when formatting) the rows themselves.
  struct KeyRows {
    std::string shared, twins;
    uint64_t sharedKeys = 0, sharedRows = 0, twinGroups = 0, twinRows = 0;
    uint64_t sharedBytes = 0, twinBytes = 0;
    std::string error;  // not empty when the bucket could not be read or written
  };
  // The threads that sweep the buckets, at most: each takes a processor from the indexes'
  // preparation, which runs beside them.
  static constexpr size_t kSweepThreads = 8;
  static constexpr uint64_t kItemsPerSweepThread = 32768;
  uint64_t keyItems_ = 0;  // the items in the buckets
  struct SweepBuffers;
  // Counts the rows of `bucket` (and their bytes), or with `format` also formats them, in
  // the buffers of one sweeping thread.
  void keyRowsOf(size_t bucket, bool format, KeyRows& rows, SweepBuffers& buffers) const;
  std::vector<std::unique_ptr<SweepBuffers>> sweepBuffers_;  // one a thread
  std::unique_ptr<char[]> keptRows_;  // keptRowLimit_ bytes, taken by the first sweep
  KeyBuckets buckets_;

  ReportFile report_;

  // What the report no longer needs once a part of it is written (memory to free, scratch
  // files to remove and close) goes on threads of their own, so that the writing of the
  // report, and the indexes' commit behind it, do not wait for it. finishTidying waits.
  void tidy(std::function<void()> job);
  void finishTidying();
  std::vector<std::thread> tidying_;
};

}  // namespace processor
