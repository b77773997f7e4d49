// The interface between the task processor and the index writers of every format.
//
// The task processor makes one pass over a source. For each record it converts the article
// and its keys to UTF-8 (keys already normalised: trimmed, control characters made blanks, cut
// below 256 bytes, empty keys dropped) and hands them to every writer of the task. Writers
// stream articles to temporary files as they arrive and hold only their keys, within the
// task's key budget (KeyTable.h), which spills sorted runs to disk when the keys need more;
// commit merges them into the index and replaces the targets safely (SafeReplace.h).
// Writers are handed UTF-8 only; the task processor does the code page conversion.
#pragma once

#include <cstdint>
#include <ctime>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace processor {

class KeyBudget;

// What an <index> element of the script asks for.
struct IndexTarget {
  std::string format;      // "text", "stardict", "dictd", "sqlite"
  std::string file;        // absolute path; the base name for formats of several files
  std::string name;        // the index name (defaults to the task's name)
  std::string encoding;    // code page of the source's keys and texts, e.g. "WINDOWS-1251"
  std::string sourceFile;  // absolute path of the source file
  bool compress = false;   // stardict, dictd: the articles as FILE.dict.dz (dictzip), no FILE.dict
  // stardict: the articles of byte-identical keys merged into one entry (in record order,
  // separated by one empty line) instead of one entry each.
  bool mergeHomonyms = false;
};

// Counts of the finished pass, known at commit.
struct TaskSummary {
  uint64_t records = 0;         // records read
  uint64_t keys = 0;            // index entries written
  uint64_t withoutKey = 0;      // records without any key
  uint64_t emptyKeys = 0;       // keys that were empty after normalisation
  uint64_t invalidBytes = 0;    // bytes the code page does not define (written as U+FFFD)
  std::time_t created = 0;      // when the task started
  // "SymbolMap" was "autodetect": the map the source reader chose ("" when it chose none).
  bool codePageAutodetected = false;
  std::string detectedCodePage;
};

// One index being written. Calls: optionally useKeyBudget, begin, then addArticle/addKey in
// record order (a record's article, then its keys), then
// optionally prepare, then either commit or abort (the destructor aborts when neither was
// called).
class IndexWriter {
 public:
  virtual ~IndexWriter() = default;

  // Prepares temporary output beside the target (removing stale temporaries of a killed run).
  // False with a message naming the file and the reason.
  virtual bool begin(const IndexTarget& target, std::string& error) = 0;

  // Keeps the writer's keys within `budget`, shared with the task's other writers, which
  // must outlive the writer. Without a budget the keys are held in memory.
  virtual void useKeyBudget(KeyBudget* budget) = 0;

  // Adds the article of record `recordNumber` (1, 2, 3, ... in source order): UTF-8 text
  // without the record's trailing line feeds. False with a message when writing failed (or a
  // spill of the task's keys failed: the keys are then incomplete).
  virtual bool addArticle(uint64_t recordNumber, std::string_view utf8Article,
                          std::string& error) = 0;

  // Adds one key of the article of `recordNumber`, the article added last, so that the
  // writer carries the article's place with the key instead of keeping a table of every
  // article's place. A key of any other record is left out by the formats that point at
  // articles.
  virtual void addKey(std::string_view utf8Key, uint64_t recordNumber) = 0;

  // Sorts and writes the index into its temporaries, leaving the targets untouched, so that a
  // task replaces none of its indexes unless every one of them could be written. False with
  // a message; the temporaries are then removed and the old index stays.
  virtual bool prepare(const TaskSummary& summary, std::string& error) = 0;

  // Prepares the index unless that was done, syncs every file and replaces the targets.
  // False with a message; the temporaries are then removed and the old index stays.
  virtual bool commit(const TaskSummary& summary, std::string& error) = 0;

  // Removes the temporaries; the old index stays.
  virtual void abort() = 0;

  // The final files of this index, for the task's summary line.
  virtual std::vector<std::string> files() const = 0;
};

// The writer of a format, or null for an unknown format.
std::unique_ptr<IndexWriter> createIndexWriter(const std::string& format);
// Whether createIndexWriter knows the format.
bool isKnownIndexFormat(const std::string& format);

}  // namespace processor
