/*
 * Turns source records into index entries, and into a report if there is one, on threads that pass
 * batches through bounded queues. push copies records into a CopiedBatch, converting threads turn
 * each into a ConvertedBatch through a RecordConverter, and one thread writes those in the order
 * submitted. With a report, two more threads take in the records and then the keys of each batch.
 * mutex_ guards the conversion and writing queues, reportMutex_ the report's. The calls go start,
 * push, finishWriting, finishReporting; a failure in one stage stops the others.
 */
#include "RecordIndexer.h"

#include "CacheEviction.h"

#include <algorithm>
#include <exception>
#include <system_error>

namespace processor {

namespace {
// The byte storage a reused batch keeps; more, grown for a large record, is freed once used.
constexpr size_t kBatchStorage = size_t{4} << 20;

// The first batch of `queue`, guarded by `mutex`, waiting on `changed` for one; null once
// `upstreamDone` holds and the queue is empty, or once `stopped`. The threads waiting for room
// in the queue are woken.
template <typename Batch>
std::unique_ptr<Batch> takeFirst(std::deque<std::unique_ptr<Batch>>& queue, std::mutex& mutex,
                                 std::condition_variable& changed, const bool& upstreamDone,
                                 const bool& stopped) {
  // The flags come in by reference because the wait reads them again under the lock at each wake;
  // copies would never change and the thread would sleep on.
  std::unique_lock<std::mutex> lock(mutex);
  changed.wait(lock, [&] { return !queue.empty() || upstreamDone || stopped; });
  if (queue.empty() || stopped) return nullptr;
  std::unique_ptr<Batch> batch = std::move(queue.front());
  queue.pop_front();
  changed.notify_all();
  return batch;
}
}  // namespace

void ConvertedBatch::clear() {
  bytes_.clearKeeping(kBatchStorage);
  records_.clear();
  keys_.clear();
}

// Frees unusually large storage once the batch is written instead of when it is next filled. The
// batch is then empty, so the evictFromCache that follows in written has no lines to walk through.
void ConvertedBatch::releaseLargeStorage() {
  if (bytes_.size() <= kBatchStorage) return;
  clear();
}

// Must directly follow add or addConverted for the same record, while lastKeyCount_ and the end of
// keys_ still describe it. A key without an entry in `facts` gets default facts.
void ConvertedBatch::addReportFacts(uint64_t number, int64_t position, uint64_t length,
                                    bool oneLine, const std::vector<KeyFacts>& facts) {
  if (!report_) return;
  report_->addRecord(number, position, length, oneLine, lastArticle());
  // The record's keys are the last of keys_ (add has just put them there).
  const std::string_view bytes(bytes_);
  for (size_t k = 0; k < lastKeyCount_; ++k) {
    // With 10 entries in keys_ and 3 keys in the last record, this reads entries 7, 8 and 9.
    const auto& [at, size] = keys_[keys_.size() - lastKeyCount_ + k];
    report_->addKey(bytes.substr(at, size), k < facts.size() ? facts[k] : KeyFacts{});
  }
}

// Lays the article and its keys end to end in bytes_ and notes offsets, not pointers, since the
// storage moves when it grows. With 100 bytes present, a 20-byte article and keys of 3 and 5 bytes
// give the article at 100, the keys at 120 and 123, and 128 bytes in all.
void ConvertedBatch::add(uint64_t number, std::string_view article,
                         const std::vector<std::string_view>& keys) {
  Record record{number, bytes_.size(), article.size(), keys_.size(), keys.size()};
  bytes_.append(article);
  addKeys(record, keys);
}

void ConvertedBatch::addConverted(uint64_t number, std::string_view article,
                                  TextConverter& converter, uint64_t& undefinedBytes,
                                  const std::vector<std::string_view>& keys) {
  // The converted length is not known yet, so it starts at 0 and is then taken from how far bytes_
  // grew.
  Record record{number, bytes_.size(), 0, keys_.size(), keys.size()};
  converter.convertInto(article, bytes_, undefinedBytes);
  record.articleLength = bytes_.size() - record.article;
  addKeys(record, keys);
}

void ConvertedBatch::addKeys(Record record, const std::vector<std::string_view>& keys) {
  for (std::string_view key : keys) {
    keys_.emplace_back(bytes_.size(), key.size());
    bytes_.append(key);
  }
  records_.push_back(record);
  lastKeyCount_ = keys.size();
}

// Gives each writer the article before its keys. The first article refused ends the work, with the
// records before it already handed over.
bool ConvertedBatch::writeTo(std::vector<std::unique_ptr<IndexWriter>>& writers,
                             std::string& error) const {
  const std::string_view bytes(bytes_);
  for (const Record& record : records_) {
    if (record.keyCount == 0) continue;  // kept for the report only
    const std::string_view article = bytes.substr(record.article, record.articleLength);
    for (auto& writer : writers) {
      if (!writer->addArticle(record.number, article, error)) return false;
      for (size_t k = record.firstKey; k < record.firstKey + record.keyCount; ++k)
        writer->addKey(bytes.substr(keys_[k].first, keys_[k].second), record.number);
    }
  }
  return true;
}

void ConvertedBatch::evictFromCache() const {
  processor::evictFromCache(bytes_.data(), bytes_.size());
  evictElementsFromCache(records_);
  evictElementsFromCache(keys_);
}

// The texts in taken_ are left out, since the filling thread does not write into them again.
void CopiedBatch::evictFromCache() const {
  processor::evictFromCache(bytes_.data(), bytes_.size());
  evictElementsFromCache(records_);
  evictElementsFromCache(keys_);
  evictElementsFromCache(characters_);
}

void CopiedBatch::clear() {
  bytes_.clearKeeping(kBatchStorage);
  records_.clear();
  keys_.clear();
  characters_.clear();
  dropTakenTexts();
}

void CopiedBatch::dropTakenTexts() {
  taken_.clear();
  takenBytes_ = 0;
}

// Copies the keys, the characters and a short article into the batch. An article of kTakenText
// bytes or more is taken over instead, which leaves the caller's record with a null text of length
// 0.
void CopiedBatch::add(uint64_t number, TRecord& record,
                      const std::vector<uint32_t>& characters, int64_t position) {
  const std::string_view article = articleText(record);
  Record copied{number, bytes_.size(), article.size(), keys_.size(), 0, characters_.size(),
                characters.size(), position, nullptr};
  characters_.insert(characters_.end(), characters.begin(), characters.end());
  if (article.size() >= kTakenText) {
    // Host texts are allocated with new[] in every module, so the batch frees it.
    taken_.emplace_back(record.text);
    // The text must have one owner, or both sides would free it. `article` still refers to it
    // through taken_.
    record.text = nullptr;
    record.textLength = 0;
    copied.taken = taken_.back().get();
    takenBytes_ += article.size();
  } else {
    bytes_.append(article);
  }
  for (const TRecord* link = &record; link; link = link->next) {
    // Null and empty keys are passed over, so keyCount, which starts at 0, counts just the keys
    // copied.
    if (!link->key || !*link->key) continue;
    const std::string_view key(link->key);
    keys_.emplace_back(bytes_.size(), key.size());
    bytes_.append(key);
    ++copied.keyCount;
  }
  records_.push_back(copied);
}

void RecordConverter::setReporting(bool reporting) {
  reporting_ = reporting;
  keys_.keepFacts(reporting);
}

// Ends a record whose keys are already collected in keys_. Without keys it is counted and kept out
// of the indexes: it enters the batch for the report alone, and writeTo passes over it.
void RecordConverter::finishRecord(uint64_t number, int64_t position, std::string_view article,
                                   ConvertedBatch& batch) {
  const std::vector<std::string_view>& keys = keys_.keys();
  // Only the report asks whether the article is one line, and the search reads all of it.
  const bool oneLine = reporting_ && article.find('\n') == std::string_view::npos;
  if (keys.empty()) {
    ++withoutKey_;
    if (reporting_) {
      // Only its first line is wanted, and its undefined bytes are not counted: the article
      // is not written.
      uint64_t ignored = 0;
      // For an article of one line find gives npos, and substr keeps all of it.
      const std::string_view firstLine = article.substr(0, article.find('\n'));
      batch.add(number,
                withCharacters_ ? characters_->article(firstLine, ignored)
                                : articles_.convert(firstLine, ignored),
                keys);
      batch.addReportFacts(number, position, article.size(), oneLine, keys_.facts());
    }
    return;
  }
  // Without characters the converter writes straight into the batch's storage, which saves a copy
  // of the article.
  if (withCharacters_)
    batch.add(number, characters_->article(article, invalidBytes_), keys);
  else
    batch.addConverted(number, article, articles_, invalidBytes_, keys);
  keyCount_ += keys.size();
  // The length reported is that of the article before conversion.
  if (reporting_) batch.addReportFacts(number, position, article.size(), oneLine, keys_.facts());
}

// Must run before the record's keys are collected, because keys_ is given the same choice of
// conversion. Passing null for a record without characters undoes what the record before it set.
void RecordConverter::useCharacters(const uint32_t* characters, size_t count) {
  withCharacters_ = characters_ && count > 0;
  if (withCharacters_) characters_->assign(characters, count);
  keys_.setCharacters(withCharacters_ ? characters_.get() : nullptr);
}

void RecordConverter::convert(uint64_t number, const TRecord& record, ConvertedBatch& batch,
                              const std::vector<uint32_t>& characters, int64_t position) {
  useCharacters(characters.data(), characters.size());
  keys_.collect(record);
  finishRecord(number, position, articleText(record), batch);
}

void RecordConverter::convert(const CopiedBatch& records, ConvertedBatch& batch) {
  for (const CopiedBatch::Record& record : records.records()) {
    useCharacters(records.characters().data() + record.firstCharacter, record.characterCount);
    // begin, add and end do for copied keys what collect does for a linked record.
    keys_.begin();
    for (size_t k = record.firstKey; k < record.firstKey + record.keyCount; ++k)
      keys_.add(records.keyText(k));
    keys_.end();
    finishRecord(record.number, record.position, records.article(record), batch);
  }
}

// Adds to the summary instead of setting it, so several converters can be summed, each once. No
// lock is taken: call it when no thread is converting with this object.
void RecordConverter::addCounts(TaskSummary& summary) const {
  summary.keys += keyCount_;
  summary.withoutKey += withoutKey_;
  summary.invalidBytes += invalidBytes_;
  summary.emptyKeys += keys_.emptyKeys();
}

// A std::thread destroyed while still joinable ends the program, so every thread is joined first.
IndexingPipeline::~IndexingPipeline() { stop(); }

bool IndexingPipeline::start() {
  // Counted before the thread exists, because convertLoop lowers the count on leaving and
  // whichever loop brings it to 0 declares the conversion done. The further converters are counted
  // in the same way.
  convertersLeft_ = 1;
  try {
    converting_ = std::thread([this] { convertLoop(converter_); });
  } catch (const std::system_error&) {
    return false;
  }
  for (RecordConverter* converter : moreConverters_) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      ++convertersLeft_;
    }
    try {
      moreConverting_.emplace_back([this, converter] { convertLoop(*converter); });
    } catch (const std::system_error&) {
      // The threads started convert everything.
      std::lock_guard<std::mutex> lock(mutex_);
      --convertersLeft_;
      break;
    }
  }
  try {
    writing_ = std::thread([this] { writeLoop(); });
    if (report_) {
      reporting_ = std::thread([this] { reportLoop(); });
      reportingKeys_ = std::thread([this] { reportKeysLoop(); });
    }
  } catch (const std::system_error&) {
    // Without these threads batches would stay in their queues, so the converters already running
    // are stopped and joined.
    stop();
    return false;
  }
  return true;
}

