#include "StarDictWriter.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <functional>
#include <memory>
#include <system_error>
#include <thread>
#include <vector>

#include "Platform.h"
#include "ProgramRunner.h"

namespace processor {

namespace {

constexpr uint64_t kMaxOffset = 0xFFFFFFFFull;  // .idx holds 32-bit offsets and sizes
// With merged homonyms every article is followed by one empty line, which no entry's size
// counts: articles that follow each other are then, with what lies between, their joined text.
constexpr std::string_view kSeparator = "\n\n";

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
  if (target_.mergeHomonyms && !dict_.write(kSeparator, error)) return false;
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
  std::vector<uint64_t> spans;
  while (const KeyEntry* entry = keys_.next()) {
    const std::string_view key = keys_.key(*entry);
    if (!spans.empty() && key != word) {
      if (!use(std::string_view(word), spans)) return false;
      spans.clear();
    }
    if (spans.empty()) word.assign(key);
    spans.push_back(entry->value);
  }
  if (keys_.readingFailed(error)) return false;
  return spans.empty() || use(std::string_view(word), spans);
}

bool StarDictWriter::placeGroup(const std::vector<uint64_t>& spans, uint64_t& place, std::string& error) {
  if (spans.size() == 1) {
    place = spans.front();
    return true;
  }
  // Every article is followed by the separator: articles that follow each other in the file
  // span their joined text already. An empty article has no line of its own in the joined
  // text, so a group with one is joined by copy.
  bool adjacent = true;
  uint64_t joinedSize = 0;
  size_t joinedArticles = 0;
  for (size_t i = 0; i < spans.size(); ++i) {
    const uint64_t offset = spans[i] >> 32, size = spans[i] & kMaxOffset;
    if (size == 0) {
      adjacent = false;
      continue;
    }
    if (i > 0) {
      const uint64_t before = spans[i - 1];
      if (offset != (before >> 32) + (before & kMaxOffset) + kSeparator.size()) adjacent = false;
    }
    joinedSize += size + (joinedArticles++ > 0 ? kSeparator.size() : 0);
  }
  if (adjacent) {
    place = spans.front() >> 32 << 32 | joinedSize;
    return true;
  }
  // Otherwise the joined text goes to the end of the file, read back one article at a time.
  const uint64_t offset = dict_.size();
  if (offset + joinedSize > kMaxOffset) {
    error = "cannot write " + base_ + ".dict: the articles exceed 4 GiB, the limit of StarDict's offsets";
    return false;
  }
  bool first = true;
  for (const uint64_t span : spans) {
    const uint64_t size = span & kMaxOffset;
    if (size == 0) continue;
    if (!first && !dict_.write(kSeparator, error)) return false;
    first = false;
    article_.clear();
    if (!dict_.readWritten(span >> 32, size, article_, error) || !dict_.write(article_, error)) return false;
  }
  place = offset << 32 | joinedSize;
  return true;
}

bool StarDictWriter::writeIdx(uint64_t& entryCount, uint64_t& idxSize, std::string& error) {
  if (!keys_.startReading(true, error)) return false;
  OutputFile idx{OutputFile::WriteBack::InSteps};
  if (!idx.open(idxTemporary_, error)) return false;
  // Entries are packed into a block that goes to the file whole: a headword of at most 255
  // bytes, its NUL and two 32-bit numbers fit in the block's spare room.
  constexpr size_t kBlock = size_t{1} << 20;
  constexpr size_t kLargestEntry = 255 + 1 + 8;
  std::unique_ptr<char[]> block(new char[kBlock + kLargestEntry]);
  size_t used = 0;
  entryCount = 0;
  // Writes the entry of one key for the article at `place` (offset << 32 | size).
  auto put = [&](std::string_view word, uint64_t place) {
    std::memcpy(block.get() + used, word.data(), word.size());
    used += word.size();
    block[used++] = '\0';
    used = putBigEndian32(block.get(), used, static_cast<uint32_t>(place >> 32));
    used = putBigEndian32(block.get(), used, static_cast<uint32_t>(place & kMaxOffset));
    ++entryCount;
    if (used >= kBlock) {
      if (!idx.write(std::string_view(block.get(), used), error)) return false;
      used = 0;
    }
    return true;
  };
  if (!target_.mergeHomonyms && keys_.readsFromMemory()) {
    // Every entry lies in memory: spans of them are formatted side by side, a part a thread,
    // and the parts written in order.
    if (!writeIdxInParts(idx, entryCount, error)) return false;
  } else if (!target_.mergeHomonyms) {
    while (const KeyEntry* entry = keys_.next()) {
      if (!put(keys_.key(*entry), entry->value)) return false;
    }
    if (keys_.readingFailed(error)) return false;
  } else {
    // Equal keys stand together, ordered by record number: a group's articles join in record order.
    const bool written = forEachGroup(
        [&](std::string_view word, const std::vector<uint64_t>& spans) {
          uint64_t place = 0;
          return placeGroup(spans, place, error) && put(word, place);
        },
        error);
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

bool StarDictWriter::writeIdxInParts(OutputFile& idx, uint64_t& entryCount, std::string& error) {
  // Rounds of up to eight parts, each of at most 32768 entries and 1 MB of key bytes: while
  // one round is written, the next is formatted, so that memory stays at a few MB whatever
  // the number and the length of the keys.
  constexpr size_t kPartEntries = 32768;
  constexpr size_t kPartKeyBytes = size_t{1} << 20;
  constexpr size_t kEntryExtra = 1 + 8;  // the NUL and two 32-bit numbers
  size_t threads = platform::usableProcessors();
  if (threads > 8) threads = 8;
  if (threads < 1) threads = 1;
  struct Part {
    const KeyEntry* begin = nullptr;
    const KeyEntry* end = nullptr;
    std::vector<char> bytes;
    size_t used = 0;
    uint64_t entries = 0;
  };
  struct Round {
    size_t parts = 0;
    std::vector<Part> part;
  };
  Round rounds[2];
  for (Round& round : rounds) round.part.resize(threads);
  // The next parts of the table into `round`; false when none is left.
  auto take = [&](Round& round) {
    round.parts = 0;
    for (Part& part : round.part) {
      if (!keys_.nextSpan(kPartEntries, kPartKeyBytes, part.begin, part.end) ||
          part.begin == part.end)
        break;
      ++round.parts;
    }
    return round.parts > 0;
  };
  auto format = [&](Part& part) {
    size_t size = 0;
    for (const KeyEntry* entry = part.begin; entry != part.end; ++entry)
      size += entry->keyLength + kEntryExtra;
    if (part.bytes.size() < size) part.bytes.resize(size);
    char* out = part.bytes.data();
    part.used = 0;
    part.entries = 0;
    // The keys lie in the store in the order they arrived, not in this one: each is asked
    // for a few entries ahead.
    constexpr ptrdiff_t kAhead = 16;
    for (const KeyEntry* entry = part.begin; entry != part.end; ++entry) {
      if (part.end - entry > kAhead) __builtin_prefetch(entry[kAhead].text);
      if (keys_.repeatsPrevious(entry)) continue;
      const std::string_view word = keys_.key(*entry);
      std::memcpy(out + part.used, word.data(), word.size());
      part.used += word.size();
      out[part.used++] = '\0';
      part.used = putBigEndian32(out, part.used, static_cast<uint32_t>(entry->value >> 32));
      part.used = putBigEndian32(out, part.used, static_cast<uint32_t>(entry->value & kMaxOffset));
      ++part.entries;
    }
  };
  // Formats every part of `round`, on threads of their own where they can be started; the
  // threads are added to `started`, the parts without one formatted here.
  auto startFormatting = [&](Round& round, std::vector<std::thread>& started) {
    for (size_t p = 0; p < round.parts; ++p) {
      try {
        started.emplace_back(format, std::ref(round.part[p]));
      } catch (const std::system_error&) {
        format(round.part[p]);
      }
    }
  };
  auto join = [](std::vector<std::thread>& started) {
    for (std::thread& thread : started) thread.join();
    started.clear();
  };
  std::vector<std::thread> started;
  size_t current = 0;
  bool more = take(rounds[current]);
  if (more) {
    startFormatting(rounds[current], started);
    join(started);
  }
  bool ok = true;
  while (more) {
    Round& next = rounds[1 - current];
    more = take(next);
    if (more) startFormatting(next, started);
    const Round& round = rounds[current];
    for (size_t p = 0; ok && p < round.parts; ++p) {
      const Part& part = round.part[p];
      ok = idx.write(std::string_view(part.bytes.data(), part.used), error);
      entryCount += part.entries;
    }
    join(started);
    if (!ok) return false;
    current = 1 - current;
  }
  // Every entry was taken: next ends the reading.
  if (keys_.next()) {
    error = "writing " + base_ + ".idx: keys left after the last part";
    return false;
  }
  return !keys_.readingFailed(error);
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
  // Merged homonyms that are not adjacent in the articles' file are appended to it while the
  // index is written: the articles are complete only after it.
  const bool idxFirst = target_.mergeHomonyms;
  bool ok = (!idxFirst || writeIdx(entryCount, idxSize, error)) && dict_.close(error);
  if (ok && dzTemporary_.empty()) {
    // The articles are complete: their write-out runs while the index is sorted and written.
    replacement_.startSync(dictTemporary_);
    ok = (idxFirst || writeIdx(entryCount, idxSize, error)) && writeIfo(summary, entryCount, idxSize, error);
  } else if (ok) {
    // dictzip compresses the articles while the index is sorted and written.
    std::string compressError;
    bool compressed = false;
    std::thread compressor([&] {
      compressed = dictzipInto(dictzipPath_, dictTemporary_, dzTemporary_, base_ + ".dict.dz", compressError);
    });
    ok = (idxFirst || writeIdx(entryCount, idxSize, error)) && writeIfo(summary, entryCount, idxSize, error);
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
