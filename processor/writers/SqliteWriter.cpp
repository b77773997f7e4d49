#include "SqliteWriter.h"

#include "OutputFile.h"
#include "TextFolding.h"

#include <algorithm>
#include <ctime>
#include <mutex>
#include <system_error>
#include <unistd.h>

namespace processor {

namespace {

const char* const kSchema =
    "CREATE TABLE articles(id INTEGER PRIMARY KEY, body TEXT NOT NULL);"
    "CREATE TABLE keys(key TEXT NOT NULL, folded TEXT NOT NULL,"
    " article INTEGER NOT NULL REFERENCES articles(id));"
    "CREATE TABLE metadata(name TEXT, source_file TEXT, encoding TEXT, records INTEGER,"
    " keys INTEGER, entries INTEGER, without_key INTEGER, invalid_bytes INTEGER, created TEXT);";

// The keys are inserted in the order of keys_by_folded, so that index, made before them,
// grows at its end, which costs less than sorting them again; keys_by_key is built after the
// keys are in, which is faster than keeping it up to date row by row.
const char* const kIndexByFolded = "CREATE INDEX keys_by_folded ON keys(folded, key);";
const char* const kIndexByKey = "CREATE INDEX keys_by_key ON keys(key);";

// Rows of one INSERT statement: the fixed cost of a statement is shared by this many rows.
constexpr size_t kRowsPerInsert = 64;
// Articles gathered before they go to the inserting thread: up to this many bytes or rows.
constexpr size_t kArticleBatchBytes = size_t{1} << 20;
constexpr size_t kArticleBatchRows = 4096;

// "INSERT INTO TABLE(COLUMNS) VALUES(?,...),..." with `rows` rows of `columns` values.
std::string multiRowInsert(const char* into, size_t columns, size_t rows) {
  std::string sql = std::string("INSERT INTO ") + into + " VALUES";
  for (size_t row = 0; row < rows; ++row) {
    sql += row == 0 ? "(" : ",(";
    for (size_t column = 0; column < columns; ++column) sql += column == 0 ? "?" : ",?";
    sql += ')';
  }
  return sql;
}

// The library's count of the memory it holds takes a global lock at every allocation; the
// writer does not use that count, so it is switched off before the library starts (this does
// nothing once the library has started).
void configureLibraryOnce() {
  static std::once_flag once;
  std::call_once(once, [] { sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0); });
}

// Runs `step` on `statement` and resets it; the result code of the step.
int stepOnce(sqlite3_stmt* statement) {
  const int rc = sqlite3_step(statement);
  sqlite3_reset(statement);
  return rc;
}

class Statement {
 public:
  explicit Statement(sqlite3_stmt* statement) : statement_(statement) {}
  ~Statement() { sqlite3_finalize(statement_); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  sqlite3_stmt* get() const { return statement_; }

 private:
  sqlite3_stmt* statement_;
};

}  // namespace

SqliteWriter::~SqliteWriter() {
  std::string ignored;
  stopInserting(true, ignored);
  closeDatabase();
}

void SqliteWriter::closeDatabase() {
  if (insertArticle_ != nullptr) sqlite3_finalize(insertArticle_);
  insertArticle_ = nullptr;
  if (insertArticles_ != nullptr) sqlite3_finalize(insertArticles_);
  insertArticles_ = nullptr;
  if (db_ != nullptr) sqlite3_close(db_);
  db_ = nullptr;
}

bool SqliteWriter::failure(const std::string& what, std::string& error) {
  error = "cannot " + what + " " + temporary_ + ": " + (db_ != nullptr ? sqlite3_errmsg(db_) : "out of memory");
  return false;
}

bool SqliteWriter::execute(const char* sql, std::string& error) {
  if (sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) != SQLITE_OK) return failure("write", error);
  return true;
}

bool SqliteWriter::prepare(const char* sql, sqlite3_stmt*& statement, std::string& error) {
  if (sqlite3_prepare_v2(db_, sql, -1, &statement, nullptr) != SQLITE_OK) return failure("write", error);
  return true;
}

void SqliteWriter::useKeyBudget(KeyBudget* budget) {
  budget_ = budget;
  // The database's page cache, which also bounds the memory its sorter takes to build the
  // indexes, comes out of the task's budget: a sixteenth of it.
  if (budget) cacheBytes_ = budget->setAside(budget->limit() / 16);
  keys_.useBudget(budget);
}

