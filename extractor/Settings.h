// The module-wide settings of the key extractor, set by init and read by every extractor.
#pragma once

#include <cstdint>

#include "HostInterface.h"
#include "TOstrelDll.h"

namespace VORN {

constexpr int32_t kDefaultCaseSensitive = 0;
constexpr int32_t kDefaultMinWordLength = 3;

// Non-zero: keys keep the letter case of the text; 0: keys are upper-cased.
extern int32_t caseSensitive;
// Shortest accepted key or word, in characters.
extern int32_t minWordLength;
// The handle from the language service's getLangData, passed to its character functions.
extern TLangHandle languageData;
// The language service; created at attach, destroyed at detach, null outside.
extern TOstrelDll* ostrelDll;

}  // namespace VORN
