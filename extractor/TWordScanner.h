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

// What the language service says of every byte in one language: whether it is a blank or a
// letter, and its upper case. Asked once for the 256 bytes, so that scanning a text makes no
// call into the service per character.
class TCharacterClasses {
 public:
  // Asks `service` (which has the seven word functions) about every byte in `language`,
  // unless the classes already hold what that service says of that language.
  void update(const TOstrelDll& service, TLangHandle language);
  // Forgets what the classes hold: the service may answer differently from now on.
  void reset() { filled_ = false; }

  bool isBlank(char c) const { return blank_[static_cast<unsigned char>(c)]; }
  bool isAlpha(char c) const { return alpha_[static_cast<unsigned char>(c)]; }
  char toUpper(char c) const { return upper_[static_cast<unsigned char>(c)]; }

 private:
  bool filled_ = false;
  const TOstrelDll* service_ = nullptr;
  TLangHandle language_ = nullptr;
  TOstrelIsBlank isBlankFunction_ = nullptr;
  TOstrelCharTest isAlphaFunction_ = nullptr;
  TOstrelCharMap toUpperFunction_ = nullptr;
  bool blank_[256] = {};
  bool alpha_[256] = {};
  char upper_[256] = {};
};

// Finds blanks, words and letter case in texts with the language service's seven word
// functions and the module's settings. Only made for a service that has all seven; blanks,
// letters and upper case come from `classes`, filled from the same service and language.
class TWordScanner {
 public:
  TWordScanner(const TOstrelDll& service, TLangHandle language, bool foldCase,
               const TCharacterClasses& classes)
      : service_(service), language_(language), foldCase_(foldCase), classes_(classes) {}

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

  bool isBlank(char c) const { return classes_.isBlank(c); }
  bool isAlpha(char c) const { return classes_.isAlpha(c); }
  bool isLower(char c) const { return service_.isLower(language_, c) != 0; }
  char toUpper(char c) const { return classes_.toUpper(c); }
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
  const TCharacterClasses& classes_;
};

}  // namespace VORN