bool SqliteWriter::begin(const IndexTarget& target, std::string& error) {
  target_ = target;
  temporary_ = replacement_.add(target.file);
  // Created empty first (an empty file is a new database), which also reports the system's
  // reason when the directory cannot be written.
  OutputFile empty;
  if (!empty.open(temporary_, error) || !empty.close(error)) {
    replacement_.abort();
    return false;
  }
  configureLibraryOnce();
  // One thread at a time uses the connection (the inserting thread during the pass, then the
  // one that prepares the index), so the connection needs no lock of its own.
  const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX;
  if (sqlite3_open_v2(temporary_.c_str(), &db_, flags, nullptr) != SQLITE_OK) {
    failure("create", error);
    closeDatabase();
    replacement_.abort();
    return false;
  }
  // The temporary file is thrown away on any failure, so it needs no rollback journal; it is
  // synced by the replacement once complete.
  const std::string cache = "PRAGMA cache_size=-" + std::to_string(cacheBytes_ / 1024) + ";";
  bool ok = execute("PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF;", error) &&
            execute(cache.c_str(), error) &&
            execute("BEGIN", error) && execute(kSchema, error) &&
            prepare("INSERT INTO articles(id, body) VALUES(?1, ?2)", insertArticle_, error) &&
            prepare(multiRowInsert("articles(id, body)", 2, kRowsPerInsert).c_str(), insertArticles_, error);
  if (!ok) {
    abort();
    return false;
  }
  try {
    inserter_ = std::thread(&SqliteWriter::insertingThread, this);
  } catch (const std::system_error&) {
    // No thread: the articles are inserted on the pass's thread, batch by batch.
  }
  return true;
}

bool SqliteWriter::insertArticles(const ArticleBatch& batch, std::string& error) {
  return insertArticles(batch.bytes, batch.rows.data(), batch.rows.size(), error);
}

bool SqliteWriter::insertArticles(std::string_view bytes, const std::pair<uint64_t, size_t>* rows,
                                  size_t rowCount, std::string& error) {
  size_t at = 0;
  size_t row = 0;
  while (row < rowCount) {
    const bool many = rowCount - row >= kRowsPerInsert;
    sqlite3_stmt* statement = many ? insertArticles_ : insertArticle_;
    const size_t count = many ? kRowsPerInsert : 1;
    for (size_t i = 0; i < count; ++i, ++row) {
      const int column = static_cast<int>(2 * i);
      const auto [record, length] = rows[row];
      sqlite3_bind_int64(statement, column + 1, static_cast<sqlite3_int64>(record));
      sqlite3_bind_text64(statement, column + 2, bytes.data() + at, length, SQLITE_STATIC, SQLITE_UTF8);
      at += length;
    }
    if (stepOnce(statement) != SQLITE_DONE) return failure("write", error);
  }
  return true;
}

void SqliteWriter::insertingThread() {
  std::unique_lock<std::mutex> lock(queueMutex_);
  while (true) {
    queueChanged_.wait(lock, [&] { return stopInserter_ || !queue_.empty(); });
    if (queue_.empty() || discardQueued_) break;
    ArticleBatch batch = std::move(queue_.front());
    queue_.pop_front();
    inserting_ = true;
    lock.unlock();
    std::string error;
    const bool inserted = insertFailure_.empty() && insertArticles(batch, error);
    batch.bytes.clear();
    batch.rows.clear();
    // A batch grown past its usual size by a long article gives its storage back.
    if (batch.bytes.capacity() > 2 * kArticleBatchBytes) std::string().swap(batch.bytes);
    lock.lock();
    if (!inserted && insertFailure_.empty()) insertFailure_ = error.empty() ? "cannot write " + temporary_ : error;
    spare_.push_back(std::move(batch));
    inserting_ = false;
    queueChanged_.notify_all();
  }
  queue_.clear();
}

