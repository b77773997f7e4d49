// A minimal host of the task processor for tests that need a process of their own (signals,
// another user): loads libProcessor.so by name, loads the script and runs one entry point.
//   processor_host SCRIPT TASK|--all [--debug] [--readonly=DIR] [--user=UID]
// --readonly makes DIR read-only and --user switches to another user, both after the script
// was loaded and before the task runs (so that the task, not the load, meets them).
// Prints "result N" after the entry point returns; exit code 0, or 2 when loading failed.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "HostInterface.h"
#include "Platform.h"

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  std::string task = argv[2];
  bool debug = false;
  const char* readOnly = nullptr;
  const char* user = nullptr;
  for (int i = 3; i < argc; ++i) {
    if (std::strcmp(argv[i], "--debug") == 0) debug = true;
    if (std::strncmp(argv[i], "--readonly=", 11) == 0) readOnly = argv[i] + 11;
    if (std::strncmp(argv[i], "--user=", 7) == 0) user = argv[i] + 7;
  }
  platform::LibraryHandle library = platform::loadLibrary("Processor.dll", nullptr);
  if (!library) return 2;
  auto loadXML = reinterpret_cast<TLoadXml>(platform::findSymbol(library, "loadXML"));
  if (!loadXML || loadXML(argv[1]) == 0) return 2;
  if (readOnly && chmod(readOnly, 0555) != 0) return 2;
  if (user) {
    auto id = static_cast<uid_t>(std::atoi(user));
    if (setgid(id) != 0 || setuid(id) != 0) return 2;
  }
  int32_t result;
  if (task == "--all") {
    auto entry = reinterpret_cast<TAllTasksEntry>(
        platform::findSymbol(library, debug ? "processAllTasksDebug" : "processAllTasks"));
    result = entry();
  } else {
    auto entry = reinterpret_cast<TTaskEntry>(
        platform::findSymbol(library, debug ? "processTaskDebug" : "processTask"));
    result = entry(task.c_str());
  }
  std::printf("result %d\n", result);
  std::fflush(stdout);
  return 0;
}
