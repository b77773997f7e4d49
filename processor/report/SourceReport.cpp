#include "SourceReport.h"

#include <charconv>
#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <system_error>
#include <thread>

#include "writers/TextFolding.h"

namespace processor {

namespace {

bool isContinuationByte(unsigned char byte) { return (byte & 0xC0) == 0x80; }

void appendNumber(std::string& out, uint64_t value) {
  char digits[24];
  const auto result = std::to_chars(digits, digits + sizeof digits, value);
  out.append(digits, result.ptr);
}

}  // namespace

SourceReport::~SourceReport() { abort(); }

void SourceReport::excerptOf(std::string_view text, std::string& out) {
  out.clear();
  size_t end = text.find('\n');
  if (end != std::string_view::npos) text = text.substr(0, end);
  while (!text.empty() && text.back() == '\r') text.remove_suffix(1);
  size_t characters = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const unsigned char byte = static_cast<unsigned char>(text[i]);
    if (!isContinuationByte(byte) && ++characters > kExcerptLength) break;
    if (byte < 0x20 || byte == 0x7F) {
      out.push_back(' ');
    } else if (byte == 0xC2 && i + 1 < text.size() &&
               static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
      out.push_back(' ');  // a C1 control
      ++i;
    } else {
      out.push_back(static_cast<char>(byte));
    }
  }
}

bool SourceReport::begin(const Settings& settings, std::string& error) {
  settings_ = settings;
  temporary_ = replacement_.add(settings.file);
  struct Named {
    ScratchStore* store;
    const char* suffix;
  };
  const Named stores[] = {{&entries_, ".records"},      {&excerpts_, ".excerpts"},
                          {&keyTexts_, ".keys"},        {&keyItems_, ".key-items"},
                          {&rows_[kWithoutKey], ".without-key"}, {&rows_[kCutKeys], ".cut"},
                          {&rows_[kUndefinedKeys], ".undefined"},
                          {&rows_[kKeysWithoutLetter], ".no-letter"}};
  for (const Named& named : stores) {
    const std::string path = temporary_ + named.suffix;
    replacement_.addScratch(path);
    named.store->setUp(path, budget_);
  }
  begun_ = true;
  if (!report_.open(temporary_, error)) return false;
  std::string linesError;
  if (!lines_.open(settings.linesFile.empty() ? settings.sourceFile : settings.linesFile,
                   linesError)) {
    error = "report '" + settings.file + "': " + linesError;
    return false;
  }
  lengthCounts_.assign(kCountedLengths, 0);
  return true;
}

void SourceReport::fail(const std::string& error) {
  if (failure_.empty()) failure_ = error;
}

void SourceReport::countLength(uint64_t length) {
  if (length < kCountedLengths)
    ++lengthCounts_[length];
  else
    ++longCounts_[length];
}

uint64_t SourceReport::medianLength() const {
  if (records_ == 0) return 0;
  const uint64_t wanted = (records_ + 1) / 2;  // the lower median
  uint64_t seen = 0;
  for (uint32_t length = 0; length < kCountedLengths; ++length) {
    seen += lengthCounts_[length];
    if (seen >= wanted) return length;
  }
  for (const auto& [length, count] : longCounts_) {
    seen += count;
    if (seen >= wanted) return length;
  }
  return 0;
}

void SourceReport::addRow(Immediate section, const ReportRecord& record, uint64_t line,
                          std::string_view middle) {
  rowText_.clear();
  appendNumber(rowText_, record.number);
  rowText_ += '\t';
  appendNumber(rowText_, line);
  rowText_ += '\t';
  if (!middle.empty()) {
    rowText_ += middle;
    rowText_ += '\t';
  }
  rowText_ += record.excerpt;
  rowText_ += '\n';
  std::string error;
  if (!rows_[section].append(rowText_, error)) fail(error);
  ++rowCounts_[section];
}