bool SqliteWriter::handOverArticles(std::string& error) {
  if (gathering_.rows.empty()) return true;
  if (!inserter_.joinable()) {
    const bool ok = insertArticles(gathering_, error);
    gathering_.bytes.clear();
    gathering_.rows.clear();
    return ok;
  }
  std::unique_lock<std::mutex> lock(queueMutex_);
  queueChanged_.wait(lock, [&] { return queue_.size() < 2 || !insertFailure_.empty(); });
  if (!insertFailure_.empty()) {
    error = insertFailure_;
    return false;
  }
  queue_.push_back(std::move(gathering_));
  gathering_ = ArticleBatch();
  if (!spare_.empty()) {
    gathering_ = std::move(spare_.back());
    spare_.pop_back();
  }
  queueChanged_.notify_all();
  return true;
}

bool SqliteWriter::waitUntilInserted(std::string& error) {
  if (!inserter_.joinable()) return true;
  std::unique_lock<std::mutex> lock(queueMutex_);
  queueChanged_.wait(lock, [&] { return (queue_.empty() && !inserting_) || !insertFailure_.empty(); });
  if (!insertFailure_.empty()) {
    error = insertFailure_;
    return false;
  }
  return true;
}

bool SqliteWriter::stopInserting(bool discard, std::string& error) {
  if (inserter_.joinable()) {
    {
      std::lock_guard<std::mutex> lock(queueMutex_);
      stopInserter_ = true;
      discardQueued_ = discard;
      queueChanged_.notify_all();
    }
    inserter_.join();
  }
  if (!insertFailure_.empty()) {
    error = insertFailure_;
    return false;
  }
  return true;
}

bool SqliteWriter::addArticle(uint64_t recordNumber, std::string_view utf8Article, std::string& error) {
  while (!utf8Article.empty() && (utf8Article.back() == '\n' || utf8Article.back() == '\r')) {
    utf8Article.remove_suffix(1);
  }
  if (budget_ && !budget_->failure().empty()) {
    error = budget_->failure();
    return false;
  }
  if (db_ == nullptr) {
    error = "cannot write " + temporary_;
    return false;
  }
  if (utf8Article.size() >= kArticleBatchBytes) {
    // A large article is inserted from where it lies, once those before it are in, so that
    // the writer holds no copy of it.
    if (!handOverArticles(error) || !waitUntilInserted(error)) return false;
    const std::pair<uint64_t, size_t> row(recordNumber, utf8Article.size());
    if (!insertArticles(utf8Article, &row, 1, error)) return false;
    lastRecord_ = recordNumber;
    return true;
  }
  gathering_.bytes.append(utf8Article);
  gathering_.rows.emplace_back(recordNumber, utf8Article.size());
  if ((gathering_.bytes.size() >= kArticleBatchBytes || gathering_.rows.size() >= kArticleBatchRows) &&
      !handOverArticles(error))
    return false;
  lastRecord_ = recordNumber;
  return true;
}

void SqliteWriter::addKey(std::string_view utf8Key, uint64_t recordNumber) {
  if (utf8Key.empty() || recordNumber == 0 || recordNumber != lastRecord_) return;
  foldCase(utf8Key, folded_);
  // The table stores an empty sort form as "same as the key".
  keys_.add(utf8Key, folded_ == utf8Key ? std::string_view() : std::string_view(folded_), recordNumber);
}

