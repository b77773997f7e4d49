// Format "dictd": FILE.index and FILE.dict (and FILE.dict.dz) as the dictd server reads them.
#pragma once

#include <unordered_map>
#include <utility>

#include "IndexWriter.h"
#include "KeyTable.h"
#include "OutputFile.h"
#include "SafeReplace.h"

namespace processor {

// Articles go to FILE.dict as they arrive, each ending with a line feed; at commit the
// database's own entries (00-database-short, -utf8, -info) follow them, and FILE.index lists
// every headword with base-64 offset and length. The server folds the word it is asked for
// (see dictdSearchForm) and binary-searches the index by bytes, so the index headwords are
// written in that folded form and sorted by its bytes, as dictfmt writes them; the article
// keeps the headword as written. With compression asked for, dictzip makes FILE.dict.dz from the
// finished articles and no FILE.dict is left; the article file of the form not written is
// removed on replacement.
class DictdWriter : public IndexWriter {
 public:
  void useKeyBudget(KeyBudget* budget) override;
  bool begin(const IndexTarget& target, std::string& error) override;
  bool addArticle(uint64_t recordNumber, std::string_view utf8Article, std::string& error) override;
  void addKey(std::string_view utf8Key, uint64_t recordNumber) override;
  bool prepare(const TaskSummary& summary, std::string& error) override;
  bool commit(const TaskSummary& summary, std::string& error) override;
  void abort() override;
  std::vector<std::string> files() const override;

 private:
  bool writeDatabaseEntries(const TaskSummary& summary, std::string& error);
  bool writeIndex(std::string& error);
  bool compress(std::string& error);

  IndexTarget target_;
  std::string base_;
  std::string indexTemporary_;
  std::string dictTemporary_;  // the articles as written; with compression a scratch file
  std::string dzTemporary_;    // empty when no FILE.dict.dz is written
  std::string dictzipPath_;
  ReplacementSet replacement_;
  bool prepared_ = false;  // prepare succeeded: only the replacement is left
  OutputFile dict_{OutputFile::WriteBack::WhileWriting};
  // The value that carries an article's place in its keys' entries; its place again.
  uint64_t packSpan(uint64_t record, uint64_t offset, uint64_t length);
  std::pair<uint64_t, uint64_t> unpackSpan(const KeyEntry& entry) const;

  KeyBudget* budget_ = nullptr;
  KeyTable keys_;
  uint64_t lastRecord_ = 0;  // the article added last, whose keys are being added
  uint64_t lastSpan_ = 0;    // and its place, packed
  // The places of articles too long (16 MiB or more) to be packed into a value: few by far.
  std::unordered_map<uint64_t, std::pair<uint64_t, uint64_t>> largeSpans_;
  uint64_t nextSpecialRecord_ = 0;  // the database's own entries get numbers after the records
};

}  // namespace processor