bool SourceReport::addKeyItem(std::string_view key, uint64_t number) {
  std::string error;
  KeyItem item{};
  item.exact = static_cast<uint32_t>(std::hash<std::string_view>()(key) >> 32);
  if (settings_.caseSensitive) {
    foldCase(key, folded_);
    item.folded = std::hash<std::string_view>()(folded_);
  } else {
    item.folded = std::hash<std::string_view>()(key);
  }
  item.record = static_cast<uint32_t>(number);
  item.where = keyTexts_.size() << 8 | (key.size() & 0xFF);
  if (!keyTexts_.append(key, error) ||
      !keyItems_.append(std::string_view(reinterpret_cast<const char*>(&item), sizeof item),
                        error)) {
    fail(error);
    return false;
  }
  return true;
}

void SourceReport::add(const ReportRecord& record) {
  if (!failure_.empty()) return;
  if (record.number != records_ + 1) {
    fail("report '" + settings_.file + "': record " + std::to_string(record.number) +
         " came out of order");
    return;
  }
  ++records_;
  const uint64_t line = record.position >= 0 ? lines_.lineAt(record.position) : 0;
  countLength(record.length);

  Entry entry{};
  entry.excerptOffset = excerpts_.size();
  entry.line = static_cast<uint32_t>(line);
  entry.length = record.length > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(record.length);
  entry.excerptLength = static_cast<uint16_t>(record.excerpt.size());
  entry.oneLine = record.oneLine ? 1 : 0;
  std::string error;
  if (!entries_.append(std::string_view(reinterpret_cast<const char*>(&entry), sizeof entry),
                       error) ||
      !excerpts_.append(record.excerpt, error)) {
    fail(error);
    return;
  }

  const size_t keyCount = record.keys ? record.keys->size() : 0;
  if (keyCount == 0) {
    addRow(kWithoutKey, record, line, {});
    return;
  }
  for (size_t k = 0; k < keyCount; ++k) {
    const std::string_view key = (*record.keys)[k];
    const KeyFacts facts = record.facts && k < record.facts->size() ? (*record.facts)[k] : KeyFacts{};
    if (!settings_.multiKey && !addKeyItem(key, record.number)) return;
    if (facts.cut) {
      std::string middle(key);
      middle += '\t';
      appendNumber(middle, facts.uncutLength);
      addRow(kCutKeys, record, line, middle);
    }
    if (facts.undefinedBytes) {
      std::string middle(key);
      middle += '\t';
      appendNumber(middle, facts.undefinedBytes);
      addRow(kUndefinedKeys, record, line, middle);
    }
    if (!containsLetter(key)) addRow(kKeysWithoutLetter, record, line, key);
  }
}

bool SourceReport::put(std::string_view text, std::string& error) {
  return report_.write(text, error);
}

bool SourceReport::header(std::string_view title, uint64_t count, std::string_view what,
                          std::string& error) {
  std::string text = "# ";
  text += title;
  text += '\n';
  if (count == 0) {
    text += "# nothing to report\n";
  } else {
    text += "# ";
    appendNumber(text, count);
    text += ' ';
    text += what;
    text += '\n';
  }
  return put(text, error);
}

bool SourceReport::row(uint64_t number, uint64_t line, std::string_view middle,
                       std::string_view excerpt, std::string& error) {
  rowText_.clear();
  appendNumber(rowText_, number);
  rowText_ += '\t';
  appendNumber(rowText_, line);
  rowText_ += '\t';
  rowText_ += middle;
  rowText_ += '\t';
  rowText_ += excerpt;
  rowText_ += '\n';
  return put(rowText_, error);
}

const SourceReport::Entry& SourceReport::entryOf(uint64_t number) const {
  return reinterpret_cast<const Entry*>(entries_.data())[number - 1];
}

std::string_view SourceReport::excerptOf(const Entry& entry) const {
  if (!excerpts_.data() || entry.excerptLength == 0) return {};
  return std::string_view(reinterpret_cast<const char*>(excerpts_.data()) + entry.excerptOffset,
                          entry.excerptLength);
}