// Keeps the first error; a later call, such as the one from stop, leaves it in place. The two
// locks are taken one after the other, never together.
void IndexingPipeline::fail(const std::string& error) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!failed_) {
      failed_ = true;
      error_ = error;
    }
    changed_.notify_all();
  }
  std::lock_guard<std::mutex> lock(reportMutex_);
  reportStopped_ = true;
  reportChanged_.notify_all();
}

// Looks for a failure only when a batch is submitted: a record that leaves the batch unfilled
// returns true at once, so an error may show some records later.
bool IndexingPipeline::push(uint64_t number, TRecord& record,
                            const std::vector<uint32_t>& characters, int64_t position) {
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
  filling_->add(number, record, characters, position);
  const bool large = filling_->tookText();
  if (!large && filling_->size() < kBatchRecords && filling_->bytes() < kBatchBytes) return true;
  submit();
  std::unique_lock<std::mutex> lock(mutex_);
  // A batch with a taken text is waited for until written, so that large texts do not pile up in
  // the queues. If it was number 7, submitted_ is now 8 and the wait ends when written_ reaches 8.
  if (large) {
    const uint64_t batch = submitted_;  // the batches up to the one just submitted
    changed_.wait(lock, [&] { return written_ >= batch || failed_; });
  }
  return !failed_;
}

