// The keys and the article of one record, as the index writers receive them.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "HostInterface.h"
#include "KeyNormaliser.h"
#include "TextConverter.h"
#include "Utf8Source.h"

namespace processor {

// What became of one key on its way into the index, for the source report.
struct KeyFacts {
  bool cut = false;             // cut at kMaxKeyBytes
  uint32_t uncutLength = 0;     // its length in bytes of UTF-8 before the cut
  uint32_t undefinedBytes = 0;  // bytes the code page does not define (now U+FFFD)
};

// Collects the keys of a record: the key of the record and of every record chained behind it,
// a key holding line feeds giving one key per line; each converted to UTF-8 and normalised;
// empty ones counted and dropped, repeated ones given once. Storage is reused from record to
// record.
class RecordKeys {
 public:
  explicit RecordKeys(TextConverter& converter) : converter_(converter) {}

  // Replaces the held keys by those of `record` and its chain.
  void collect(const TRecord& record);
  // The same for key texts given one by one (each as a key field holds it, up to its NUL):
  // begin, then add for each, then end.
  void begin() { count_ = 0; }
  void add(std::string_view keyText);
  void end();
  const std::vector<std::string_view>& keys() const { return views_; }
  // The characters that the bytes of a UTF-8 source's record stand for, for the keys added
  // from now on; null for a record without them.
  void setCharacters(RecordCharacters* characters) { characters_ = characters; }
  // Whether facts() is kept (off unless asked for: it costs a little per key).
  void keepFacts(bool keep) { keepFacts_ = keep; }
  // With keepFacts: what became of each key of keys(), in the same order (for a key given
  // more than once, cut or undefined bytes if any of its copies had them).
  const std::vector<KeyFacts>& facts() const { return viewFacts_; }
  // Keys that were empty after normalisation, over every record so far.
  uint64_t emptyKeys() const { return emptyKeys_; }

 private:
  void addLine(std::string_view rawKey);

  TextConverter& converter_;
  RecordCharacters* characters_ = nullptr;
  KeyNormaliser normaliser_;
  std::vector<std::string> store_;  // the first count_ strings hold this record's keys
  size_t count_ = 0;
  std::vector<std::string_view> views_;
  bool keepFacts_ = false;
  std::vector<KeyFacts> storeFacts_;  // beside store_
  std::vector<size_t> order_;         // indexes into store_, sorted by key
  std::vector<KeyFacts> viewFacts_;   // beside views_
  uint64_t emptyKeys_ = 0;
  uint64_t undefinedInKeys_ = 0;  // also counted in the article that holds them
};

// The article of a record: its text up to the NUL, without trailing line feeds.
std::string_view articleText(const TRecord& record);

// Frees the text and key of the record and every record chained behind it (the plug-ins
// allocated them and handed them over), and leaves the record's text, key and chain null.
void releaseRecordContents(TRecord& record);

}  // namespace processor
