#include "RecordIndexer.h"

#include <exception>
#include <system_error>

namespace processor {

void ConvertedBatch::clear() {
  bytes_.clear();
  records_.clear();
  keys_.clear();
}

void ConvertedBatch::add(uint64_t number, std::string_view article,
                         const std::vector<std::string_view>& keys) {
  Record record{number, bytes_.size(), article.size(), keys_.size(), keys.size()};
  bytes_.append(article);
  for (std::string_view key : keys) {
    keys_.emplace_back(bytes_.size(), key.size());
    bytes_.append(key);
  }
  records_.push_back(record);
}

bool ConvertedBatch::writeTo(std::vector<std::unique_ptr<IndexWriter>>& writers,
                             std::string& error) const {
  const std::string_view bytes(bytes_);
  for (const Record& record : records_) {
    const std::string_view article = bytes.substr(record.article, record.articleLength);
    for (auto& writer : writers) {
      if (!writer->addArticle(record.number, article, error)) return false;
      for (size_t k = record.firstKey; k < record.firstKey + record.keyCount; ++k)
        writer->addKey(bytes.substr(keys_[k].first, keys_[k].second), record.number);
    }
  }
  return true;
}

void RecordConverter::convert(uint64_t number, const TRecord& record, ConvertedBatch& batch) {
  keys_.collect(record);
  const std::vector<std::string_view>& keys = keys_.keys();
  if (keys.empty()) {
    ++withoutKey_;
    return;
  }
  batch.add(number, articles_.convert(articleText(record), invalidBytes_), keys);
  keyCount_ += keys.size();
}

void RecordConverter::addCounts(TaskSummary& summary) const {
  summary.keys += keyCount_;
  summary.withoutKey += withoutKey_;
  summary.invalidBytes += invalidBytes_;
  summary.emptyKeys += keys_.emptyKeys();
}

IndexingPipeline::~IndexingPipeline() {
  stop();
  release(filling_);
  releaseConverted();
  for (RawBatch& batch : toConvert_) release(batch);
}

bool IndexingPipeline::start() {
  try {
    converting_ = std::thread([this] { convertLoop(); });
  } catch (const std::system_error&) {
    return false;
  }
  try {
    writing_ = std::thread([this] { writeLoop(); });
  } catch (const std::system_error&) {
    stop();
    return false;
  }
  return true;
}

void IndexingPipeline::release(RawBatch& batch) {
  for (Handed& handed : batch) releaseRecordContents(handed.contents);
  batch.clear();
}

void IndexingPipeline::releaseConverted() {
  std::vector<RawBatch> done;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    done.swap(converted_);
  }
  for (RawBatch& batch : done) release(batch);
}

void IndexingPipeline::fail(const std::string& error) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!failed_) {
    failed_ = true;
    error_ = error;
  }
  changed_.notify_all();
}

bool IndexingPipeline::push(uint64_t number, TRecord& record) {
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
  submit();
  releaseConverted();
  std::lock_guard<std::mutex> lock(mutex_);
  return !failed_;
}

void IndexingPipeline::submit() {
  if (filling_.empty()) return;
  RawBatch batch = std::move(filling_);
  filling_ = RawBatch();
  fillingBytes_ = 0;
  {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return toConvert_.size() < kBatchesInFlight || failed_; });
    if (!failed_) {
      toConvert_.push_back(std::move(batch));
      changed_.notify_all();
      return;
    }
  }
  release(batch);
}

void IndexingPipeline::convertLoop() {
  while (true) {
    RawBatch raw;
    std::unique_ptr<ConvertedBatch> batch;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      changed_.wait(lock, [this] { return !toConvert_.empty() || readingDone_ || failed_; });
      if (toConvert_.empty() || failed_) break;
      raw = std::move(toConvert_.front());
      toConvert_.pop_front();
      if (!spare_.empty()) {
        batch = std::move(spare_.back());
        spare_.pop_back();
      }
      changed_.notify_all();
    }
    try {
      if (!batch) batch = std::make_unique<ConvertedBatch>();
      batch->clear();
      for (const Handed& handed : raw) converter_.convert(handed.number, handed.contents, *batch);
    } catch (const std::exception& exception) {
      fail(std::string("converting records failed: ") + exception.what());
    } catch (...) {
      fail("converting records failed");
    }
    std::unique_lock<std::mutex> lock(mutex_);
    converted_.push_back(std::move(raw));
    changed_.wait(lock, [this] { return toWrite_.size() < kBatchesInFlight || failed_; });
    if (failed_) break;
    toWrite_.push_back(std::move(batch));
    changed_.notify_all();
  }
  std::lock_guard<std::mutex> lock(mutex_);
  convertingDone_ = true;
  changed_.notify_all();
}

void IndexingPipeline::writeLoop() {
  std::string error;
  while (true) {
    std::unique_ptr<ConvertedBatch> batch;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      changed_.wait(lock, [this] { return !toWrite_.empty() || convertingDone_ || failed_; });
      if (toWrite_.empty() || failed_) break;
      batch = std::move(toWrite_.front());
      toWrite_.pop_front();
      changed_.notify_all();
    }
    bool ok = false;
    try {
      ok = batch->writeTo(writers_, error);
    } catch (const std::exception& exception) {
      error = std::string("writing the index failed: ") + exception.what();
    } catch (...) {
      error = "writing the index failed";
    }
    if (!ok) {
      fail(error);
      break;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    spare_.push_back(std::move(batch));
    changed_.notify_all();
  }
}

void IndexingPipeline::stop() {
  fail("stopped");  // what is still queued is freed, not written
  if (converting_.joinable()) converting_.join();
  if (writing_.joinable()) writing_.join();
}

bool IndexingPipeline::finish(std::string& error) {
  submit();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    readingDone_ = true;
    changed_.notify_all();
  }
  if (converting_.joinable()) converting_.join();
  if (writing_.joinable()) writing_.join();
  releaseConverted();
  std::lock_guard<std::mutex> lock(mutex_);
  if (failed_) {
    error = error_;
    return false;
  }
  return true;
}

}  // namespace processor