void IndexingPipeline::submit() {
  if (!filling_ || filling_->size() == 0) return;
  std::unique_lock<std::mutex> lock(mutex_);
  // Holding the reading thread here while the queue is full bounds how far it runs ahead of the
  // converters.
  changed_.wait(lock, [this] { return toConvert_.size() < kBatchesInFlight || failed_; });
  if (failed_) return;  // the batch is kept and filled again; nothing more is written
  toConvert_.emplace_back(submitted_++, std::move(filling_));
  changed_.notify_all();
}

void IndexingPipeline::convertLoop(RecordConverter& converter) {
  while (true) {
    std::unique_ptr<CopiedBatch> records;
    std::unique_ptr<ConvertedBatch> batch;
    uint64_t number = 0;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      changed_.wait(lock, [this] { return !toConvert_.empty() || readingDone_ || failed_; });
      // After readingDone_ the queue is still emptied before the thread leaves; only a failure
      // leaves batches behind.
      if (toConvert_.empty() || failed_) break;
      number = toConvert_.front().first;
      records = std::move(toConvert_.front().second);
      toConvert_.pop_front();
      if (!spareConverted_.empty()) {
        batch = std::move(spareConverted_.back());
        spareConverted_.pop_back();
      }
      changed_.notify_all();
    }
    // An exception that left the thread would end the program. It becomes a failure instead, and
    // failed_ then ends the wait below at once.
    try {
      if (!batch) batch = std::make_unique<ConvertedBatch>();
      batch->clear();
      if (report_) batch->setReport(spareReport());
      converter.convert(*records, *batch);
      records->dropTakenTexts();
    } catch (const std::exception& exception) {
      fail(std::string("converting records failed: ") + exception.what());
    } catch (...) {
      fail("converting records failed");
    }
    records->evictFromCache();  // the task's thread fills it again
    std::unique_lock<std::mutex> lock(mutex_);
    // Handed back before this thread waits its turn, so the reading thread can fill it meanwhile.
    spareCopied_.push_back(std::move(records));
    changed_.notify_all();
    // Converters finish in no fixed order, so each waits for its turn: the holder of batch 5
    // sleeps while converted_ is 4, until batch 4 is queued and converted_ becomes 5. The writer
    // thus gets the batches in source order.
    changed_.wait(lock, [&] {
      return (converted_ == number && toWrite_.size() < kBatchesInFlight) || failed_;
    });
    if (failed_) break;
    toWrite_.push_back(std::move(batch));
    ++converted_;
    changed_.notify_all();
  }
  std::lock_guard<std::mutex> lock(mutex_);
  // Only the last converter to leave may say so; before that another could still queue a batch for
  // the writer.
  if (--convertersLeft_ == 0) convertingDone_ = true;
  changed_.notify_all();
}

