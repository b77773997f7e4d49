// The multi-key extractors, which give a record a key for every word of its text, and the two
// post-processors of a stored key. All give 7864 for a context without a current record.
#include <cstring>
#include <utility>

#include "ExtractorSupport.h"
#include "Settings.h"

using VORN::TWordSpan;

// Every word of the text of at least the minimum length, in order, each followed by a line
// feed, as one key; 1 when a key was stored, 0 otherwise.
VORN_EXPORT int32_t exMultikeyAllWordsClean_old(TTaskContext* context) {
  TRecord* record = context ? context->record : nullptr;
  if (!record) return vorn::kNoCurrentRecord;
  const auto scanner = VORN::currentScanner();
  if (!scanner) return 0;

  const char* position = record->text;
  if (!position || !*position) {
    record->key = nullptr;  // no word at all
    return 0;
  }
  TWordSpan word = scanner->scanWord(position);
  if (word.length == 0) {
    record->key = vorn::newText("", 0);  // a text without letters keeps an empty key
    return 0;
  }
  TStrBuf& key = VORN::emptyKeyBuffer();
  while (word.length > 0) {
    if (word.length >= VORN::minWordLength) {
      scanner->appendWord(key, word, true);
      key.append('\n');
    }
    word = scanner->scanWord(position);
  }
  record->key = key.duplicate();
  return record->key ? 1 : 0;
}

// Gives every accepted word its own record: the first becomes the key of the context's record,
// each later word is stored in a new zeroed record chained behind the previous one. A record
// is chained for every word after the first accepted one before that word is tested, so a
// word rejected there leaves a keyless record. Stop words (isEmptyStr of the language service,
// asked only when there is language data) and words shorter than the minimum are rejected.
// Always 0.
VORN_EXPORT int32_t exMultikeyAllWordsClean(TTaskContext* context) {
  TRecord* current = context ? context->record : nullptr;
  if (!current) return vorn::kNoCurrentRecord;
  const auto scanner = VORN::currentScanner();
  if (!scanner) return 0;

  const char* position = current->text;
  int32_t accepted = 0;
  while (position && *position) {
    const TWordSpan span = scanner->scanWord(position);
    const int32_t length = span.length;
    if (length == 0) return 0;
    if (accepted > 0) {
      current->next = vorn::newRecord();
      current = current->next;
    }
    // A word too short is rejected without being copied or looked up.
    if (length < VORN::minWordLength) continue;
    char* word = scanner->copyWord(span, true);
    const bool stopWord = scanner->language() && scanner->isEmptyStr(word, length);
    if (!stopWord) {
      current->key = word;
      ++accepted;
    } else {
      vorn::freeText(word);
    }
  }
  return 0;
}

// Reverses the key in place, byte by byte; 0 when the record has no key, 1 otherwise.
VORN_EXPORT int32_t prKeyReverseKey(TTaskContext* context) {
  TRecord* record = context ? context->record : nullptr;
  if (!record) return vorn::kNoCurrentRecord;
  char* key = record->key;
  if (!key) return 0;
  const size_t length = std::strlen(key);
  for (size_t i = 0; i < length / 2; ++i) std::swap(key[i], key[length - 1 - i]);
  return 1;
}

// Releases the record's key (none is fine) and leaves it null; 1.
VORN_EXPORT int32_t resetKey(TTaskContext* context) {
  TRecord* record = context ? context->record : nullptr;
  if (!record) return vorn::kNoCurrentRecord;
  vorn::freeText(record->key);
  record->key = nullptr;
  return 1;
}