bool SourceReport::finishScratch(std::string& error) {
  for (ScratchStore* store : {&entries_, &excerpts_, &keyTexts_, &keyItems_})
    if (!store->finish(error)) return false;
  for (auto& rows : rows_)
    if (!rows.finish(error)) return false;
  return true;
}

bool SourceReport::writeRun(const RunFacts& run, std::string& error) {
  std::string text = "# The run\n# ";
  appendNumber(text, run.size());
  text += " facts\n";
  for (const auto& [name, value] : run) {
    text += name;
    text += '\t';
    text += value;
    text += '\n';
  }
  return put(text, error);
}

bool SourceReport::writeImmediate(Immediate section, std::string& error) {
  static const char* const kTitles[kImmediateCount] = {
      "Records without key: RECORD LINE EXCERPT",
      "Keys cut at 255 bytes: RECORD LINE KEY BYTES EXCERPT",
      "Keys with undefined bytes: RECORD LINE KEY UNDEFINED EXCERPT",
      "Keys without any letter: RECORD LINE KEY EXCERPT"};
  static const char* const kWhat[kImmediateCount] = {"records", "keys", "keys", "keys"};
  if (!put("\n", error) || !header(kTitles[section], rowCounts_[section], kWhat[section], error))
    return false;
  if (rowCounts_[section] == 0) return true;
  const ScratchStore& rows = rows_[section];
  return put(std::string_view(reinterpret_cast<const char*>(rows.data()),
                              static_cast<size_t>(rows.size())),
             error);
}

namespace {

// Makes `pieces` results on up to eight threads side by side and hands them to `consume` in
// order, with at most two results a thread waiting, so that memory holds a few results
// whatever their number. False as soon as `consume` gives false.
template <class Result, class Make, class Consume>
bool inOrder(size_t pieces, const Make& make, const Consume& consume) {
  const size_t workers =
      std::min<size_t>(pieces, std::clamp<size_t>(std::thread::hardware_concurrency(), 1, 8));
  const size_t window = 2 * std::max<size_t>(workers, 1);
  std::vector<Result> results(window);
  std::vector<char> ready(window, 0);
  size_t nextToClaim = 0, nextToConsume = 0;
  bool stop = false;
  std::mutex mutex;
  std::condition_variable changed;
  auto work = [&] {
    while (true) {
      size_t piece;
      {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait(lock, [&] {
          return stop || nextToClaim >= pieces || nextToClaim < nextToConsume + window;
        });
        if (stop || nextToClaim >= pieces) return;
        piece = nextToClaim++;
      }
      Result result = make(piece);
      std::lock_guard<std::mutex> lock(mutex);
      results[piece % window] = std::move(result);
      ready[piece % window] = 1;
      changed.notify_all();
    }
  };
  std::vector<std::thread> threads;
  for (size_t t = 0; t < workers; ++t) {
    try {
      threads.emplace_back(work);
    } catch (const std::system_error&) {
      break;
    }
  }
  bool ok = true;
  if (threads.empty()) {
    for (size_t piece = 0; piece < pieces && ok; ++piece) ok = consume(make(piece));
    return ok;
  }
  for (size_t p = 0; p < pieces && ok; ++p) {
    Result result;
    {
      std::unique_lock<std::mutex> lock(mutex);
      changed.wait(lock, [&] { return ready[p % window] != 0; });
      result = std::move(results[p % window]);
      ready[p % window] = 0;
      nextToConsume = p + 1;
      changed.notify_all();
    }
    ok = consume(std::move(result));
  }
  {
    std::lock_guard<std::mutex> lock(mutex);
    stop = true;
    changed.notify_all();
  }
  for (std::thread& thread : threads) thread.join();
  return ok;
}

}  // namespace

std::string_view SourceReport::keyTextOf(const KeyItem& item) const {
  return std::string_view(reinterpret_cast<const char*>(keyTexts_.data()) + (item.where >> 8),
                          item.where & 0xFF);
}

