// The second half of a task's pass: from records as the plug-ins left them to index entries.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "ByteBuffer.h"
#include "HostInterface.h"
#include "RecordKeys.h"
#include "report/ReportBatch.h"
#include "report/SourceReport.h"
#include "TextConverter.h"
#include "writers/IndexWriter.h"

namespace processor {

// Records converted to what the writers take: UTF-8 articles and normalised keys, packed into
// one byte buffer that is reused from batch to batch.
class ConvertedBatch {
 public:
  void clear();
  // Adds record `number` with its article and keys.
  void add(uint64_t number, std::string_view article, const std::vector<std::string_view>& keys);
  // The same with the article converted by `converter` straight into the batch.
  void addConverted(uint64_t number, std::string_view article, TextConverter& converter,
                    uint64_t& undefinedBytes, const std::vector<std::string_view>& keys);
  // With a report: adds what the report needs of the record added last (`facts` beside its
  // keys) to the batch's report batch, at once, while the record's bytes are at hand. A
  // record without key is added with its first line as the article and is not indexed.
  void addReportFacts(uint64_t number, int64_t position, uint64_t length, bool oneLine,
                      const std::vector<KeyFacts>& facts);
  // The report batch the records' facts go to (none without a report); the writing thread
  // takes it, once the batch is written, for the report's threads.
  void setReport(std::unique_ptr<ReportBatch> report) { report_ = std::move(report); }
  ReportBatch* report() const { return report_.get(); }
  std::unique_ptr<ReportBatch> takeReport() { return std::move(report_); }
  bool empty() const { return records_.empty(); }
  // Frees the byte storage when a large article made it grow past its usual size, once the
  // batch is used (the records are dropped with it).
  void releaseLargeStorage();
  // The article of the record added last.
  std::string_view lastArticle() const {
    return std::string_view(bytes_).substr(records_.back().article, records_.back().articleLength);
  }
  // Drops the batch's records, keys and bytes from this processor's caches (evictFromCache),
  // before the batch goes back to be filled again on another thread.
  void evictFromCache() const;

  // Hands every record with keys, in order, to every writer (its article, then its keys).
  // False with `error` when a writer failed.
  bool writeTo(std::vector<std::unique_ptr<IndexWriter>>& writers, std::string& error) const;

 private:
  struct Record {
    uint64_t number;
    size_t article;        // offset in bytes_
    size_t articleLength;
    size_t firstKey;       // index in keys_
    size_t keyCount;
  };
  // Appends the keys of the record whose article was added last, and the record.
  void addKeys(Record record, const std::vector<std::string_view>& keys);

  ByteBuffer bytes_;
  std::vector<Record> records_;
  std::vector<std::pair<size_t, size_t>> keys_;  // offset and length in bytes_
  size_t lastKeyCount_ = 0;  // the keys of the record added last
  std::unique_ptr<ReportBatch> report_;
};

// Records as the plug-ins left them, copied out of the plug-ins' memory (so that it can be
// freed at once, where it was allocated): each record's article (its text up to the NUL,
// without trailing line feeds) and the key texts of it and its chain, packed into one byte
// buffer that is reused from batch to batch. The text of a large record is not copied but
// taken over (host memory may be freed in any module), so that it is held once.
class CopiedBatch {
 public:
  // Texts of at least this many bytes are taken over rather than copied.
  static constexpr size_t kTakenText = size_t{256} << 10;

  void clear();
  // Copies record `number`, with the characters its placeholders stand for (a UTF-8 source);
  // it begins at byte `position` of the file the source reader reads (-1: unknown). A text of
  // kTakenText bytes or more is taken over: `record.text` is null afterwards.
  void add(uint64_t number, TRecord& record, const std::vector<uint32_t>& characters = {},
           int64_t position = -1);
  size_t size() const { return records_.size(); }
  // As ConvertedBatch::evictFromCache.
  void evictFromCache() const;
  // Whether a text was taken over.
  bool tookText() const { return !taken_.empty(); }
  // Bytes of article and key text held, the texts taken over included.
  size_t bytes() const { return bytes_.size() + takenBytes_; }
  // Frees the texts taken over, once the records are converted.
  void dropTakenTexts();

