// A probe module for the platform tests: loaded by module name, it answers a few calls and
// records its attach and detach notifications in the file named by PLATFORM_PROBE_LOG.
#include <cstdio>
#include <cstdlib>

#include "HostInterface.h"
#include "Platform.h"

namespace {

// Module-wide state built by attach and freed by detach; constant-initialised to null.
char* moduleState = nullptr;

void note(const char* event) {
  const char* path = std::getenv("PLATFORM_PROBE_LOG");
  if (!path || !*path) return;
  if (std::FILE* log = std::fopen(path, "a")) {
    std::fprintf(log, "%s %s\n", event, PROBE_NAME);
    std::fclose(log);
  }
}

void attach() {
  moduleState = vorn::duplicateText(PROBE_NAME);
  note("attach");
}

void detach() {
  note("detach");
  vorn::freeText(moduleState);
  moduleState = nullptr;
}

platform::ModuleEntryPoint entryPoint(attach, detach);

}  // namespace

VORN_EXPORT int32_t probeAnswer() { return 42; }
// The name given at attach: null would mean attach did not run before the first call.
VORN_EXPORT const char* probeName() { return moduleState; }
VORN_EXPORT void* probeEvent(const char* name) { return platform::createEvent(name); }
VORN_EXPORT void* probeMutex(const char* name) { return platform::createMutex(name); }
// Loads a module the way a plug-in does: searching first beside this module.
VORN_EXPORT void* probeLoad(const char* moduleName) {
  return platform::loadLibrary(moduleName, reinterpret_cast<const void*>(&probeLoad));
}