std::unique_ptr<ReportBatch> IndexingPipeline::takeReport(
    std::deque<std::unique_ptr<ReportBatch>>& queue, const bool& upstreamDone) {
  return takeFirst(queue, reportMutex_, reportChanged_, upstreamDone, reportStopped_);
}

std::unique_ptr<ConvertedBatch> IndexingPipeline::takeNext(
    std::deque<std::unique_ptr<ConvertedBatch>>& queue, const bool& upstreamDone) {
  return takeFirst(queue, mutex_, changed_, upstreamDone, failed_);
}

void IndexingPipeline::writeLoop() {
  std::string error;
  while (std::unique_ptr<ConvertedBatch> batch = takeNext(toWrite_, convertingDone_)) {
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
    written(std::move(batch));
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    writingDone_ = true;
    changed_.notify_all();
  }
  // Set after the last call of written, so the last report batch is queued before reportLoop
  // learns that no more will come.
  std::lock_guard<std::mutex> lock(reportMutex_);
  recordsWritten_ = true;
  reportChanged_.notify_all();
}

std::unique_ptr<ReportBatch> IndexingPipeline::spareReport() {
  std::unique_ptr<ReportBatch> report;
  {
    std::lock_guard<std::mutex> lock(reportMutex_);
    if (!spareReport_.empty()) {
      report = std::move(spareReport_.back());
      spareReport_.pop_back();
    }
  }
  if (!report) report = std::make_unique<ReportBatch>();
  report->clear();
  return report;
}

