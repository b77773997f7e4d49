// The second half of a task's pass: from a record as the plug-ins left it to index entries.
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

// Indexes records one after the other: collects the keys of a record and its chain (converted
// and normalised), converts the article to UTF-8 and hands both to every writer of the task,
// and keeps the counts of the task's summary line that follow from that.
class RecordIndexer {
 public:
  RecordIndexer(TextConverter& articles, TextConverter& keys,
                std::vector<std::unique_ptr<IndexWriter>>& writers)
      : articles_(articles), keys_(keys), writers_(writers) {}

  // Indexes record `number`; false with `error` when a writer failed.
  bool index(uint64_t number, const TRecord& record, std::string& error);
  // The keys of the record indexed last.
  const std::vector<std::string_view>& lastKeys() const { return keys_.keys(); }
  // Adds the counts so far to `summary` (keys, records without key, undefined bytes of the
  // articles, empty keys).
  void addCounts(TaskSummary& summary) const;

 private:
  TextConverter& articles_;
  RecordKeys keys_;
  std::vector<std::unique_ptr<IndexWriter>>& writers_;
  uint64_t keyCount_ = 0;
  uint64_t withoutKey_ = 0;
  uint64_t invalidBytes_ = 0;
};

// Runs a RecordIndexer on a thread of its own, so that reading the next records (the source
// reader and the key extractor, on the calling thread) overlaps with converting and writing
// the ones before. Records travel in batches, in order; the batches in flight are bounded in
// number and in text bytes, so memory stays small whatever the source's size. The records'
// texts and keys are handed over with them and freed on the indexing thread by the one rule
// of the plug-ins' memory.
class IndexingThread {
 public:
  explicit IndexingThread(RecordIndexer& indexer) : indexer_(indexer) {}
  // Stops the thread (records not yet indexed are freed, not indexed) and waits for it.
  ~IndexingThread();
  IndexingThread(const IndexingThread&) = delete;
  IndexingThread& operator=(const IndexingThread&) = delete;

  // Starts the thread; false when it cannot be started (the caller then indexes inline).
  bool start();
  // Takes over the contents of `record` (left with null text, key and chain) as record
  // `number`. False, with the contents freed, once the indexing thread has failed.
  bool push(uint64_t number, TRecord& record);
  // Hands over what is left and waits until every record has been indexed. False with the
  // error of the first writer that failed.
  bool finish(std::string& error);

 private:
  struct Handed {
    uint64_t number;
    TRecord contents;
  };
  using Batch = std::vector<Handed>;

  void run();
  void submitBatch();
  // Frees the batches the indexing thread is done with.
  void releaseIndexed();
  void stop();
  static void release(Batch& batch);

  static constexpr size_t kBatchRecords = 512;
  static constexpr uint64_t kBatchBytes = uint64_t{1} << 20;
  static constexpr size_t kBatchesInFlight = 4;

  RecordIndexer& indexer_;
  std::thread thread_;
  Batch filling_;            // the reading thread's batch being filled
  uint64_t fillingBytes_ = 0;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Batch> queue_;  // guarded by mutex_
  // Batches indexed and waiting to be freed by the reading thread, which allocated their
  // texts: memory goes back where it came from, without the two threads contending for it.
  std::vector<Batch> indexed_;  // guarded
  bool closed_ = false;      // guarded: nothing more will be queued
  bool failed_ = false;      // guarded: a writer failed; error_ says why
  bool done_ = false;        // guarded: the thread has left its loop
  std::string error_;        // guarded
};

}  // namespace processor
