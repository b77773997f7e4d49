/*
 * Splits text into runs of letters, using a table of the language service's answers for each byte
 * value. The table must be filled by update before a scanner reads it. scanWord yields spans that
 * point into the caller's text; copyWord and appendWord turn a span into separate characters and
 * fold case only there, so the scanned text stays unchanged.
 */
#include "TWordScanner.h"

#include "TStrBuf.h"

namespace VORN {

void TCharacterClasses::update(const TOstrelDll& service, TLangHandle language) {
  // The function pointers are compared too, because a reloaded service keeps its object address
  // but may have bound other functions.
  if (filled_ && service_ == &service && language_ == language &&
      isBlankFunction_ == service.isBlank && isAlphaFunction_ == service.isAlpha &&
      toUpperFunction_ == service.toUpper)
    return;
  for (int byte = 0; byte < 256; ++byte) {
    const char c = static_cast<char>(byte);
    blank_[byte] = service.isBlank(c) != 0;
    alpha_[byte] = service.isAlpha(language, c) != 0;
    upper_[byte] = service.toUpper(language, c);
  }
  filled_ = true;
  service_ = &service;
  language_ = language;
  isBlankFunction_ = service.isBlank;
  isAlphaFunction_ = service.isAlpha;
  toUpperFunction_ = service.toUpper;
}

const char* TWordScanner::skipBlanks(const char* text) const {
  while (*text && isBlank(*text)) ++text;
  return text;
}

TWordSpan TWordScanner::scanWord(const char*& position) const {
  const char* p = skipBlanks(position);
  TWordSpan word;
  // If only a to z are letters, "12ab-c" gives the span "ab" and leaves `position` at "-"; the
  // next call skips that and finds "c".
  for (; *p; ++p) {
    if (isBlank(*p)) {
      if (word.length > 0) break;
    } else if (isAlpha(*p)) {
      if (word.length == 0) word.start = p;
      ++word.length;
    } else if (word.length > 0) {
      break;
    }
  }
  if (word.length == 0) word.start = p;
  position = p;
  return word;
}

void TWordScanner::foldInPlace(char* text, int32_t length, bool fold) const {
  if (!fold || !foldCase_) return;
  for (int32_t i = 0; i < length; ++i) text[i] = toUpper(text[i]);
}

char* TWordScanner::nextWord(const char*& position, bool fold) const {
  if (!position || !*position) return nullptr;
  return copyWord(scanWord(position), fold);
}

char* TWordScanner::copyWord(TWordSpan word, bool fold) const {
  char* text = vorn::newText(word.start, static_cast<size_t>(word.length));
  foldInPlace(text, word.length, fold);
  return text;
}

void TWordScanner::appendWord(TStrBuf& buffer, TWordSpan word, bool fold) const {
  if (word.length <= 0) return;
  // Taken before the append, so that only the new characters are folded and earlier buffer content
  // keeps its case.
  const int32_t at = buffer.length();
  buffer.append(word.start, word.length);
  foldInPlace(buffer.text() + at, word.length, fold);
}

}  // namespace VORN
