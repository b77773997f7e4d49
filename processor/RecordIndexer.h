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

#include "HostInterface.h"
#include "RecordKeys.h"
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
  bool empty() const { return records_.empty(); }

  // Hands every record, in order, to every writer (its article, then its keys). False with
  // `error` when a writer failed.
  bool writeTo(std::vector<std::unique_ptr<IndexWriter>>& writers, std::string& error) const;

 private:
  struct Record {
    uint64_t number;
    size_t article;        // offset in bytes_
    size_t articleLength;
    size_t firstKey;       // index in keys_
    size_t keyCount;
  };
  std::string bytes_;
  std::vector<Record> records_;
  std::vector<std::pair<size_t, size_t>> keys_;  // offset and length in bytes_
};

// Converts records one after the other: collects the keys of a record and its chain
// (converted and normalised) and converts its article to UTF-8, and keeps the counts of the
// task's summary line that follow from that. A record without a key is counted and left out.
class RecordConverter {
 public:
  RecordConverter(TextConverter& articles, TextConverter& keys) : articles_(articles), keys_(keys) {}

  // Converts record `number` into `batch`.
  void convert(uint64_t number, const TRecord& record, ConvertedBatch& batch);
  // The keys of the record converted last.
  const std::vector<std::string_view>& lastKeys() const { return keys_.keys(); }
  // Adds the counts so far to `summary` (keys, records without key, undefined bytes of the
  // articles, empty keys).
  void addCounts(TaskSummary& summary) const;

 private:
  TextConverter& articles_;
  RecordKeys keys_;
  uint64_t keyCount_ = 0;
  uint64_t withoutKey_ = 0;
  uint64_t invalidBytes_ = 0;
};

// The pass after the plug-ins, on two threads of its own: one converts records, the other
// hands them to the writers, while the calling thread reads the next records (the source
// reader and the key extractor). Records travel in batches, in order; the batches in flight
// are bounded in number and in text bytes, so memory stays small whatever the source's size.
// The records' texts and keys are handed over with them and come back to the calling thread,
// which frees them (memory goes back where it came from, without the threads contending for
// it).
class IndexingPipeline {
 public:
  IndexingPipeline(RecordConverter& converter, std::vector<std::unique_ptr<IndexWriter>>& writers)
      : converter_(converter), writers_(writers) {}
  // Stops both threads (records not yet written are freed, not written) and waits for them.
  ~IndexingPipeline();
  IndexingPipeline(const IndexingPipeline&) = delete;
  IndexingPipeline& operator=(const IndexingPipeline&) = delete;

  // Starts the threads; false when they cannot be started (the caller then indexes inline).
  bool start();
  // Takes over the contents of `record` (left with null text, key and chain) as record
  // `number`. False once a writer has failed (the contents are freed all the same).
  bool push(uint64_t number, TRecord& record);
  // Hands over what is left and waits until every record has been written. False with the
  // error of the first writer that failed.
  bool finish(std::string& error);

 private:
  struct Handed {
    uint64_t number;
    TRecord contents;
  };
  using RawBatch = std::vector<Handed>;

  void convertLoop();
  void writeLoop();
  void submit();
  // Frees the records the converting thread is done with.
  void releaseConverted();
  void stop();
  void fail(const std::string& error);
  static void release(RawBatch& batch);

  static constexpr size_t kBatchRecords = 512;
  static constexpr uint64_t kBatchBytes = uint64_t{1} << 20;
  static constexpr size_t kBatchesInFlight = 4;  // waiting at each of the two threads

  RecordConverter& converter_;
  std::vector<std::unique_ptr<IndexWriter>>& writers_;
  std::thread converting_;
  std::thread writing_;
  RawBatch filling_;  // the calling thread's batch being filled
  uint64_t fillingBytes_ = 0;

  std::mutex mutex_;
  std::condition_variable changed_;
  // Everything below is guarded by mutex_.
  std::deque<RawBatch> toConvert_;
  std::vector<RawBatch> converted_;  // records to be freed by the calling thread
  std::deque<std::unique_ptr<ConvertedBatch>> toWrite_;
  std::vector<std::unique_ptr<ConvertedBatch>> spare_;  // written, for reuse
  bool readingDone_ = false;
  bool convertingDone_ = false;
  bool failed_ = false;
  std::string error_;
};

}  // namespace processor
