// Format "sqlite": one SQLite database with the articles, the keys and a metadata row.
#pragma once

#include "IndexWriter.h"
#include "KeyTable.h"
#include "SafeReplace.h"

#include <sqlite3.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace processor {

// The database layout (one file, written in one transaction into a temporary file):
//   articles(id INTEGER PRIMARY KEY, body TEXT)            -- id is the record number
//   keys(key TEXT, folded TEXT, article INTEGER)           -- folded: key in lower case
//   metadata(name, source_file, encoding, records, keys, entries, without_key,
//            invalid_bytes, created)                       -- one row
// with the indexes keys_by_folded(folded, key) and keys_by_key(key), so that the articles of a
// headword in any letter case are one indexed query on `folded` and a prefix listing
// (folded GLOB 'pre*') is a range scan of keys_by_folded. The articles are inserted during the
// pass on a thread of the writer's own, in batches, so that the other indexes of the task are
// not held up by the database; the keys follow at the end, in index order.
class SqliteWriter : public IndexWriter {
 public:
  SqliteWriter() = default;
  ~SqliteWriter() override;
  void useKeyBudget(KeyBudget* budget) override;
  bool begin(const IndexTarget& target, std::string& error) override;
  bool addArticle(uint64_t recordNumber, std::string_view utf8Article, std::string& error) override;
  void addKey(std::string_view utf8Key, uint64_t recordNumber) override;
  bool prepare(const TaskSummary& summary, std::string& error) override;
  bool commit(const TaskSummary& summary, std::string& error) override;
  void abort() override;
  std::vector<std::string> files() const override;

 private:
  bool execute(const char* sql, std::string& error);
  bool prepare(const char* sql, sqlite3_stmt*& statement, std::string& error);
  bool failure(const std::string& what, std::string& error);
  bool writeKeys(uint64_t& entries, std::string& error);
  bool writeMetadata(const TaskSummary& summary, uint64_t entries, std::string& error);
  void closeDatabase();

  // Articles gathered for one hand-over to the inserting thread.
  struct ArticleBatch {
    std::string bytes;                       // the articles one after the other
    std::vector<std::pair<uint64_t, size_t>> rows;  // record number and length of each
  };
  // Inserts the articles of `batch` in record order; false with the database's message.
  bool insertArticles(const ArticleBatch& batch, std::string& error);
  // The same for `rowCount` rows whose articles lie one after the other in `bytes`.
  bool insertArticles(std::string_view bytes, const std::pair<uint64_t, size_t>* rows,
                      size_t rowCount, std::string& error);
  // Waits until the inserting thread has inserted every batch handed to it and is idle, so
  // that this thread may use the connection; false with the message of an insert that failed.
  bool waitUntilInserted(std::string& error);
  // Hands the gathered articles to the inserting thread (or inserts them here when it could
  // not start), waiting while two batches are still queued. False once an insert failed.
  bool handOverArticles(std::string& error);
  // The inserting thread: batches in order until told to stop.
  void insertingThread();
  // Waits for the queued articles to be inserted and ends the inserting thread; false with
  // the message of an insert that failed. With `discard`, queued articles are dropped.
  bool stopInserting(bool discard, std::string& error);

  sqlite3_stmt* insertArticles_ = nullptr;  // kRowsPerInsert rows at once
  ArticleBatch gathering_;
  std::thread inserter_;
  std::mutex queueMutex_;
  std::condition_variable queueChanged_;
  std::deque<ArticleBatch> queue_;  // handed over, not yet inserted
  std::vector<ArticleBatch> spare_;  // inserted batches, their storage kept for reuse
  bool inserting_ = false;  // the inserting thread is working on a batch taken from the queue
  bool stopInserter_ = false;
  bool discardQueued_ = false;
  std::string insertFailure_;  // the first insert that failed

  IndexTarget target_;
  std::string temporary_;
  ReplacementSet replacement_;
  bool prepared_ = false;  // prepare succeeded: only the replacement is left
  sqlite3* db_ = nullptr;
  sqlite3_stmt* insertArticle_ = nullptr;
  KeyBudget* budget_ = nullptr;
  size_t cacheBytes_ = size_t{16} << 20;  // SQLite's page cache
  KeyTable keys_;
  uint64_t lastRecord_ = 0;  // the article added last, whose keys are being added
  std::string folded_;       // the folded form of the key being added
};

}  // namespace processor