void SourceReport::releaseLookups() {
  for (ScratchStore* store : {&entries_, &excerpts_, &keyTexts_}) store->release();
}

void SourceReport::keyRowsOf(KeyItem* begin, KeyItem* end, bool sortFirst, unsigned formats,
                             KeyRows& rows) const {
  const bool formatShared = formats & kSharedRows, formatTwins = formats & kTwinRows;
  if (sortFirst)
    std::sort(begin, end, [](const KeyItem& a, const KeyItem& b) {
    if (a.folded != b.folded) return a.folded < b.folded;
    if (a.exact != b.exact) return a.exact < b.exact;
    return a.record < b.record;
  });
  // The keys of one group of equal folded hashes, compared themselves: equal hashes of
  // different texts are told apart here.
  struct Member {
    std::string folded;
    std::string_view key;
    uint32_t record;
  };
  std::vector<Member> members;
  auto row = [this](std::string& out, uint32_t record, std::string_view key, uint64_t number) {
    const Entry& entry = entryOf(record);
    appendNumber(out, record);
    out += '\t';
    appendNumber(out, entry.line);
    out += '\t';
    out += key;
    out += '\t';
    appendNumber(out, number);
    out += '\t';
    out += excerptOf(entry);
    out += '\n';
  };
  for (KeyItem* group = begin; group < end;) {
    KeyItem* groupEnd = group + 1;
    while (groupEnd < end && groupEnd->folded == group->folded) ++groupEnd;
    if (groupEnd - group < 2) {
      group = groupEnd;
      continue;
    }
    // The common case: one key in every record of the group (equal texts), no folding needed.
    bool oneKey = true;
    const std::string_view firstKey = keyTextOf(*group);
    for (KeyItem* item = group + 1; item < groupEnd && oneKey; ++item)
      oneKey = item->exact == group->exact && keyTextOf(*item) == firstKey;
    if (oneKey) {
      ++rows.sharedKeys;
      rows.sharedRows += static_cast<uint64_t>(groupEnd - group);
      for (KeyItem* item = group; item < groupEnd && formatShared; ++item)
        row(rows.shared, item->record, firstKey, static_cast<uint64_t>(groupEnd - group));
      group = groupEnd;
      continue;
    }
    members.clear();
    for (KeyItem* item = group; item < groupEnd; ++item) {
      Member member{{}, keyTextOf(*item), item->record};
      if (settings_.caseSensitive) foldCase(member.key, member.folded);
      else member.folded.assign(member.key);
      members.push_back(std::move(member));
    }
    std::sort(members.begin(), members.end(), [](const Member& a, const Member& b) {
      if (a.folded != b.folded) return a.folded < b.folded;
      if (a.key != b.key) return a.key < b.key;
      return a.record < b.record;
    });
    for (size_t i = 0; i < members.size();) {
      // Members [i, j) share their folded form.
      size_t j = i + 1;
      uint64_t spellings = 1;
      while (j < members.size() && members[j].folded == members[i].folded) {
        if (members[j].key != members[j - 1].key) ++spellings;
        ++j;
      }
      for (size_t k = i; k < j;) {
        size_t l = k + 1;
        while (l < j && members[l].key == members[k].key) ++l;
        if (l - k > 1) {
          ++rows.sharedKeys;
          rows.sharedRows += l - k;
          for (size_t m = k; m < l && formatShared; ++m)
            row(rows.shared, members[m].record, members[m].key, l - k);
        }
        k = l;
      }
      if (settings_.caseSensitive && spellings > 1) {
        ++rows.twinGroups;
        rows.twinRows += j - i;
        for (size_t m = i; m < j && formatTwins; ++m)
          row(rows.twins, members[m].record, members[m].key, spellings);
      }
      i = j;
    }
    group = groupEnd;
  }
}

