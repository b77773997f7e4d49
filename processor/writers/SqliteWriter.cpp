#include "SqliteWriter.h"

#include "OutputFile.h"
#include "TextFolding.h"

#include <algorithm>
#include <ctime>
#include <unistd.h>

namespace processor {

namespace {

const char* const kSchema =
    "CREATE TABLE articles(id INTEGER PRIMARY KEY, body TEXT NOT NULL);"
    "CREATE TABLE keys(key TEXT NOT NULL, folded TEXT NOT NULL,"
    " article INTEGER NOT NULL REFERENCES articles(id));"
    "CREATE TABLE metadata(name TEXT, source_file TEXT, encoding TEXT, records INTEGER,"
    " keys INTEGER, entries INTEGER, without_key INTEGER, invalid_bytes INTEGER, created TEXT);";

// Built after the keys are in, which is faster than keeping them up to date row by row.
const char* const kIndexes =
    "CREATE INDEX keys_by_folded ON keys(folded, key);"
    "CREATE INDEX keys_by_key ON keys(key);";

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

SqliteWriter::~SqliteWriter() { closeDatabase(); }

void SqliteWriter::closeDatabase() {
  if (insertArticle_ != nullptr) sqlite3_finalize(insertArticle_);
  insertArticle_ = nullptr;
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
  if (sqlite3_open_v2(temporary_.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK) {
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
            prepare("INSERT INTO articles(id, body) VALUES(?1, ?2)", insertArticle_, error);
  if (!ok) abort();
  return ok;
}

bool SqliteWriter::addArticle(uint64_t recordNumber, std::string_view utf8Article, std::string& error) {
  while (!utf8Article.empty() && (utf8Article.back() == '\n' || utf8Article.back() == '\r')) {
    utf8Article.remove_suffix(1);
  }
  if (budget_ && !budget_->failure().empty()) {
    error = budget_->failure();
    return false;
  }
  sqlite3_bind_int64(insertArticle_, 1, static_cast<sqlite3_int64>(recordNumber));
  sqlite3_bind_text64(insertArticle_, 2, utf8Article.data(), utf8Article.size(), SQLITE_STATIC, SQLITE_UTF8);
  int rc = sqlite3_step(insertArticle_);
  sqlite3_reset(insertArticle_);
  sqlite3_clear_bindings(insertArticle_);
  if (rc != SQLITE_DONE) return failure("write", error);
  lastRecord_ = recordNumber;
  return true;
}

void SqliteWriter::addKey(std::string_view utf8Key, uint64_t recordNumber) {
  if (utf8Key.empty() || recordNumber == 0 || recordNumber != lastRecord_) return;
  std::string folded = foldCase(utf8Key);
  // The table stores an empty sort form as "same as the key".
  keys_.add(utf8Key, folded == utf8Key ? std::string_view() : std::string_view(folded), recordNumber);
}

bool SqliteWriter::writeKeys(uint64_t& entries, std::string& error) {
  if (!keys_.startReading(true, error)) return false;
  sqlite3_stmt* raw = nullptr;
  if (!prepare("INSERT INTO keys(key, folded, article) VALUES(?1, ?2, ?3)", raw, error)) return false;
  Statement insert(raw);
  entries = 0;
  // In the order of keys_by_folded, so that the rows are appended and that index is built
  // from rows already in its order.
  while (const KeyEntry* read = keys_.next()) {
    const KeyEntry& entry = *read;
    std::string_view key = keys_.key(entry);
    std::string_view folded = keys_.sortForm(entry);
    sqlite3_bind_text64(raw, 1, key.data(), key.size(), SQLITE_STATIC, SQLITE_UTF8);
    sqlite3_bind_text64(raw, 2, folded.data(), folded.size(), SQLITE_STATIC, SQLITE_UTF8);
    sqlite3_bind_int64(raw, 3, static_cast<sqlite3_int64>(entry.record));
    int rc = sqlite3_step(raw);
    sqlite3_reset(raw);
    if (rc != SQLITE_DONE) return failure("write", error);
    ++entries;
  }
  return !keys_.readingFailed(error);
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
  bool ok = db_ != nullptr && writeKeys(entries, error) && writeMetadata(summary, entries, error) &&
            execute(kIndexes, error) && execute("COMMIT", error);
  if (ok) {
    sqlite3_finalize(insertArticle_);
    insertArticle_ = nullptr;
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
  closeDatabase();
  replacement_.abort();
}

std::vector<std::string> SqliteWriter::files() const { return {target_.file}; }

}  // namespace processor
