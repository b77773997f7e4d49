// The language service library "Ostrel.dll" and its 21 entry points.
#pragma once

#include "TDll.h"

namespace VORN {

// The language service, loaded by module name and bound by function name. Entry points the
// library lacks stay null; the key extractors use only seven of them (see hasWordFunctions).
class TOstrelDll : public TDll {
 public:
  // Loads the library of `fileName` at once.
  explicit TOstrelDll(const char* fileName);

  // Loads the library and binds the parameter interface and the 21 language functions; 0
  // (every entry point null) when the library cannot be loaded, otherwise 1, even when some
  // names were not found. The first library loaded stays resident until the process ends.
  int32_t load(const char* fileName) override;

  // True when a library is loaded and it has the seven functions the key extractors call:
  // getLangData, isBlank, isAlpha, isLower, toUpper, toUpperStr and isEmptyStr.
  bool hasWordFunctions() const;

  TOstrelIsEmptyStr isEmptyStr = nullptr;
  TOstrelIsBlank isBlank = nullptr;
  TOstrelIsEmpty isEmpty = nullptr;
  TOstrelGetWordCount getWordCount = nullptr;
  TOstrelGetLangData getLangData = nullptr;
  TOstrelCharTest isAlpha = nullptr;
  TOstrelCharTest isUpper = nullptr;
  TOstrelCharTest isLower = nullptr;
  TOstrelCharMap toUpper = nullptr;
  TOstrelCharMap invertCase = nullptr;
  TOstrelStrMap toLowerStr = nullptr;
  TOstrelStrMap toUpperStr = nullptr;
  TOstrelCharMap toLower = nullptr;
  TUnusedEntry compareSymbols = nullptr;
  TUnusedEntry indexOf = nullptr;
  TUnusedEntry replace = nullptr;
  TUnusedEntry loadMCR = nullptr;
  TUnusedEntry normalizeKey = nullptr;
  TUnusedEntry normalizeStr = nullptr;
  TUnusedEntry getParadigm = nullptr;
  TUnusedEntry getForms = nullptr;

 private:
  void clearLanguageEntries();
};

}  // namespace VORN
