// Format "stardict": FILE.ifo, FILE.idx and FILE.dict as sdcv and StarDict read them.
#pragma once

#include "IndexWriter.h"
#include "KeyTable.h"
#include "OutputFile.h"
#include "SafeReplace.h"

namespace processor {

// Articles go to FILE.dict as they arrive (plain UTF-8, sametypesequence=m); at commit the
// entries are sorted in StarDict's order (ASCII letters folded, ties by plain bytes), written
// to FILE.idx, and FILE.ifo names the book and the counts. Several entries may point at one
// article. The lookup caches that sdcv keeps beside the index are removed on replacement.
class StarDictWriter : public IndexWriter {
 public:
  StarDictWriter();
  bool begin(const IndexTarget& target, std::string& error) override;
  bool addArticle(uint64_t recordNumber, std::string_view utf8Article, std::string& error) override;
  void addKey(std::string_view utf8Key, uint64_t recordNumber) override;
  bool prepare(const TaskSummary& summary, std::string& error) override;
  bool commit(const TaskSummary& summary, std::string& error) override;
  void abort() override;
  std::vector<std::string> files() const override;

 private:
  bool writeIdx(uint64_t& entryCount, uint64_t& idxSize, std::string& error);
  bool writeIfo(const TaskSummary& summary, uint64_t entryCount, uint64_t idxSize, std::string& error);

  IndexTarget target_;
  std::string base_;
  std::string ifoTemporary_;
  std::string idxTemporary_;
  std::string dictTemporary_;
  ReplacementSet replacement_;
  bool prepared_ = false;  // prepare succeeded: only the replacement is left
  OutputFile dict_{OutputFile::WriteBack::WhileWriting};
  ArticleSpans articles_;
  KeyTable keys_;
  // The last article added and its span packed as offset << 32 | size: a key for that record
  // carries the span in its entry, so the .idx is written without looking spans up out of
  // order. Records that do not arrive in increasing order turn this off.
  uint64_t lastRecord_ = 0;
  uint64_t lastSpan_ = 0;
  bool spansCarried_ = true;
};

// StarDict's headword order: bytes compared with A-Z folded to a-z, ties by plain bytes.
int compareStarDict(std::string_view a, std::string_view b);

}  // namespace processor