void IndexingPipeline::written(std::unique_ptr<ConvertedBatch> batch) {
  // Taken out first, because the batch goes back to the converting threads before its report is
  // queued.
  std::unique_ptr<ReportBatch> report = batch->takeReport();
  batch->releaseLargeStorage();
  batch->evictFromCache();  // the converting thread fills it again
  bool lastBatches = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ++written_;
    spareConverted_.push_back(std::move(batch));
    lastBatches = convertingDone_;
    changed_.notify_all();
  }
  if (!report) return;
  // Once every record is converted, the last batches go on without waiting: the writing
  // ends, and the indexes' preparation begins, while the report takes them in. Those are at
  // most the batches in flight, so memory stays bounded.
  std::unique_lock<std::mutex> lock(reportMutex_);
  reportChanged_.wait(lock, [&] {
    return toReport_.size() < kReportBatchesInFlight || lastBatches || reportStopped_;
  });
  if (reportStopped_) return;
  toReport_.push_back(std::move(report));
  reportChanged_.notify_all();
}

// Takes each batch from `from`, has report_ take in its records or its keys, and passes it to
// `to`, or back to the spares when `to` is null. Both stages call report_ from their own threads,
// so addRecords and addKeys can run at the same time on different batches.
void IndexingPipeline::reportStage(std::deque<std::unique_ptr<ReportBatch>>& from,
                                   const bool& fromDone, bool keys,
                                   std::deque<std::unique_ptr<ReportBatch>>* to) {
  while (std::unique_ptr<ReportBatch> batch = takeReport(from, fromDone)) {
    try {
      if (keys)
        report_->addKeys(*batch);
      else
        report_->addRecords(*batch);
    } catch (const std::exception& exception) {
      fail(std::string("writing the report failed: ") + exception.what());
      break;
    } catch (...) {
      fail("writing the report failed");
      break;
    }
    if (!to) batch->evictFromCache();  // a converting thread fills it again
    std::unique_lock<std::mutex> lock(reportMutex_);
    if (!to) {
      spareReport_.push_back(std::move(batch));
    } else {
      // A slow key stage holds back this one, and through toReport_ the writer too, until the
      // conversion is done.
      reportChanged_.wait(lock, [&] { return to->size() < kReportBatchesInFlight || reportStopped_; });
      if (reportStopped_) break;
      to->push_back(std::move(batch));
    }
    reportChanged_.notify_all();
  }
}

void IndexingPipeline::reportLoop() {
  reportStage(toReport_, recordsWritten_, false, &toReportKeys_);
  std::lock_guard<std::mutex> lock(reportMutex_);
  // Set once the last batch is in toReportKeys_, so the key stage empties that queue before it
  // ends.
  recordsReported_ = true;
  reportChanged_.notify_all();
}

void IndexingPipeline::reportKeysLoop() {
  reportStage(toReportKeys_, recordsReported_, true, nullptr);
}

// The failure must come before the joins, as it wakes the threads waiting on either condition. The
// joinable tests allow for threads never started or already joined.
void IndexingPipeline::stop() {
  fail("stopped");  // what is still queued is dropped, not written
  if (converting_.joinable()) converting_.join();
  for (std::thread& thread : moreConverting_)
    if (thread.joinable()) thread.join();
  if (writing_.joinable()) writing_.join();
  if (reporting_.joinable()) reporting_.join();
  if (reportingKeys_.joinable()) reportingKeys_.join();
}

// Submits the part-filled batch before setting readingDone_; the other way round the converters
// could leave while it was still to come. The report's threads are not waited for and may still be
// at work on return.
bool IndexingPipeline::finishWriting(std::string& error) {
  submit();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    readingDone_ = true;
    changed_.notify_all();
  }
  if (converting_.joinable()) converting_.join();
  for (std::thread& thread : moreConverting_)
    if (thread.joinable()) thread.join();
  if (writing_.joinable()) writing_.join();
  std::lock_guard<std::mutex> lock(mutex_);
  if (failed_) {
    error = error_;
    return false;
  }
  return true;
}

// Call it after finishWriting, since the report's threads run until writeLoop has ended or
// something fails. failed_ is read again because the report can fail after finishWriting returned
// true.
bool IndexingPipeline::finishReporting(std::string& error) {
  if (reporting_.joinable()) reporting_.join();
  if (reportingKeys_.joinable()) reportingKeys_.join();
  std::lock_guard<std::mutex> lock(mutex_);
  if (failed_) {
    error = error_;
    return false;
  }
  return true;
}

}  // namespace processor
