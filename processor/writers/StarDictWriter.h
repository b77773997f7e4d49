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
// article. Clients show only one of several entries of one headword, so with mergeHomonyms
// the articles of byte-identical keys are joined (in record order, one empty line between
// them) into one article, and the key gets one entry for it. Then every article in FILE.dict
// is followed by an empty line that no entry counts, so that a key whose articles follow each
// other points at them as they stand; the joined text of any other key is appended. With
// compress the articles go through dictzip into FILE.dict.dz and no FILE.dict is left.
// The lookup caches that sdcv keeps beside the index, and the article file of the form not
// written, are removed on replacement.
class StarDictWriter : public IndexWriter {
 public:
  StarDictWriter();
  void useKeyBudget(KeyBudget* budget) override;
  bool begin(const IndexTarget& target, std::string& error) override;
  bool addArticle(uint64_t recordNumber, std::string_view utf8Article, std::string& error) override;
  void addKey(std::string_view utf8Key, uint64_t recordNumber) override;
  bool prepare(const TaskSummary& summary, std::string& error) override;
  bool commit(const TaskSummary& summary, std::string& error) override;
  void abort() override;
  std::vector<std::string> files() const override;

 private:
  // Sorts the keys and writes FILE.idx; with mergeHomonyms one entry for each key, placed by
  // placeGroup.
  // writeIdx's keys when they all lie in memory: formatted in parts side by side and written
  // in order to `idx`; counts the entries written.
  bool writeIdxInParts(OutputFile& idx, uint64_t& entryCount, std::string& error);
  bool writeIdx(uint64_t& entryCount, uint64_t& idxSize, std::string& error);
  // Reads the sorted entries on, handing each key with the article places (offset << 32 |
  // size) of its entries, in record order, to use(key, places); false when `use` or the
  // reading failed.
  template <typename Use>
  bool forEachGroup(Use&& use, std::string& error);
  // The place of the joined text of one key's articles: the one article, the articles with
  // their separators where they follow each other in the file, else the joined text written
  // at the end of the file.
  bool placeGroup(const std::vector<uint64_t>& spans, uint64_t& place, std::string& error);
  bool writeIfo(const TaskSummary& summary, uint64_t entryCount, uint64_t idxSize, std::string& error);

  IndexTarget target_;
  std::string base_;
  std::string ifoTemporary_;
  std::string idxTemporary_;
  std::string dictTemporary_;   // the articles as written; with compress a scratch file
  std::string dzTemporary_;     // with compress: FILE.dict.dz, made from dictTemporary_
  std::string dictzipPath_;
  std::string article_;  // an article read back to be joined
  ReplacementSet replacement_;
  bool prepared_ = false;  // prepare succeeded: only the replacement is left
  OutputFile dict_{OutputFile::WriteBack::WhileWriting};
  KeyBudget* budget_ = nullptr;
  KeyTable keys_;
  // The last article added and its span packed as offset << 32 | size: a key of that record
  // carries the span in its entry's value, so that no table of every article's span is kept.
  uint64_t lastRecord_ = 0;
  uint64_t lastSpan_ = 0;
};

// StarDict's headword order: bytes compared with A-Z folded to a-z, ties by plain bytes.
int compareStarDict(std::string_view a, std::string_view b);

}  // namespace processor
