// The frame of the key extractor module "Mirkel.dll": its settings, the language service it
// loads, attach and detach, and the exported init.
#include <cstdlib>
#include <type_traits>
#include <new>

#include "ErrorLog.h"
#include "ExtractorSupport.h"
#include "Platform.h"
#include "Settings.h"

namespace VORN {

int32_t caseSensitive = kDefaultCaseSensitive;
int32_t minWordLength = kDefaultMinWordLength;
TLangHandle languageData = nullptr;
TOstrelDll* ostrelDll = nullptr;

namespace {

// The bytes' classes in the current language, asked again after every init.
TCharacterClasses characterClasses;

constexpr const char* kLanguageServiceName = "Ostrel.dll";

// The number a parameter gives, read as atoi reads it; `fallback` when the parameter is
// missing or has no value, so that a script that leaves a setting out gets its default.
int32_t numberSetting(const TParamList* params, const char* name, int32_t fallback) {
  const char* value = params ? params->getStr(name) : nullptr;
  if (!value || !*value) return fallback;
  return std::atoi(value);
}

void attach() {
  setErrorModule("Mirkel");
  // Built here rather than as a static object, so that it does not depend on the order in
  // which the module's static objects are initialised.
  ostrelDll = new (std::nothrow) TOstrelDll(kLanguageServiceName);
}

void detach() {
  freeErrors();
  delete ostrelDll;
  ostrelDll = nullptr;
}

platform::ModuleEntryPoint entryPoint(attach, detach);

}  // namespace

std::optional<TWordScanner> currentScanner() {
  if (!ostrelDll || !ostrelDll->hasWordFunctions()) return std::nullopt;
  characterClasses.update(*ostrelDll, languageData);
  return TWordScanner(*ostrelDll, languageData, caseSensitive == 0, characterClasses);
}

TStrBuf& emptyKeyBuffer() {
  static TStrBuf buffer;
  buffer.clear();
  return buffer;
}

}  // namespace VORN

// Takes the settings "CaseSensitive", "MinWordLength" and "LanguageFile", reloads the language
// service and asks it for the language data of the language file (the built-in language when
// there is none). A missing or empty number keeps its default (0 and 3). Always 1.
VORN_EXPORT int32_t init(TParamList* params) {
  using namespace VORN;
  caseSensitive = numberSetting(params, "CaseSensitive", kDefaultCaseSensitive);
  minWordLength = numberSetting(params, "MinWordLength", kDefaultMinWordLength);
  if (!ostrelDll) ostrelDll = new (std::nothrow) TOstrelDll(kLanguageServiceName);
  else ostrelDll->load(kLanguageServiceName);
  const char* languageFile = params ? params->getStr("LanguageFile") : nullptr;
  // The previous handle is simply dropped: the service keeps its languages alive.
  languageData = ostrelDll && ostrelDll->getLangData ? ostrelDll->getLangData(languageFile) : nullptr;
  characterClasses.reset();
  return 1;
}

static_assert(std::is_same_v<decltype(&init), TMirkelInit>, "init matches the host's signature");
