#include "DictdWriter.h"

#include "Base64.h"
#include "ProgramRunner.h"
#include "TextFolding.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

namespace processor {

namespace {

bool endsWith(const std::string& s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

std::string baseNameOf(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// An index line is "headword TAB offset TAB length": the headword holds no tab or line end.
std::string indexHeadword(std::string_view key) {
  std::string out(key);
  for (char& c : out) {
    if (c == '\t' || c == '\n' || c == '\r') c = ' ';
  }
  return out;
}

// An article's place packed into an entry's value: offset << 24 | length for the usual
// article, or kLargeSpan for one whose length or offset does not fit, kept aside by record.
constexpr unsigned kLengthBits = 24;
constexpr uint64_t kLengthMask = (uint64_t{1} << kLengthBits) - 1;
constexpr uint64_t kLargeSpan = ~uint64_t{0};

}  // namespace

void DictdWriter::useKeyBudget(KeyBudget* budget) {
  budget_ = budget;
  keys_.useBudget(budget);
}

uint64_t DictdWriter::packSpan(uint64_t record, uint64_t offset, uint64_t length) {
  if (length <= kLengthMask && offset < (uint64_t{1} << (64 - kLengthBits)) - 1)
    return offset << kLengthBits | length;
  largeSpans_[record] = {offset, length};
  return kLargeSpan;
}

std::pair<uint64_t, uint64_t> DictdWriter::unpackSpan(const KeyEntry& entry) const {
  if (entry.value != kLargeSpan) return {entry.value >> kLengthBits, entry.value & kLengthMask};
  auto found = largeSpans_.find(entry.record);
  return found == largeSpans_.end() ? std::pair<uint64_t, uint64_t>{0, 0} : found->second;
}

bool DictdWriter::begin(const IndexTarget& target, std::string& error) {
  target_ = target;
  base_ = target.file;
  if (endsWith(base_, ".index")) base_.resize(base_.size() - 6);
  else if (endsWith(base_, ".dict")) base_.resize(base_.size() - 5);
  if (target.compress) {
    dictzipPath_ = findProgram("dictzip");
    if (dictzipPath_.empty()) {
      error = dictzipMissing(base_ + ".dict.dz");
      return false;
    }
  }
  // The .index is what the server opens first: added first, removed first, renamed last.
  indexTemporary_ = replacement_.add(base_ + ".index");
  if (target.compress) {
    dzTemporary_ = replacement_.add(base_ + ".dict.dz");
    // The uncompressed articles are an intermediate file, named so that a killed run's copy
    // is recognised as stale.
    dictTemporary_ = dzTemporary_ + ".dict";
    replacement_.addScratch(dictTemporary_);
    replacement_.addScratch(dictTemporary_ + ".dz");
  } else {
    dictTemporary_ = replacement_.add(base_ + ".dict");
  }
  // The server takes FILE.dict.dz where there is one: an article file of the other form from
  // an earlier build would no longer match the new index.
  replacement_.removeOnCommit(base_ + (target.compress ? ".dict" : ".dict.dz"));
  return dict_.open(dictTemporary_, error);
}

bool DictdWriter::addArticle(uint64_t recordNumber, std::string_view utf8Article, std::string& error) {
  while (!utf8Article.empty() && (utf8Article.back() == '\n' || utf8Article.back() == '\r')) {
    utf8Article.remove_suffix(1);
  }
  if (budget_ && !budget_->failure().empty()) {
    error = budget_->failure();
    return false;
  }
  uint64_t offset = dict_.size();
  if (!dict_.write(utf8Article, error) || !dict_.write("\n", error)) return false;
  lastRecord_ = recordNumber;
  lastSpan_ = packSpan(recordNumber, offset, utf8Article.size() + 1);
  if (recordNumber >= nextSpecialRecord_) nextSpecialRecord_ = recordNumber + 1;
  return true;
}

void DictdWriter::addKey(std::string_view utf8Key, uint64_t recordNumber) {
  // The server folds only the word it is asked for and compares it with the index headwords
  // as they stand, so the headwords are stored in that folded form. A key with nothing
  // alphanumeric in it could never be asked for and is left out.
  if (recordNumber == 0 || recordNumber != lastRecord_) return;  // no article to point at
  std::string headword = dictdSearchForm(indexHeadword(utf8Key));
  if (headword.empty()) return;
  keys_.add(headword, recordNumber, lastSpan_);
}

bool DictdWriter::writeDatabaseEntries(const TaskSummary& summary, std::string& error) {
  std::time_t created = summary.created != 0 ? summary.created : std::time(nullptr);
  std::tm parts{};
  gmtime_r(&created, &parts);
  char date[64];
  std::strftime(date, sizeof date, "%Y-%m-%d %H:%M:%S UTC", &parts);
  std::string name = target_.name.empty() ? baseNameOf(base_) : target_.name;
  for (char& c : name) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  std::string info = "00-database-info\n";
  info += "    " + name + "\n";
  info += "    Built by Kestrun on " + std::string(date) + "\n";
  if (!target_.sourceFile.empty()) {
    info += "    from the source file " + target_.sourceFile;
    if (!target_.encoding.empty()) info += " (" + target_.encoding + ")";
    info += "\n";
  }
  info += "    " + std::to_string(summary.records) + " records, " + std::to_string(summary.keys) +
          " keys, " + std::to_string(summary.withoutKey) + " records without a key\n";
  const std::pair<std::string, std::string> entries[] = {
      {"00-database-short", "00-database-short\n    " + name + "\n"},
      {"00-database-utf8", "00-database-utf8\n"},
      {"00-database-info", info},
  };
  for (const auto& [headword, body] : entries) {
    uint64_t offset = dict_.size();
    if (!dict_.write(body, error)) return false;
    uint64_t record = nextSpecialRecord_++;
    keys_.add(dictdSearchForm(headword), record, packSpan(record, offset, body.size()));
  }
  return true;
}

bool DictdWriter::writeIndex(std::string& error) {
  if (!keys_.startReading(true, error)) return false;
  OutputFile index;
  if (!index.open(indexTemporary_, error)) return false;
  std::string line;
  while (const KeyEntry* entry = keys_.next()) {
    const KeyEntry& key = *entry;
    const auto [offset, length] = unpackSpan(key);
    line.assign(keys_.key(key));
    line += '\t';
    line += dictdBase64(offset);
    line += '\t';
    line += dictdBase64(length);
    line += '\n';
    if (!index.write(line, error)) return false;
  }
  if (keys_.readingFailed(error)) return false;
  return index.close(error);
}

bool DictdWriter::compress(std::string& error) {
  return dictzipInto(dictzipPath_, dictTemporary_, dzTemporary_, base_ + ".dict.dz", error);
}

bool DictdWriter::prepare(const TaskSummary& summary, std::string& error) {
  bool ok = writeDatabaseEntries(summary, error) && dict_.close(error);
  // The articles are complete: their write-out runs while the index is sorted and written.
  if (ok && dzTemporary_.empty()) replacement_.startSync(dictTemporary_);
  ok = ok && writeIndex(error) && (dzTemporary_.empty() || compress(error));
  if (!ok) {
    abort();
    return false;
  }
  prepared_ = true;
  return true;
}

bool DictdWriter::commit(const TaskSummary& summary, std::string& error) {
  if (!prepared_ && !prepare(summary, error)) return false;
  return replacement_.commit(error);
}

void DictdWriter::abort() {
  std::string ignored;
  dict_.close(ignored);
  replacement_.abort();
}

std::vector<std::string> DictdWriter::files() const {
  return {base_ + ".index", base_ + (target_.compress ? ".dict.dz" : ".dict")};
}

}  // namespace processor