bool SourceReport::writeKeySections(std::string& error) {
  if (settings_.multiKey) {
    static const char* const kNotLookedFor =
        "# not looked for: a multi-key extractor gives a word to every record that holds it\n";
    std::string text = "\n# Keys shared by several records: RECORD LINE KEY RECORDS EXCERPT\n";
    text += kNotLookedFor;
    if (settings_.caseSensitive) {
      text += "\n# Case twins, keys that differ only in letter case: RECORD LINE KEY SPELLINGS EXCERPT\n";
      text += kNotLookedFor;
    }
    return put(text, error);
  }
  const auto* items = reinterpret_cast<const KeyItem*>(keyItems_.data());
  const uint64_t itemCount = keyItems_.data() ? keyItems_.size() / sizeof(KeyItem) : 0;
  // The items are taken in passes of about kKeySortBudget bytes, by the range of their folded
  // hash, so that a group never spans two passes; each pass in pieces by the hash's next bits,
  // each piece sorted and turned into rows on its own thread.
  const uint64_t passes = std::max<uint64_t>(1, (itemCount * sizeof(KeyItem) + kKeySortBudget - 1) /
                                                   kKeySortBudget);
  constexpr unsigned kPieceBits = 6;
  constexpr size_t kPieces = size_t{1} << kPieceBits;
  auto split = [passes](uint64_t hash, uint64_t& pass, size_t& piece) {
    const unsigned __int128 scaled = static_cast<unsigned __int128>(hash) * passes;
    pass = static_cast<uint64_t>(scaled >> 64);
    piece = static_cast<size_t>(static_cast<uint64_t>(scaled) >> (64 - kPieceBits));
  };
  // Every item in file order; the pages read are given back as the scan goes.
  auto forEachItem = [&](const auto& visit) {
    constexpr uint64_t kStep = (uint64_t{8} << 20) / sizeof(KeyItem);
    for (uint64_t i = 0; i < itemCount; i += kStep) {
      const uint64_t stop = std::min(itemCount, i + kStep);
      for (uint64_t k = i; k < stop; ++k) visit(items[k]);
      keyItems_.release(i * sizeof(KeyItem), (stop - i) * sizeof(KeyItem));
    }
  };
  // Three sweeps over the items: the counts, then the rows of each section. With one pass the
  // items are gathered and sorted once and stay in memory for all three.
  KeyRows totals;
  std::vector<KeyItem> chosen;
  std::vector<size_t> starts(kPieces + 1);
  auto gather = [&](uint64_t pass) {
    std::vector<size_t> counts(kPieces, 0);
    forEachItem([&](const KeyItem& item) {
      uint64_t itemPass;
      size_t piece;
      split(item.folded, itemPass, piece);
      if (itemPass == pass) ++counts[piece];
    });
    starts[0] = 0;
    for (size_t p = 0; p < kPieces; ++p) starts[p + 1] = starts[p] + counts[p];
    chosen.resize(starts[kPieces]);
    std::vector<size_t> next(starts.begin(), starts.end() - 1);
    forEachItem([&](const KeyItem& item) {
      uint64_t itemPass;
      size_t piece;
      split(item.folded, itemPass, piece);
      if (itemPass == pass) chosen[next[piece]++] = item;
    });
  };
  bool gathered = false;  // with one pass: chosen holds it, sorted
  auto sweep = [&](unsigned formats) {
    for (uint64_t pass = 0; pass < passes && itemCount; ++pass) {
      const bool sortFirst = !gathered;
      if (!gathered) gather(pass);
      gathered = passes == 1;
      const bool done = inOrder<KeyRows>(
          kPieces,
          [&](size_t piece) {
            KeyRows rows;
            keyRowsOf(chosen.data() + starts[piece], chosen.data() + starts[piece + 1], sortFirst,
                      formats, rows);
            return rows;
          },
          [&](KeyRows rows) {
            if (formats == 0) {
              totals.sharedKeys += rows.sharedKeys;
              totals.sharedRows += rows.sharedRows;
              totals.twinGroups += rows.twinGroups;
              totals.twinRows += rows.twinRows;
            }
            return put(formats & kSharedRows ? rows.shared : rows.twins, error);
          });
      if (!done) return false;
    }
    releaseLookups();
    return true;
  };
  if (!sweep(0)) return false;
  if (!put("\n", error) ||
      !header("Keys shared by several records: RECORD LINE KEY RECORDS EXCERPT", totals.sharedRows,
              "records of " + std::to_string(totals.sharedKeys) + " keys", error) ||
      (totals.sharedRows && !sweep(kSharedRows)))
    return false;
  if (!settings_.caseSensitive) return true;
  return put("\n", error) &&
         header("Case twins, keys that differ only in letter case: RECORD LINE KEY SPELLINGS "
                "EXCERPT",
                totals.twinRows, "records of " + std::to_string(totals.twinGroups) + " keys",
                error) &&
         (!totals.twinRows || sweep(kTwinRows));
}

