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
  while (!key.empty()) {
    size_t end = key.find('\n');
    addLine(key.substr(0, end));
    if (end == std::string_view::npos) break;
    key.remove_prefix(end + 1);
  }
}

void RecordKeys::end() {
  views_.clear();
  for (size_t i = 0; i < count_; ++i) views_.emplace_back(store_[i]);
  if (views_.size() > 1) {
    std::sort(views_.begin(), views_.end());
    views_.erase(std::unique(views_.begin(), views_.end()), views_.end());
  }
}

void RecordKeys::addLine(std::string_view rawKey) {
  std::string_view key = normaliser_.normalise(
      characters_ ? characters_->key(rawKey)
                  : converter_.convert(rawKey, undefinedInKeys_));
  if (key.empty()) {
    ++emptyKeys_;
    return;
  }
  if (count_ == store_.size()) store_.emplace_back();
  store_[count_++].assign(key);
}

std::string_view articleText(const TRecord& record) {
  if (!record.text) return {};
  std::string_view text(record.text, std::strlen(record.text));
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
  return text;
}

void releaseRecordContents(TRecord& record) {
  vorn::freeText(record.text);
  vorn::freeText(record.key);
  TRecord* link = record.next;
  while (link) {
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