bool SqliteWriter::writeKeys(uint64_t& entries, std::string& error) {
  if (!keys_.startReading(true, error)) return false;
  sqlite3_stmt* raw = nullptr;
  if (!prepare(multiRowInsert("keys(key, folded, article)", 3, kRowsPerInsert).c_str(), raw, error)) return false;
  Statement insertMany(raw);
  if (!prepare("INSERT INTO keys(key, folded, article) VALUES(?1, ?2, ?3)", raw, error)) return false;
  Statement insertOne(raw);
  entries = 0;
  // In the order of keys_by_folded, so that the rows are appended and that index grows at its
  // end. The rows of one statement are copied, as an entry read from the table is valid only
  // until the next one is read.
  std::string bytes;
  struct Row {
    size_t keyLength;
    size_t foldedLength;
    uint64_t record;
  };
  std::vector<Row> rows;
  rows.reserve(kRowsPerInsert);
  auto insertRows = [&] {
    size_t at = 0;
    size_t row = 0;
    while (row < rows.size()) {
      const bool many = rows.size() - row >= kRowsPerInsert;
      sqlite3_stmt* statement = many ? insertMany.get() : insertOne.get();
      const size_t count = many ? kRowsPerInsert : 1;
      for (size_t i = 0; i < count; ++i, ++row) {
        const int column = static_cast<int>(3 * i);
        sqlite3_bind_text64(statement, column + 1, bytes.data() + at, rows[row].keyLength, SQLITE_STATIC, SQLITE_UTF8);
        at += rows[row].keyLength;
        sqlite3_bind_text64(statement, column + 2, bytes.data() + at, rows[row].foldedLength, SQLITE_STATIC,
                            SQLITE_UTF8);
        at += rows[row].foldedLength;
        sqlite3_bind_int64(statement, column + 3, static_cast<sqlite3_int64>(rows[row].record));
      }
      if (stepOnce(statement) != SQLITE_DONE) return false;
    }
    bytes.clear();
    rows.clear();
    return true;
  };
  while (const KeyEntry* read = keys_.next()) {
    const KeyEntry& entry = *read;
    const std::string_view key = keys_.key(entry);
    const std::string_view folded = keys_.sortForm(entry);
    bytes.append(key);
    bytes.append(folded);
    rows.push_back({key.size(), folded.size(), entry.record});
    ++entries;
    if (rows.size() == kRowsPerInsert && !insertRows()) return failure("write", error);
  }
  if (keys_.readingFailed(error)) return false;
  if (!insertRows()) return failure("write", error);
  return true;
}

bool SqliteWriter::writeMetadata(const TaskSummary& summary, uint64_t entries, std::string& error) {
  std::time_t created = summary.created != 0 ? summary.created : std::time(nullptr);
  std::tm parts{};
  gmtime_r(&created, &parts);
  char date[32];
  std::strftime(date, sizeof date, "%Y-%m-%dT%H:%M:%SZ", &parts);
  sqlite3_stmt* raw = nullptr;
  if (!prepare("INSERT INTO metadata VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)", raw, error)) return false;
  Statement insert(raw);
  sqlite3_bind_text(raw, 1, target_.name.c_str(), -1, SQLITE_STATIC);
  sqlite3_bind_text(raw, 2, target_.sourceFile.c_str(), -1, SQLITE_STATIC);
  sqlite3_bind_text(raw, 3, target_.encoding.c_str(), -1, SQLITE_STATIC);
  sqlite3_bind_int64(raw, 4, static_cast<sqlite3_int64>(summary.records));
  sqlite3_bind_int64(raw, 5, static_cast<sqlite3_int64>(summary.keys));
  sqlite3_bind_int64(raw, 6, static_cast<sqlite3_int64>(entries));
  sqlite3_bind_int64(raw, 7, static_cast<sqlite3_int64>(summary.withoutKey));
  sqlite3_bind_int64(raw, 8, static_cast<sqlite3_int64>(summary.invalidBytes));
  sqlite3_bind_text(raw, 9, date, -1, SQLITE_TRANSIENT);
  if (sqlite3_step(raw) != SQLITE_DONE) return failure("write", error);
  return true;
}

bool SqliteWriter::prepare(const TaskSummary& summary, std::string& error) {
  uint64_t entries = 0;
  bool ok = db_ != nullptr && handOverArticles(error) && stopInserting(false, error) &&
            execute(kIndexByFolded, error) && writeKeys(entries, error) &&
            writeMetadata(summary, entries, error) && execute(kIndexByKey, error) &&
            execute("COMMIT", error);
  if (ok) {
    sqlite3_finalize(insertArticle_);
    insertArticle_ = nullptr;
    sqlite3_finalize(insertArticles_);
    insertArticles_ = nullptr;
    if (sqlite3_close(db_) != SQLITE_OK) ok = failure("close", error);
    db_ = nullptr;
  }
  if (!ok) {
    if (error.empty()) error = "cannot write " + temporary_;
    abort();
    return false;
  }
  prepared_ = true;
  return true;
}

bool SqliteWriter::commit(const TaskSummary& summary, std::string& error) {
  if (!prepared_ && !prepare(summary, error)) return false;
  return replacement_.commit(error);
}

void SqliteWriter::abort() {
  std::string ignored;
  stopInserting(true, ignored);
  closeDatabase();
  replacement_.abort();
}

std::vector<std::string> SqliteWriter::files() const { return {target_.file}; }

}  // namespace processor
