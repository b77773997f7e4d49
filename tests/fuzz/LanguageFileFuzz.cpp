// The language file loader over arbitrary bytes: TLanguageData::load, loaded twice into the
// same data (alphabets and classes accumulate across loads), then every query of the loaded
// data and code page detection over the same bytes.
#include <cstring>

#include "ErrorLog.h"
#include "FuzzSupport.h"
#include "TTextUtil.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  std::string file = fuzz::writeScratchFile("language.lng", bytes);

  setErrorModule("fuzz");  // each input starts with an empty log
  TLanguageData language;
  for (int pass = 0; pass < 2; ++pass) {
    language.load(file.c_str());
    if (std::strlen(language.upperCase()) >= kAlphabetSize ||
        std::strlen(language.lowerCase()) >= kAlphabetSize)
      fuzz::fail("an alphabet outgrew its buffer");
    for (int b = 0; b < 256; ++b) {
      int32_t cls = language.charClass(static_cast<uint8_t>(b));
      if (cls < 0 || cls >= kLowerCaseClass + kAlphabetSize) fuzz::fail("a class out of range");
    }
    for (uint32_t i = 0; i < language.symbolMaps().size(); ++i) {
      const TNamedTable* map = language.symbolMapAt(i);
      if (!map || !map->name) fuzz::fail("a symbol map without a name");
      if (!language.findSymbolMap(map->name)) fuzz::fail("a loaded symbol map is not found by name");
    }
    if (language.storedMessageCount() > language.messageCount() && language.messageCount() >= 0)
      fuzz::fail("more messages stored than declared");
    for (int32_t k = -1; k < 300; ++k)
      if (const char* message = language.message(k)) (void)std::strlen(message);
    if (const char* name = language.languageName()) (void)std::strlen(name);
    if (const TPairTable* pairs = language.pairs()) {
      if (pairs->classCount() < 4 || pairs->classCount() > TPairTable::kMostClasses)
        fuzz::fail("a pair table of impossible size");
      for (int b = 0; b < 256; ++b)
        if (pairs->classOf(static_cast<uint8_t>(b)) >= pairs->classCount()) fuzz::fail("a pair class out of range");
    }
  }
  if (const char* detected = language.detectSymbolMap(file.c_str()))
    if (!language.findSymbolMap(detected)) fuzz::fail("detection named a map that is not loaded");
  return 0;
}
