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

void CopiedBatch::clear() {
  bytes_.clear();
  records_.clear();
  keys_.clear();
  characters_.clear();
}

void CopiedBatch::add(uint64_t number, const TRecord& record,
                      const std::vector<uint32_t>& characters) {
  const std::string_view article = articleText(record);
  Record copied{number, bytes_.size(), article.size(), keys_.size(), 0, characters_.size(),
                characters.size()};
  characters_.insert(characters_.end(), characters.begin(), characters.end());
  bytes_.append(article);
  for (const TRecord* link = &record; link; link = link->next) {
    if (!link->key || !*link->key) continue;
    const std::string_view key(link->key);
    keys_.emplace_back(bytes_.size(), key.size());
    bytes_.append(key);
    ++copied.keyCount;
  }
  records_.push_back(copied);
}

void RecordConverter::finishRecord(uint64_t number, std::string_view article, ConvertedBatch& batch) {
  const std::vector<std::string_view>& keys = keys_.keys();
  if (keys.empty()) {
    ++withoutKey_;
    return;
  }
  batch.add(number,
            withCharacters_ ? characters_->article(article, invalidBytes_)
                            : articles_.convert(article, invalidBytes_),
            keys);
  keyCount_ += keys.size();
}

void RecordConverter::useCharacters(const uint32_t* characters, size_t count) {
  withCharacters_ = characters_ && count > 0;
  if (withCharacters_) characters_->assign(characters, count);
  keys_.setCharacters(withCharacters_ ? characters_.get() : nullptr);
}

void RecordConverter::convert(uint64_t number, const TRecord& record, ConvertedBatch& batch,
                              const std::vector<uint32_t>& characters) {
  useCharacters(characters.data(), characters.size());
  keys_.collect(record);
  finishRecord(number, articleText(record), batch);
}

void RecordConverter::convert(const CopiedBatch& records, ConvertedBatch& batch) {
  for (const CopiedBatch::Record& record : records.records()) {
    useCharacters(records.characters().data() + record.firstCharacter, record.characterCount);
    keys_.begin();
    for (size_t k = record.firstKey; k < record.firstKey + record.keyCount; ++k)
      keys_.add(records.keyText(k));
    keys_.end();
    finishRecord(record.number, records.article(record), batch);
  }
}

void RecordConverter::addCounts(TaskSummary& summary) const {
  summary.keys += keyCount_;
  summary.withoutKey += withoutKey_;
  summary.invalidBytes += invalidBytes_;
  summary.emptyKeys += keys_.emptyKeys();
}

IndexingPipeline::~IndexingPipeline() { stop(); }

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

void IndexingPipeline::fail(const std::string& error) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!failed_) {
    failed_ = true;
    error_ = error;
  }
  changed_.notify_all();
}

bool IndexingPipeline::push(uint64_t number, const TRecord& record,
                            const std::vector<uint32_t>& characters) {
  if (!filling_) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (!spareCopied_.empty()) {
        filling_ = std::move(spareCopied_.back());
        spareCopied_.pop_back();
      }
    }
    if (!filling_) filling_ = std::make_unique<CopiedBatch>();
    filling_->clear();
  }
  filling_->add(number, record, characters);
  if (filling_->size() < kBatchRecords && filling_->bytes() < kBatchBytes) return true;
  submit();
  std::lock_guard<std::mutex> lock(mutex_);
  return !failed_;
}

void IndexingPipeline::submit() {
  if (!filling_ || filling_->size() == 0) return;
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait(lock, [this] { return toConvert_.size() < kBatchesInFlight || failed_; });
  if (failed_) return;  // the batch is kept and filled again; nothing more is written
  toConvert_.push_back(std::move(filling_));
  changed_.notify_all();
}

void IndexingPipeline::convertLoop() {
  while (true) {
    std::unique_ptr<CopiedBatch> records;
    std::unique_ptr<ConvertedBatch> batch;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      changed_.wait(lock, [this] { return !toConvert_.empty() || readingDone_ || failed_; });
      if (toConvert_.empty() || failed_) break;
      records = std::move(toConvert_.front());
      toConvert_.pop_front();
      if (!spareConverted_.empty()) {
        batch = std::move(spareConverted_.back());
        spareConverted_.pop_back();
      }
      changed_.notify_all();
    }
    try {
      if (!batch) batch = std::make_unique<ConvertedBatch>();
      batch->clear();
      converter_.convert(*records, *batch);
    } catch (const std::exception& exception) {
      fail(std::string("converting records failed: ") + exception.what());
    } catch (...) {
      fail("converting records failed");
    }
    std::unique_lock<std::mutex> lock(mutex_);
    spareCopied_.push_back(std::move(records));
    changed_.notify_all();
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
    spareConverted_.push_back(std::move(batch));
    changed_.notify_all();
  }
}

void IndexingPipeline::stop() {
  fail("stopped");  // what is still queued is dropped, not written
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
  std::lock_guard<std::mutex> lock(mutex_);
  if (failed_) {
    error = error_;
    return false;
  }
  return true;
}

}  // namespace processor
