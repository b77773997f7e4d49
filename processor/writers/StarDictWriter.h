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
// them) into one article, and the key gets one entry for it; FILE.dict then holds the
// articles that other entries show on their own and the joined ones. With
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
  bool writeIdx(uint64_t& entryCount, uint64_t& idxSize, std::string& error);
  // Sorts the keys and, where several records share a key, writes the articles' file anew:
  // the articles that an entry still shows on its own, in record order, then one joined
  // article for each shared key (their spans in mergedSpans_, in the order of the groups), so
  // that no article is kept that no entry shows.
  bool mergeHomonyms(std::string& error);
  // Reads the sorted entries on, handing each group of entries with one key (they stand next
  // to each other) to use(key, group); false when `use` or the reading failed.
  template <typename Use>
  bool forEachGroup(Use&& use, std::string& error);
  bool writeIfo(const TaskSummary& summary, uint64_t entryCount, uint64_t idxSize, std::string& error);

  IndexTarget target_;
  std::string base_;
  std::string ifoTemporary_;
  std::string idxTemporary_;
  std::string dictTemporary_;   // the articles as written; with compress a scratch file
  std::string dzTemporary_;     // with compress: FILE.dict.dz, made from dictTemporary_
  std::string dictzipPath_;
  std::vector<uint64_t> mergedSpans_;  // offset << 32 | size of each joined article
  // With merged homonyms, the new spans of the articles shown on their own (spansMoved_).
  // offset << 32 | size by record, 8 bytes a record.
  class RecordSpans {
   public:
    void set(uint64_t record, uint64_t packed) {
      if (record == 0) return;
      if (spans_.size() < record) spans_.resize(record, 0);
      spans_[record - 1] = packed + 1;  // 0: none
    }
    bool get(uint64_t record, uint64_t& packed) const {
      if (record == 0 || record > spans_.size() || spans_[record - 1] == 0) return false;
      packed = spans_[record - 1] - 1;
      return true;
    }

   private:
    std::vector<uint64_t> spans_;
  };
  RecordSpans keptSpans_;
  bool spansMoved_ = false;
  ReplacementSet replacement_;
  bool prepared_ = false;  // prepare succeeded: only the replacement is left
  OutputFile dict_{OutputFile::WriteBack::WhileWriting};
  KeyBudget* budget_ = nullptr;
  KeyTable keys_;
  // The last article added and its span packed as offset << 32 | size: a key of that record
  // carries the span in its entry's value, so that no table of every article's span is kept.
  uint64_t lastRecord_ = 0;
  uint64_t maxRecord_ = 0;  // the highest record number of an article
  uint64_t lastSpan_ = 0;
};

// StarDict's headword order: bytes compared with A-Z folded to a-z, ties by plain bytes.
int compareStarDict(std::string_view a, std::string_view b);

}  // namespace processor
