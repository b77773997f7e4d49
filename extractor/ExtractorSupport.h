// What every key extractor needs besides the words: the current record, the scanner of the
// module's settings and a reusable buffer for joining words.
#pragma once

#include <optional>

#include "HostInterface.h"
#include "TStrBuf.h"
#include "TWordScanner.h"

namespace VORN {

// The scanner for the current settings, or nothing when the language service is not loaded
// or lacks one of the seven functions the extractors call.
std::optional<TWordScanner> currentScanner();

// An empty buffer for building one key. The module is called from one thread at a time and
// an extractor finishes its key before it returns, so one buffer serves every call and no
// record pays for growing a fresh one.
TStrBuf& emptyKeyBuffer();

}  // namespace VORN