  struct Record {
    uint64_t number;
    size_t article;        // offset in the buffer
    size_t articleLength;
    size_t firstKey;       // index of the first key text
    size_t keyCount;
    size_t firstCharacter;  // index in characters()
    size_t characterCount;
    int64_t position;      // where it begins in the source, -1 when unknown
    const char* taken;     // the text taken over, or null: the article is in the buffer
  };
  const std::vector<Record>& records() const { return records_; }
  const std::vector<uint32_t>& characters() const { return characters_; }
  std::string_view article(const Record& record) const {
    if (record.taken) return std::string_view(record.taken, record.articleLength);
    return std::string_view(bytes_).substr(record.article, record.articleLength);
  }
  std::string_view keyText(size_t index) const {
    return std::string_view(bytes_).substr(keys_[index].first, keys_[index].second);
  }

 private:
  ByteBuffer bytes_;
  std::vector<Record> records_;
  std::vector<std::pair<size_t, size_t>> keys_;  // offset and length in bytes_
  std::vector<uint32_t> characters_;
  std::vector<std::unique_ptr<char[]>> taken_;  // host texts taken over
  size_t takenBytes_ = 0;
};

// Converts records one after the other: collects the keys of a record and its chain
// (converted and normalised) and converts its article to UTF-8, and keeps the counts of the
// task's summary line that follow from that. A record without a key is counted and left out.
class RecordConverter {
 public:
  // With `spares`, the records come from a UTF-8 source and bring the characters their
  // placeholder and spare bytes stand for.
  RecordConverter(TextConverter& articles, TextConverter& keys, const SpareBytes* spares = nullptr)
      : articles_(articles), keys_(keys) {
    if (spares) characters_ = std::make_unique<RecordCharacters>(*spares);
  }

  // Whether the batches also carry what a source report needs (records without key included).
  void setReporting(bool reporting);
  // Converts record `number`, which begins at byte `position` of the file the source reader
  // reads, into `batch`.
  void convert(uint64_t number, const TRecord& record, ConvertedBatch& batch,
               const std::vector<uint32_t>& characters = {}, int64_t position = -1);
  // Converts every record of `records` into `batch`.
  void convert(const CopiedBatch& records, ConvertedBatch& batch);
  // The keys of the record converted last.
  const std::vector<std::string_view>& lastKeys() const { return keys_.keys(); }
  // Adds the counts so far to `summary` (keys, records without key, undefined bytes of the
  // articles, empty keys).
  void addCounts(TaskSummary& summary) const;

 private:
  // Converts one article with the keys collected for it.
  void finishRecord(uint64_t number, int64_t position, std::string_view article,
                    ConvertedBatch& batch);
  // Makes the characters of the record to convert next known (none: count 0).
  void useCharacters(const uint32_t* characters, size_t count);

  TextConverter& articles_;
  bool reporting_ = false;
  RecordKeys keys_;
  std::unique_ptr<RecordCharacters> characters_;  // a UTF-8 source only
  bool withCharacters_ = false;                   // the record being converted has some
  uint64_t keyCount_ = 0;
  uint64_t withoutKey_ = 0;
  uint64_t invalidBytes_ = 0;
};

// The pass after the plug-ins, on two threads of its own: one converts records (and with a
// source report packs what the report needs of them into report batches, which two more
// threads tell the report of once they are written, the records' halves and the keys'
// halves), the other hands them to the writers, while the calling thread reads the next
// records (the source reader and the key extractor). Records travel in batches, in order; the batches in flight
// are bounded in number and in bytes, so memory stays small whatever the source's size.
// Batches are handed back once used and filled again, so that the threads allocate nothing
// once the pass is under way.
class IndexingPipeline {
 public:
  // With `report`, two more threads tell the report of the written records.
  IndexingPipeline(RecordConverter& converter, std::vector<std::unique_ptr<IndexWriter>>& writers,
                   SourceReport* report = nullptr)
      : converter_(converter), writers_(writers), report_(report) {}
  // Stops both threads (records not yet written are dropped) and waits for them.
  ~IndexingPipeline();
  IndexingPipeline(const IndexingPipeline&) = delete;
  IndexingPipeline& operator=(const IndexingPipeline&) = delete;

