// The key extractor's functions as the fuzz targets that link it call them: every extractor
// and every post-processor, in the order the task processor knows them.
#pragma once

#include "HostInterface.h"

VORN_EXPORT int32_t init(TParamList* params);
VORN_EXPORT int32_t exKeyFirstLine(TTaskContext* context);
VORN_EXPORT int32_t exKeyFirstLineClean(TTaskContext* context);
VORN_EXPORT int32_t exKeyFirstWord(TTaskContext* context);
VORN_EXPORT int32_t exKeyFirstWordClean(TTaskContext* context);
VORN_EXPORT int32_t exKeyFirstCapitalizedWords(TTaskContext* context);
VORN_EXPORT int32_t exMultikeyAllWordsClean(TTaskContext* context);
VORN_EXPORT int32_t exMultikeyAllWordsClean_old(TTaskContext* context);
VORN_EXPORT int32_t prKeyReverseKey(TTaskContext* context);
VORN_EXPORT int32_t resetKey(TTaskContext* context);

namespace fuzz {

inline TKeyFunction const kExtractors[] = {exKeyFirstLine, exKeyFirstLineClean, exKeyFirstWord,
                                           exKeyFirstWordClean, exKeyFirstCapitalizedWords,
                                           exMultikeyAllWordsClean, exMultikeyAllWordsClean_old};
inline TKeyFunction const kPostProcessors[] = {prKeyReverseKey, resetKey};

}  // namespace fuzz