bool SourceReport::writeLengthSections(std::string& error) {
  const uint64_t median = medianLength();
  const Entry* entries = reinterpret_cast<const Entry*>(entries_.data());
  auto isLong = [median](const Entry& e) { return median > 0 && e.length > kLongFactor * median; };
  // One short line: a single line of at most half the median length.
  auto isShort = [median](const Entry& e) { return e.oneLine && 2 * uint64_t{e.length} <= median; };
  for (int section = 0; section < 2; ++section) {
    if (section == 1 && !settings_.paragraphLayout) break;
    auto wanted = [&](const Entry& e) { return section == 0 ? isLong(e) : isShort(e); };
    uint64_t count = 0;
    for (uint64_t n = 0; n < records_; ++n)
      if (wanted(entries[n])) ++count;
    std::string title =
        section == 0 ? "Records more than 20 times the median length of " + std::to_string(median) +
                           " bytes: RECORD LINE BYTES TIMES EXCERPT"
                     : "Records of one short line, at most half the median length of " +
                           std::to_string(median) + " bytes: RECORD LINE BYTES EXCERPT";
    if (!put("\n", error) || !header(title, count, "records", error)) return false;
    for (uint64_t n = 0; n < records_ && count; ++n) {
      const Entry& entry = entries[n];
      if (!wanted(entry)) continue;
      std::string middle;
      appendNumber(middle, entry.length);
      if (section == 0) {
        middle += '\t';
        appendNumber(middle, entry.length / median);
      }
      if (!row(n + 1, entry.line, middle, excerptOf(entry), error)) return false;
    }
    entries_.release();
  }
  return true;
}

bool SourceReport::write(const RunFacts& run, std::string& error) {
  if (!failure_.empty()) {
    error = failure_;
    return false;
  }
  std::string title = "# Report of '" + settings_.sourceFile + "'\n\n";
  if (!put(title, error) || !writeRun(run, error) || !finishScratch(error)) return false;
  for (int s = 0; s < kImmediateCount; ++s)
    if (s == kWithoutKey && !writeImmediate(static_cast<Immediate>(s), error)) return false;
  if (!writeKeySections(error)) return false;
  for (int s = 0; s < kImmediateCount; ++s)
    if (s != kWithoutKey && !writeImmediate(static_cast<Immediate>(s), error)) return false;
  if (!writeLengthSections(error)) return false;
  for (ScratchStore* store : {&entries_, &excerpts_, &keyTexts_, &keyItems_}) store->close();
  for (auto& rows : rows_) rows.close();
  if (!report_.close(error)) return false;
  // Its write-out overlaps with the rest of the task; commit waits for it.
  replacement_.startSync(temporary_);
  return true;
}

bool SourceReport::commit(std::string& error) {
  if (!begun_) return true;
  begun_ = false;
  return replacement_.commit(error);
}

void SourceReport::abort() {
  for (ScratchStore* store : {&entries_, &excerpts_, &keyTexts_, &keyItems_}) store->close();
  for (auto& rows : rows_) rows.close();
  if (!begun_) return;
  begun_ = false;
  std::string ignored;
  report_.close(ignored);
  replacement_.abort();
}

}  // namespace processor
