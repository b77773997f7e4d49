// The single-key extractors: each stores one key, taken from the start of the record text.
// Every one gives 7864 for a context without a current record, 1 when it stored a key and 0
// otherwise; without a usable language service it stores nothing and gives 0.
#include <cstring>

#include "ExtractorSupport.h"
#include "Settings.h"

using VORN::TWordScanner;
using VORN::TWordSpan;

namespace {

// The length of the text up to its first line feed or its end.
int32_t firstLineLength(const char* text) {
  const char* lineFeed = std::strchr(text, '\n');
  return static_cast<int32_t>(lineFeed ? lineFeed - text : std::strlen(text));
}

bool isEmptyText(const char* text) { return !text || !*text; }

// The offset just past the last letter of the first line, 0 when the line has none: the first
// line's words end there, whatever blanks or punctuation follow them on that line.
int32_t firstLineWordsEnd(const TWordScanner& scanner, const char* text) {
  int32_t end = 0;
  for (int32_t i = 0; text[i] && text[i] != '\n'; ++i)
    if (!scanner.isBlank(text[i]) && scanner.isAlpha(text[i])) end = i + 1;
  return end;
}

}  // namespace

// The first line from its first non-blank character, trailing blanks kept.
VORN_EXPORT int32_t exKeyFirstLine(TTaskContext* context) {
  TRecord* record = context ? context->record : nullptr;
  if (!record) return vorn::kNoCurrentRecord;
  const auto scanner = VORN::currentScanner();
  if (!scanner || isEmptyText(record->text)) return 0;

  const char* start = scanner->skipBlanks(record->text);
  const int32_t count = firstLineLength(start);
  if (count < VORN::minWordLength) return 0;
  record->key = vorn::newText(start, static_cast<size_t>(count));
  if (scanner->foldsCase()) scanner->toUpperStr(record->key);
  return 1;
}

// The words of letters of the first line, joined by single blanks. Words shorter than the
// minimum are dropped without ending the key, so a first line without a long enough word
// borrows from the next lines; the key ends with the first accepted word that reaches the end
// of the first line's last word.
VORN_EXPORT int32_t exKeyFirstLineClean(TTaskContext* context) {
  TRecord* record = context ? context->record : nullptr;
  if (!record) return vorn::kNoCurrentRecord;
  const auto scanner = VORN::currentScanner();
  if (!scanner) return 0;
  const char* text = record->text;
  if (isEmptyText(text)) {
    record->key = nullptr;
    return 0;
  }

  const int32_t lineEnd = firstLineWordsEnd(*scanner, text);
  const char* position = text;
  TWordSpan word = scanner->scanWord(position);
  if (word.length == 0) {
    // No letter at all: the record keeps an empty key.
    record->key = vorn::newText("", 0);
    return 0;
  }

  TStrBuf& key = VORN::emptyKeyBuffer();
  while (word.length > 0) {
    if (word.length >= VORN::minWordLength) {
      scanner->appendWord(key, word, true);
      if (position - text >= lineEnd) break;
      key.append(' ');
    }
    word = scanner->scanWord(position);
  }
  record->key = key.duplicate();
  return record->key ? 1 : 0;
}

// The first blank-delimited token, punctuation included, every character upper-cased when
// case folding is on.
VORN_EXPORT int32_t exKeyFirstWord(TTaskContext* context) {
  TRecord* record = context ? context->record : nullptr;
  if (!record) return vorn::kNoCurrentRecord;
  const auto scanner = VORN::currentScanner();
  if (!scanner || isEmptyText(record->text)) return 0;

  const char* start = scanner->skipBlanks(record->text);
  const char* end = start;
  while (*end && !scanner->isBlank(*end)) ++end;
  const auto count = static_cast<int32_t>(end - start);
  if (count < VORN::minWordLength) return 0;
  char* key = vorn::newText(start, static_cast<size_t>(count));
  if (scanner->foldsCase())
    for (int32_t i = 0; i < count; ++i) key[i] = scanner->toUpper(key[i]);
  record->key = key;
  return 1;
}

// The first run of letters, whatever precedes it.
VORN_EXPORT int32_t exKeyFirstWordClean(TTaskContext* context) {
  TRecord* record = context ? context->record : nullptr;
  if (!record) return vorn::kNoCurrentRecord;
  const auto scanner = VORN::currentScanner();
  if (!scanner || isEmptyText(record->text)) return 0;

  const char* position = record->text;
  const TWordSpan word = scanner->scanWord(position);
  if (word.length < VORN::minWordLength) return 0;
  record->key = scanner->copyWord(word, true);
  return 1;
}

// The leading words that do not start lower case (neither of their first two letters is a
// lower-case letter), joined by single blanks, in the letter case of the text. Releases the
// record's previous key; no minimum length applies.
VORN_EXPORT int32_t exKeyFirstCapitalizedWords(TTaskContext* context) {
  TRecord* record = context ? context->record : nullptr;
  if (!record) return vorn::kNoCurrentRecord;
  const auto scanner = VORN::currentScanner();
  if (!scanner || isEmptyText(record->text)) return 0;

  TStrBuf& key = VORN::emptyKeyBuffer();
  const char* position = scanner->skipBlanks(record->text);
  int32_t words = 0;
  while (*position) {
    position = scanner->skipBlanks(position);
    if (!*position) break;
    const TWordSpan word = scanner->scanWord(position);
    if (word.length == 0 || scanner->isLower(word.start[0]) ||
        (word.length > 1 && scanner->isLower(word.start[1])))
      break;
    if (words > 0) key.append(' ');
    scanner->appendWord(key, word, false);
    ++words;
  }
  vorn::freeText(record->key);
  record->key = key.duplicate();
  return record->key ? 1 : 0;
}
