#include "RecordIndexer.h"

#include <exception>
#include <system_error>

namespace processor {

bool RecordIndexer::index(uint64_t number, const TRecord& record, std::string& error) {
  keys_.collect(record);
  const std::vector<std::string_view>& keys = keys_.keys();
  if (keys.empty()) {
    ++withoutKey_;
    return true;
  }
  std::string_view article = articles_.convert(articleText(record), invalidBytes_);
  for (auto& writer : writers_) {
    if (!writer->addArticle(number, article, error)) return false;
    for (std::string_view key : keys) writer->addKey(key, number);
  }
  keyCount_ += keys.size();
  return true;
}

void RecordIndexer::addCounts(TaskSummary& summary) const {
  summary.keys += keyCount_;
  summary.withoutKey += withoutKey_;
  summary.invalidBytes += invalidBytes_;
  summary.emptyKeys += keys_.emptyKeys();
}

IndexingThread::~IndexingThread() {
  stop();
  release(filling_);
  releaseIndexed();
}

void IndexingThread::releaseIndexed() {
  std::vector<Batch> indexed;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    indexed.swap(indexed_);
  }
  for (Batch& batch : indexed) release(batch);
}

bool IndexingThread::start() {
  try {
    thread_ = std::thread([this] { run(); });
  } catch (const std::system_error&) {
    return false;
  }
  return true;
}

void IndexingThread::release(Batch& batch) {
  for (Handed& handed : batch) releaseRecordContents(handed.contents);
  batch.clear();
}

bool IndexingThread::push(uint64_t number, TRecord& record) {
  Handed handed{number, TRecord{}};
  handed.contents.key = record.key;
  handed.contents.textLength = record.textLength;
  handed.contents.text = record.text;
  handed.contents.next = record.next;
  record.key = nullptr;
  record.text = nullptr;
  record.next = nullptr;
  record.textLength = 0;
  if (filling_.empty()) filling_.reserve(kBatchRecords);
  filling_.push_back(handed);
  if (handed.contents.textLength > 0) fillingBytes_ += static_cast<uint32_t>(handed.contents.textLength);
  if (filling_.size() < kBatchRecords && fillingBytes_ < kBatchBytes) return true;
  submitBatch();
  releaseIndexed();
  std::lock_guard<std::mutex> lock(mutex_);
  return !failed_;
}

void IndexingThread::submitBatch() {
  if (filling_.empty()) return;
  Batch batch = std::move(filling_);
  filling_ = Batch();
  fillingBytes_ = 0;
  {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return queue_.size() < kBatchesInFlight || failed_ || done_; });
    if (!failed_ && !done_) {
      queue_.push_back(std::move(batch));
      changed_.notify_all();
      return;
    }
  }
  release(batch);
}

void IndexingThread::run() {
  std::string error;
  bool ok = true;
  while (true) {
    Batch batch;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      changed_.wait(lock, [this] { return !queue_.empty() || closed_; });
      if (queue_.empty()) break;
      batch = std::move(queue_.front());
      queue_.pop_front();
      if (failed_) ok = false;  // stopped: what is left is freed, not indexed
      changed_.notify_all();
    }
    for (Handed& handed : batch) {
      if (ok) {
        try {
          ok = indexer_.index(handed.number, handed.contents, error);
        } catch (const std::exception& exception) {
          error = std::string("indexing failed: ") + exception.what();
          ok = false;
        } catch (...) {
          error = "indexing failed";
          ok = false;
        }
        if (!ok) {
          std::lock_guard<std::mutex> lock(mutex_);
          failed_ = true;
          error_ = error;
          changed_.notify_all();
        }
      }
    }
    std::lock_guard<std::mutex> lock(mutex_);
    indexed_.push_back(std::move(batch));
  }
  std::lock_guard<std::mutex> lock(mutex_);
  done_ = true;
  changed_.notify_all();
}

void IndexingThread::stop() {
  if (!thread_.joinable()) return;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    closed_ = true;
    // Whatever is still queued is freed by the thread without being indexed.
    if (!failed_) {
      failed_ = true;
      error_ = "stopped";
    }
    changed_.notify_all();
  }
  thread_.join();
}

bool IndexingThread::finish(std::string& error) {
  submitBatch();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    closed_ = true;
    changed_.notify_all();
  }
  if (thread_.joinable()) thread_.join();
  releaseIndexed();
  std::lock_guard<std::mutex> lock(mutex_);
  if (failed_) {
    error = error_;
    return false;
  }
  return true;
}

}  // namespace processor
