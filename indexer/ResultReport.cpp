/*
 * Turns the task processor's result code into one console line and the exit code that main passes
 * to closeAndExit.
 */
#include "ResultReport.h"

#include "ConsoleOutput.h"
#include "HostInterface.h"

namespace kestrun {

int reportResult(int32_t resultCode, const char* taskName) {
  switch (resultCode) {
    case vorn::kUnknownTask:
      writeText("Unknown task name: ");
      if (taskName != nullptr) writeText(taskName);
      writeLineEnd();
      return 1;
    case vorn::kTasksComplete:
      writeText("Task(s) complete\n");
      return 0;
    case vorn::kTasksFailed:
      writeText("Failed to process task(s)\n");
      return 1;
    default:
      writeText("Unexpected return code: ");
      // The cast writes a negative code as its unsigned 32-bit value: -1 appears as 4294967295.
      writeNumber(static_cast<uint32_t>(resultCode));
      writeLineEnd();
      return 1;
  }
}

}  // namespace kestrun
