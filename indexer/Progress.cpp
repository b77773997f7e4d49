// The progress callback that the task processor calls once per record.
#include <atomic>
#include <cstdint>

#include "ConsoleOutput.h"
#include "HostInterface.h"
#include "Platform.h"

namespace {

// Calls of progress so far, over every task of the run; wraps around instead of overflowing.
std::atomic<int32_t> processedRecords{0};

// Receives the key converted for the console; the conversion never writes past its end and
// cuts a longer key at a character boundary.
char consoleKey[100];

}  // namespace

// Counts every call; every 100th call whose current record has a key writes
// "Processed records: N (KEY)" with the key converted for the console. Always gives 1; the
// record is only read.
VORN_EXPORT int32_t progress(TTaskContext* context) {
  const TRecord* record = context != nullptr ? context->record : nullptr;
  const int32_t count = processedRecords.fetch_add(1) + 1;
  if (record == nullptr || record->key == nullptr) return 1;
  if (count % 100 != 0) return 1;
  platform::keyToConsole(record->key, consoleKey, sizeof consoleKey);
  kestrun::writeText("Processed records: ");
  kestrun::writeNumber(count);
  kestrun::writeText(" (");
  kestrun::writeText(consoleKey);
  kestrun::writeText(")\n");
  return 1;
}
