/*
 * Turns the key texts of a record and its chain into a sorted list of distinct keys. Each text is
 * split at line feeds, and each line is converted, normalised and put in a string kept from
 * earlier records. Only end builds the views, because adding to the store may move its strings.
 * The views therefore hold until the next record's keys are added.
 */
#include "RecordKeys.h"

#include <algorithm>
#include <cstring>

namespace processor {

void RecordKeys::collect(const TRecord& record) {
  begin();
  for (const TRecord* link = &record; link; link = link->next) {
    if (link->key) add(link->key);
  }
  end();
}

void RecordKeys::add(std::string_view key) {
  // "a\n\nb" gives "a", an empty line (counted as an empty key) and "b"; a line feed at the very
  // end adds no further line.
  while (!key.empty()) {
    size_t end = key.find('\n');
    addLine(key.substr(0, end));
    if (end == std::string_view::npos) break;
    key.remove_prefix(end + 1);
  }
}

void RecordKeys::end() {
  views_.clear();
  if (keepFacts_) {
    viewFacts_.clear();
    if (count_ == 1) {  // the common case, with nothing to merge
      views_.emplace_back(store_[0]);
      viewFacts_.push_back(storeFacts_[0]);
      return;
    }
    order_.resize(count_);
    for (size_t i = 0; i < count_; ++i) order_[i] = i;
    // Sorting indexes instead of views keeps each key paired with its facts. Equal keys become
    // neighbours, and their order doesn't matter, since merging takes the larger values: uncut
    // lengths 300 and 280 give 300.
    std::sort(order_.begin(), order_.end(),
              [this](size_t a, size_t b) { return store_[a] < store_[b]; });
    for (size_t i : order_) {
      if (!views_.empty() && views_.back() == store_[i]) {
        KeyFacts& merged = viewFacts_.back();
        const KeyFacts& more = storeFacts_[i];
        if (more.cut) merged.cut = true;
        if (more.uncutLength > merged.uncutLength) merged.uncutLength = more.uncutLength;
        if (more.undefinedBytes > merged.undefinedBytes) merged.undefinedBytes = more.undefinedBytes;
        continue;
      }
      views_.emplace_back(store_[i]);
      viewFacts_.push_back(storeFacts_[i]);
    }
    return;
  }
  for (size_t i = 0; i < count_; ++i) views_.emplace_back(store_[i]);
  if (views_.size() > 1) {
    std::sort(views_.begin(), views_.end());
    views_.erase(std::unique(views_.begin(), views_.end()), views_.end());
  }
}

void RecordKeys::addLine(std::string_view rawKey) {
  const uint64_t undefinedBefore = undefinedInKeys_;
  std::string_view key = normaliser_.normalise(
      characters_ ? characters_->key(rawKey)
                  : converter_.convert(rawKey, undefinedInKeys_));
  if (key.empty()) {
    ++emptyKeys_;
    return;
  }
  if (count_ == store_.size()) store_.emplace_back();
  if (keepFacts_) {
    if (storeFacts_.size() < store_.size()) storeFacts_.resize(store_.size());
    KeyFacts& facts = storeFacts_[count_];
    facts.cut = normaliser_.lastWasCut();
    facts.uncutLength = static_cast<uint32_t>(normaliser_.lastUncutLength());
    // The counter runs over all records, so the difference is this key's share: 5 before and 7
    // after give 2. With characters_ the converter is bypassed and the difference is 0.
    facts.undefinedBytes = static_cast<uint32_t>(undefinedInKeys_ - undefinedBefore);
    if (characters_) {
      // A UTF-8 source's bytes that were no valid UTF-8 come back as U+FFFD.
      for (size_t at = key.find("\xEF\xBF\xBD"); at != std::string_view::npos;
           at = key.find("\xEF\xBF\xBD", at + 3))
        ++facts.undefinedBytes;
    }
  }
  store_[count_++].assign(key);
}

std::string_view articleText(const TRecord& record) {
  if (!record.text) return {};
  // The view points into the record's own text, so it must be used before that is freed. Trailing
  // carriage returns go too: "abc\r\n\n" gives "abc".
  std::string_view text(record.text, std::strlen(record.text));
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
  return text;
}

void releaseRecordContents(TRecord& record) {
  vorn::freeText(record.text);
  vorn::freeText(record.key);
  TRecord* link = record.next;
  while (link) {
    // Read before the link is freed. The first record itself stays with the caller.
    TRecord* following = link->next;
    vorn::freeText(link->text);
    vorn::freeText(link->key);
    vorn::freeRecord(link);
    link = following;
  }
  record.text = nullptr;
  record.key = nullptr;
  record.next = nullptr;
  record.textLength = 0;
}

}  // namespace processor
