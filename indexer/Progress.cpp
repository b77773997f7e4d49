// The progress callback that the task processor calls once per record.
#include "Progress.h"

#include <atomic>
#include <climits>
#include <cstdint>
#include <cstring>

#include "ConsoleOutput.h"
#include "HostInterface.h"
#include "Platform.h"

namespace {

// Calls of progress so far, over every task of the run; wraps around instead of overflowing.
std::atomic<int32_t> processedRecords{0};

// A progress line shows at most the first 99 characters of a key (one byte each in the keys'
// 8-bit code page); a longer key is cut there.
constexpr size_t kShownCharacters = 99;

// The shown part of the key, and that part converted for the console. The console's character
// set may take several bytes per character, so the converted buffer has room for the longest
// multibyte form of every shown character; the conversion never writes past its end.
char shownKey[kShownCharacters + 1];
char consoleKey[kShownCharacters * MB_LEN_MAX + 1];

std::atomic<bool> inPlace{false};

}  // namespace

namespace kestrun {
void setProgressInPlace(bool rewrite) { inPlace.store(rewrite); }
}  // namespace kestrun

// Counts every call; every 100th call whose current record has a key writes
// "Processed records: N (KEY)" with the key converted for the console. The key is in the code
// page that the task processor names by its Windows number in the first field of the context
// (0: Windows-1251). Always gives 1; the record is only read.
VORN_EXPORT int32_t progress(TTaskContext* context) {
  const TRecord* record = context != nullptr ? context->record : nullptr;
  // Only the task thread calls progress, one call at a time: a plain load and store count
  // as surely as an atomic increment, which would lock the bus once a record.
  const int32_t count = static_cast<int32_t>(
      static_cast<uint32_t>(processedRecords.load(std::memory_order_relaxed)) + 1u);
  processedRecords.store(count, std::memory_order_relaxed);
  if (record == nullptr || record->key == nullptr) return 1;
  if (count % 100 != 0) return 1;
  const size_t shownLength = strnlen(record->key, kShownCharacters);
  std::memcpy(shownKey, record->key, shownLength);
  shownKey[shownLength] = '\0';
  platform::keyToConsole(shownKey, context->processorData, consoleKey, sizeof consoleKey);
  const bool rewrite = inPlace.load();
  if (rewrite) kestrun::writeText("\r");
  kestrun::writeText("Processed records: ");
  kestrun::writeNumber(count);
  kestrun::writeText(" (");
  kestrun::writeText(consoleKey);
  if (!rewrite) {
    kestrun::writeText(")\n");
    return 1;
  }
  // The rest of a longer line before is cleared; the line shows at once.
  kestrun::writeText(")\x1b[K");
  kestrun::flushOutput();
  return 1;
}
