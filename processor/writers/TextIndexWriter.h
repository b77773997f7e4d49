// Format "text": the plain list of keys and record numbers.
#pragma once

#include "IndexWriter.h"
#include "KeyTable.h"
#include "OutputFile.h"
#include "SafeReplace.h"

namespace processor {

// Writes one UTF-8 line per entry, "KEY<TAB>N" with N the record number from 1, sorted by
// the bytes of the key and then by N. Every key given is a line; articles are not stored.
class TextIndexWriter : public IndexWriter {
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
  std::string file_;
  ReplacementSet replacement_;
  bool prepared_ = false;  // prepare succeeded: only the replacement is left
  OutputFile output_;
  KeyBudget* budget_ = nullptr;
  KeyTable keys_;
};

}  // namespace processor
