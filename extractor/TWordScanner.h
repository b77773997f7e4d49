// Words of a record text as the key extractors see them, through the language service.
#pragma once

#include <cstdint>

#include "HostInterface.h"
#include "TOstrelDll.h"

class TStrBuf;

namespace VORN {

// A run of letters inside a text: `length` characters from `start`.
struct TWordSpan {
  const char* start = nullptr;
  int32_t length = 0;
};

// Finds blanks, words and letter case in texts with the language service's seven word
// functions and the module's settings. Only made for a service that has all seven.
class TWordScanner {
 public:
  TWordScanner(const TOstrelDll& service, TLangHandle language, bool foldCase)
      : service_(service), language_(language), foldCase_(foldCase) {}

  // The first character of `text` that is the terminating NUL or not a blank.
  const char* skipBlanks(const char* text) const;

  // The first run of letters at or after `position` (blanks and other characters before it
  // skipped); `position` is left at the character that ended the run, or at the terminating
  // NUL (then the span is empty). Blanks at `position` are skipped first.
  TWordSpan scanWord(const char*& position) const;

  // A new word (vorn::newText) made of the next run of letters, upper-cased when `fold` is set
  // and case folding is on; an empty word when no letter is left; null, with `position`
  // unchanged, when `position` is null or at the terminating NUL.
  char* nextWord(const char*& position, bool fold) const;

  // Appends the span, upper-cased when `fold` is set and case folding is on.
  void appendWord(TStrBuf& buffer, TWordSpan word, bool fold) const;
  // A new text (vorn::newText) of the span, upper-cased like appendWord.
  char* copyWord(TWordSpan word, bool fold) const;

  bool isBlank(char c) const { return service_.isBlank(c) != 0; }
  bool isAlpha(char c) const { return service_.isAlpha(language_, c) != 0; }
  bool isLower(char c) const { return service_.isLower(language_, c) != 0; }
  char toUpper(char c) const { return service_.toUpper(language_, c); }
  void toUpperStr(char* text) const { service_.toUpperStr(language_, text); }
  bool isEmptyStr(const char* word, int32_t length) const {
    return service_.isEmptyStr(word, length) != 0;
  }
  bool foldsCase() const { return foldCase_; }
  TLangHandle language() const { return language_; }

 private:
  void foldInPlace(char* text, int32_t length, bool fold) const;

  const TOstrelDll& service_;
  TLangHandle language_;
  bool foldCase_;
};

}  // namespace VORN
