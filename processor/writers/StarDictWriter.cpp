#include "StarDictWriter.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <thread>

#include "ProgramRunner.h"

namespace processor {

namespace {

constexpr uint64_t kMaxOffset = 0xFFFFFFFFull;  // .idx holds 32-bit offsets and sizes

bool endsWith(const std::string& s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

unsigned char asciiLower(unsigned char c) { return (c >= 'A' && c <= 'Z') ? c + 32 : c; }

// Stores `value` most significant byte first at out + at; the position after it.
size_t putBigEndian32(char* out, size_t at, uint32_t value) {
  out[at] = static_cast<char>(value >> 24);
  out[at + 1] = static_cast<char>(value >> 16);
  out[at + 2] = static_cast<char>(value >> 8);
  out[at + 3] = static_cast<char>(value);
  return at + 4;
}

// An .ifo value is one line.
std::string oneLine(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  return out;
}

std::string baseNameOf(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

int compareStarDict(std::string_view a, std::string_view b) {
  size_t common = std::min(a.size(), b.size());
  for (size_t i = 0; i < common; ++i) {
    unsigned char ca = asciiLower(static_cast<unsigned char>(a[i]));
    unsigned char cb = asciiLower(static_cast<unsigned char>(b[i]));
    if (ca != cb) return ca < cb ? -1 : 1;
  }
  if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  return compareBytes(a, b);
}

StarDictWriter::StarDictWriter() : keys_(compareStarDict, asciiLower, true) {}

void StarDictWriter::useKeyBudget(KeyBudget* budget) {
  budget_ = budget;
  keys_.useBudget(budget);
}

bool StarDictWriter::begin(const IndexTarget& target, std::string& error) {
  target_ = target;
  base_ = target.file;
  if (endsWith(base_, ".ifo")) base_.resize(base_.size() - 4);
  // The .ifo is what a client opens first: added first, so it is removed first and renamed last.
  if (target.compress) {
    dictzipPath_ = findProgram("dictzip");
    if (dictzipPath_.empty()) {
      error = dictzipMissing(base_ + ".dict.dz");
      return false;
    }
  }
  ifoTemporary_ = replacement_.add(base_ + ".ifo");
  idxTemporary_ = replacement_.add(base_ + ".idx");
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
  // sdcv trusts its offset caches while they are not older than the .idx (to the second), and
  // prefers compressed or synonym files beside the index: none of them may outlive the index,
  // nor may the article file of the form not written now.
  for (const char* suffix : {".idx.oft", ".syn.oft", ".syn", ".syn.dz", ".idx.gz"}) {
    replacement_.removeOnCommit(base_ + suffix);
  }
  replacement_.removeOnCommit(base_ + (target.compress ? ".dict" : ".dict.dz"));
  return dict_.open(dictTemporary_, error);
}

bool StarDictWriter::addArticle(uint64_t recordNumber, std::string_view utf8Article, std::string& error) {
  while (!utf8Article.empty() && (utf8Article.back() == '\n' || utf8Article.back() == '\r')) {
    utf8Article.remove_suffix(1);
  }
  if (budget_ && !budget_->failure().empty()) {
    error = budget_->failure();
    return false;
  }
  uint64_t offset = dict_.size();
  if (offset + utf8Article.size() > kMaxOffset) {
    error = "cannot write " + base_ + ".dict: the articles exceed 4 GiB, the limit of StarDict's offsets";
    return false;
  }
  if (!dict_.write(utf8Article, error)) return false;
  if (recordNumber > maxRecord_) maxRecord_ = recordNumber;
  lastRecord_ = recordNumber;
  lastSpan_ = offset << 32 | utf8Article.size();
  return true;
}

void StarDictWriter::addKey(std::string_view utf8Key, uint64_t recordNumber) {
  if (utf8Key.empty() || utf8Key.size() >= 256) return;  // StarDict's headwords are 1..255 bytes
  if (recordNumber == 0 || recordNumber != lastRecord_) return;  // no article to point at
  keys_.add(utf8Key, recordNumber, lastSpan_);
}

template <typename Use>
bool StarDictWriter::forEachGroup(Use&& use, std::string& error) {
  std::string word;
  std::vector<KeyEntry> group;
  while (const KeyEntry* entry = keys_.next()) {
    const std::string_view key = keys_.key(*entry);
    if (!group.empty() && key != word) {
      if (!use(std::string_view(word), group)) return false;
      group.clear();
    }
    if (group.empty()) word.assign(key);
    group.push_back(*entry);
  }
  if (keys_.readingFailed(error)) return false;
  return group.empty() || use(std::string_view(word), group);
}

bool StarDictWriter::mergeHomonyms(std::string& error) {
  if (!keys_.startReading(true, error, true)) return false;
  mergedSpans_.clear();
  // The records that an entry of their own still shows, with their articles' spans.
  RecordSpans alone;
  bool anyGroup = false;
  const bool read = forEachGroup(
      [&](std::string_view, const std::vector<KeyEntry>& group) {
        if (group.size() > 1) anyGroup = true;
        else alone.set(group[0].record, group[0].value);
        return true;
      },
      error);
  if (!read) return false;
  if (!anyGroup) return keys_.rewind(error);

  // The articles are read back from the file they were written to, through a view of it, into
  // the file that replaces it.
  std::string_view written;
  if (!dict_.viewWritten(written, error)) return false;
  const std::string mergedPath = dictTemporary_ + ".merged";
  replacement_.addScratch(mergedPath);
  OutputFile merged(OutputFile::WriteBack::WhileWriting);
  if (!merged.open(mergedPath, error)) return false;
  // The view's pages are given back as the copy goes, so that the process does not come to
  // hold the whole articles' file; the articles shown alone are read in the file's order.
  constexpr uint64_t kReleaseStep = uint64_t{64} << 20;
  RecordSpans kept;
  uint64_t releasedAt = 0;
  for (uint64_t record = 1; record <= maxRecord_; ++record) {
    uint64_t packed = 0;
    if (!alone.get(record, packed)) continue;
    const uint64_t offset = packed >> 32, size = packed & kMaxOffset;
    if (offset + size > written.size()) continue;
    kept.set(record, merged.size() << 32 | size);
    if (!merged.write(written.substr(offset, size), error)) return false;
    // Read in the file's order: what lies between the reads is mapped with them.
    if (offset + size - releasedAt >= kReleaseStep) {
      dict_.releaseViewPages();
      releasedAt = offset + size;
    }
  }
  if (!keys_.rewind(error)) return false;
  dict_.releaseViewPages();
  std::string joined;
  const bool joinedAll = forEachGroup(
      [&](std::string_view, const std::vector<KeyEntry>& group) {
        if (group.size() < 2) return true;
        // Equal keys are ordered by record number: the articles join in record order.
        joined.clear();
        for (const KeyEntry& entry : group) {
          const uint64_t offset = entry.value >> 32, size = entry.value & kMaxOffset;
          if (size == 0 || offset + size > written.size()) continue;
          if (!joined.empty()) joined += "\n\n";
          // Read, not mapped: a group's articles lie anywhere in the file.
          if (!dict_.readWritten(offset, size, joined, error)) return false;
        }
        const uint64_t offset = merged.size();
        if (offset + joined.size() > kMaxOffset) {
          error = "cannot write " + base_ + ".dict: the articles exceed 4 GiB, the limit of StarDict's offsets";
          return false;
        }
        if (!merged.write(joined, error)) return false;
        mergedSpans_.push_back(offset << 32 | joined.size());
        return true;
      },
      error);
  if (!joinedAll) return false;
  if (!merged.close(error) || !dict_.close(error)) return false;
  if (std::rename(mergedPath.c_str(), dictTemporary_.c_str()) != 0) {
    error = "cannot write " + base_ + ".dict: " + mergedPath + ": " + std::strerror(errno);
    return false;
  }
  // The spans carried in the entries are those of the file replaced.
  keptSpans_ = std::move(kept);
  spansMoved_ = true;
  return keys_.rewind(error);
}

bool StarDictWriter::writeIdx(uint64_t& entryCount, uint64_t& idxSize, std::string& error) {
  // With merged homonyms the keys were read before the articles' file was finished.
  if (!target_.mergeHomonyms && !keys_.startReading(true, error)) return false;
  OutputFile idx;
  if (!idx.open(idxTemporary_, error)) return false;
  // Entries are packed into a block that goes to the file whole: a headword of at most 255
  // bytes, its NUL and two 32-bit numbers fit in the block's spare room.
  constexpr size_t kBlock = size_t{1} << 20;
  constexpr size_t kLargestEntry = 255 + 1 + 8;
  std::unique_ptr<char[]> block(new char[kBlock + kLargestEntry]);
  size_t used = 0;
  entryCount = 0;
  // Writes the entry of one key: the article of its record, or the joined one of its group.
  auto put = [&](std::string_view word, uint64_t offset, uint64_t size) {
    std::memcpy(block.get() + used, word.data(), word.size());
    used += word.size();
    block[used++] = '\0';
    used = putBigEndian32(block.get(), used, static_cast<uint32_t>(offset));
    used = putBigEndian32(block.get(), used, static_cast<uint32_t>(size));
    ++entryCount;
    if (used >= kBlock) {
      if (!idx.write(std::string_view(block.get(), used), error)) return false;
      used = 0;
    }
    return true;
  };
  if (!target_.mergeHomonyms) {
    while (const KeyEntry* entry = keys_.next()) {
      if (!put(keys_.key(*entry), entry->value >> 32, entry->value & kMaxOffset)) return false;
    }
    if (keys_.readingFailed(error)) return false;
  } else {
    size_t mergedGroup = 0;
    const bool written = forEachGroup(
        [&](std::string_view word, const std::vector<KeyEntry>& group) {
          // The entries' texts may be gone: the group's key is a copy.
          const KeyEntry& key = group.front();
          if (group.size() > 1) {
            const uint64_t packed = mergedSpans_[mergedGroup++];
            return put(word, packed >> 32, packed & kMaxOffset);
          }
          if (!spansMoved_) return put(word, key.value >> 32, key.value & kMaxOffset);
          uint64_t packed = 0;
          return !keptSpans_.get(key.record, packed) || put(word, packed >> 32, packed & kMaxOffset);
        },
        error);
    keys_.endReading();
    if (!written) return false;
  }
  if (used > 0 && !idx.write(std::string_view(block.get(), used), error)) return false;
  idxSize = idx.size();
  if (!idx.close(error)) return false;
  if (idxSize > kMaxOffset) {
    error = "cannot write " + base_ + ".idx: larger than 4 GiB";
    return false;
  }
  return true;
}

bool StarDictWriter::writeIfo(const TaskSummary& summary, uint64_t entryCount, uint64_t idxSize,
                              std::string& error) {
  std::time_t created = summary.created != 0 ? summary.created : std::time(nullptr);
  std::tm parts{};
  gmtime_r(&created, &parts);
  char date[32];
  std::strftime(date, sizeof date, "%Y.%m.%d", &parts);
  std::string name = target_.name.empty() ? baseNameOf(base_) : target_.name;
  std::string text = "StarDict's dict ifo file\nversion=2.4.2\n";
  text += "bookname=" + oneLine(name) + "\n";
  text += "wordcount=" + std::to_string(entryCount) + "\n";
  text += "idxfilesize=" + std::to_string(idxSize) + "\n";
  text += "sametypesequence=m\n";
  text += "date=" + std::string(date) + "\n";
  std::string description = "Built by Kestrun";
  if (!target_.sourceFile.empty()) description += " from " + baseNameOf(target_.sourceFile);
  description += ": " + std::to_string(summary.records) + " records, " + std::to_string(entryCount) + " entries.";
  text += "description=" + oneLine(description) + "\n";
  OutputFile ifo;
  return ifo.open(ifoTemporary_, error) && ifo.write(text, error) && ifo.close(error);
}

bool StarDictWriter::prepare(const TaskSummary& summary, std::string& error) {
  uint64_t entryCount = 0;
  uint64_t idxSize = 0;
  bool ok = (!target_.mergeHomonyms || mergeHomonyms(error)) && dict_.close(error);
  if (ok && dzTemporary_.empty()) {
    // The articles are complete: their write-out runs while the index is sorted and written.
    replacement_.startSync(dictTemporary_);
    ok = writeIdx(entryCount, idxSize, error) && writeIfo(summary, entryCount, idxSize, error);
  } else if (ok) {
    // dictzip compresses the articles while the index is sorted and written.
    std::string compressError;
    bool compressed = false;
    std::thread compressor([&] {
      compressed = dictzipInto(dictzipPath_, dictTemporary_, dzTemporary_, base_ + ".dict.dz", compressError);
    });
    ok = writeIdx(entryCount, idxSize, error) && writeIfo(summary, entryCount, idxSize, error);
    compressor.join();
    if (ok && !compressed) {
      error = compressError;
      ok = false;
    }
    if (ok) replacement_.startSync(dzTemporary_);
  }
  if (!ok) {
    abort();
    return false;
  }
  prepared_ = true;
  return true;
}

bool StarDictWriter::commit(const TaskSummary& summary, std::string& error) {
  if (!prepared_ && !prepare(summary, error)) return false;
  return replacement_.commit(error);
}

void StarDictWriter::abort() {
  std::string ignored;
  dict_.close(ignored);
  replacement_.abort();
}

std::vector<std::string> StarDictWriter::files() const {
  return {base_ + ".ifo", base_ + ".idx", base_ + (target_.compress ? ".dict.dz" : ".dict")};
}

}  // namespace processor