  // Converts on one more thread as well, with `converter` (which must convert as the first
  // one does, with converters of its own): batches are converted side by side and written
  // in order. Called before start.
  void addConverter(RecordConverter& converter) { moreConverters_.push_back(&converter); }
  // Starts the threads; false when they cannot be started (the caller then indexes inline).
  bool start();
  // Copies record `number` into the pass, with the characters of its placeholders and where
  // it begins in the file the source reader reads; a large text is taken over instead (see
  // CopiedBatch::add), the rest of the record is left as it is. A batch holding such a text
  // goes on at once, and push returns once it is written, so that the source reader reads
  // the next large record only then: one large record is in the pass at a time. False once a
  // writer has failed.
  bool push(uint64_t number, TRecord& record, const std::vector<uint32_t>& characters = {},
            int64_t position = -1);
  // Hands over what is left and waits until every record has been written (and, with a
  // report, told of). False with the error of the first writer that failed.
  bool finish(std::string& error) { return finishWriting(error) && finishReporting(error); }
  // finish in two steps, so that the report can take in the last records while the indexes
  // are prepared: finishWriting waits until every record has been written, finishReporting
  // (which may be called from another thread) until the report has been told of every one.
  // Nothing else may be called in between.
  bool finishWriting(std::string& error);
  bool finishReporting(std::string& error);

 private:
  void convertLoop(RecordConverter& converter);
  void writeLoop();
  void reportLoop();
  void reportKeysLoop();
  // A written batch back for reuse, and with a report its report batch on to the report.
  void written(std::unique_ptr<ConvertedBatch> batch);
  // A report batch to fill, cleared (reused when one is spare).
  std::unique_ptr<ReportBatch> spareReport();
  // The next batch of `queue`, waiting for one; null once `upstreamDone` holds and the queue
  // is empty, or after a failure.
  std::unique_ptr<ConvertedBatch> takeNext(std::deque<std::unique_ptr<ConvertedBatch>>& queue,
                                           const bool& upstreamDone);
  // The same for the report's queues.
  std::unique_ptr<ReportBatch> takeReport(std::deque<std::unique_ptr<ReportBatch>>& queue,
                                          const bool& upstreamDone);
  // One of the report's two threads: tells the report of each batch of `from` (its records'
  // half, or with `keys` its keys' half), then hands it on to `to` (waiting for room), or,
  // without `to`, back for reuse.
  void reportStage(std::deque<std::unique_ptr<ReportBatch>>& from, const bool& fromDone,
                   bool keys, std::deque<std::unique_ptr<ReportBatch>>* to);
  void submit();
  void stop();
  void fail(const std::string& error);

  static constexpr size_t kBatchRecords = 4096;
  static constexpr size_t kBatchBytes = size_t{1} << 20;
  static constexpr size_t kBatchesInFlight = 4;  // waiting at each of the two threads
  // Report batches waiting at each of the report's threads: they are small, and more of them
  // let the report fall behind for a while without holding up the pass.
  static constexpr size_t kReportBatchesInFlight = 8;

  RecordConverter& converter_;
  std::vector<RecordConverter*> moreConverters_;
  std::vector<std::unique_ptr<IndexWriter>>& writers_;
  SourceReport* report_;
  std::thread converting_;
  std::vector<std::thread> moreConverting_;
  std::thread writing_;
  std::thread reporting_;
  std::thread reportingKeys_;
  std::unique_ptr<CopiedBatch> filling_;  // the calling thread's batch being filled

  std::mutex mutex_;
  std::condition_variable changed_;
  // Everything below is guarded by mutex_.
  // Batches to convert with their numbers in the order of the records; a converted batch
  // waits for those before it, so that the writers take them in order.
  std::deque<std::pair<uint64_t, std::unique_ptr<CopiedBatch>>> toConvert_;
  uint64_t submitted_ = 0;     // batches handed to the converting threads
  uint64_t converted_ = 0;     // batches passed on to the writing thread
  uint64_t written_ = 0;       // batches written
  size_t convertersLeft_ = 0;  // converting threads still running
  std::vector<std::unique_ptr<CopiedBatch>> spareCopied_;  // converted, for reuse
  std::deque<std::unique_ptr<ConvertedBatch>> toWrite_;
  std::vector<std::unique_ptr<ConvertedBatch>> spareConverted_;  // written, for reuse
  // The report's queues have a lock of their own, so that handing report batches on wakes
  // only the threads that wait for them, not the reading, converting and writing ones.
  std::mutex reportMutex_;
  std::condition_variable reportChanged_;
  // Guarded by reportMutex_.
  std::deque<std::unique_ptr<ReportBatch>> toReport_;
  std::deque<std::unique_ptr<ReportBatch>> toReportKeys_;
  std::vector<std::unique_ptr<ReportBatch>> spareReport_;  // told of, for reuse
  bool recordsWritten_ = false;  // every record has been written (and put in a report batch)
  bool recordsReported_ = false;
  bool reportStopped_ = false;   // the pass failed
  bool readingDone_ = false;
  bool convertingDone_ = false;
  bool writingDone_ = false;
  bool failed_ = false;
  std::string error_;
};

}  // namespace processor
