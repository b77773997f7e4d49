#include "TOstrelDll.h"

namespace VORN {

namespace {

void anchor() {}

// Keeps the language service resident once it has been loaded. The language data handles
// that getLangData hands out point into the service's memory, and init reloads the service
// every time: if the reload released the last reference, the library would be unloaded and
// every handle (and a language cached for the same file) would be lost, while records keyed
// after a later init still rely on the service's state. One extra reference, taken the first
// time the library loads and never released, keeps the library and its handles valid until
// the process ends; TDll itself keeps the plain load-and-release behaviour.
void keepResident(const char* fileName) {
  static platform::LibraryHandle residentReference = nullptr;
  if (!residentReference)
    residentReference = platform::loadLibrary(fileName, reinterpret_cast<const void*>(&anchor));
}

}  // namespace

TOstrelDll::TOstrelDll(const char* name) { TOstrelDll::load(name); }

void TOstrelDll::clearLanguageEntries() {
  isEmptyStr = nullptr;
  isBlank = nullptr;
  isEmpty = nullptr;
  getWordCount = nullptr;
  getLangData = nullptr;
  isAlpha = nullptr;
  isUpper = nullptr;
  isLower = nullptr;
  toUpper = nullptr;
  invertCase = nullptr;
  toLowerStr = nullptr;
  toUpperStr = nullptr;
  toLower = nullptr;
  compareSymbols = nullptr;
  indexOf = nullptr;
  replace = nullptr;
  loadMCR = nullptr;
  normalizeKey = nullptr;
  normalizeStr = nullptr;
  getParadigm = nullptr;
  getForms = nullptr;
}

int32_t TOstrelDll::load(const char* name) {
  clearLanguageEntries();
  if (!TDll::load(name)) return 0;
  keepResident(name);
  bindParams();
  bind(isEmptyStr, "isEmptyStr");
  bind(isBlank, "isBlank");
  bind(isEmpty, "isEmpty");
  bind(getWordCount, "getWordCount");
  bind(getLangData, "getLangData");
  bind(isAlpha, "isAlpha");
  bind(isUpper, "isUpper");
  bind(isLower, "isLower");
  bind(toUpper, "toUpper");
  bind(invertCase, "invertCase");
  bind(toLowerStr, "toLowerStr");
  bind(toUpperStr, "toUpperStr");
  bind(toLower, "toLower");
  bind(indexOf, "indexOf");
  bind(replace, "replace");
  bind(compareSymbols, "compareSymbols");
  bind(loadMCR, "loadMCR");
  bind(normalizeKey, "normalizeKey");
  bind(normalizeStr, "normalizeStr");
  bind(getParadigm, "getParadigm");
  bind(getForms, "getForms");
  return 1;
}

bool TOstrelDll::hasWordFunctions() const {
  return loaded && getLangData && isBlank && isAlpha && isLower && toUpper && toUpperStr &&
         isEmptyStr;
}

}  // namespace VORN
