// A language service that lacks most functions the key extractor needs: it has blanks and
// letters but no case functions and no language data.
#include "HostInterface.h"

VORN_EXPORT int32_t isBlank(char c) { return c == ' ' ? 1 : 0; }
VORN_EXPORT int32_t isAlpha(TLangHandle, char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
