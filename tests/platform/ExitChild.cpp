// Child program of the attach/detach tests: loads the probe module by name and ends the
// process in the way its argument names, without ever unloading the probe.
//   return            main returns
//   exit-while-wait   main calls exit() while a second thread waits on an event
//   exit-from-thread  a second thread calls exit() while main waits on an event
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "Platform.h"

namespace {

constexpr const char* kBlockingEvent = "platform.test.child.never";

uint32_t waitForever(void*) {
  platform::waitEvent(platform::createEvent(kBlockingEvent));
  return 0;
}

uint32_t exitProcess(void*) {
  // Exit only once the main thread is parked on the event.
  platform::waitForParkedWaiter(platform::createEvent(kBlockingEvent), nullptr);
  std::exit(0);
}

void anchor() {}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  platform::LibraryHandle probe =
      platform::loadLibrary("PlatformProbeA.dll", reinterpret_cast<const void*>(&anchor));
  if (!probe) {
    std::puts("probe not loaded");
    return 3;
  }
  platform::Handle event = platform::createEvent(kBlockingEvent);
  platform::resetEvent(event);
  const char* mode = argv[1];
  if (std::strcmp(mode, "return") == 0) return 0;
  if (std::strcmp(mode, "exit-while-wait") == 0) {
    if (!platform::startThread(waitForever, nullptr)) return 4;
    platform::waitForParkedWaiter(event, nullptr);
    std::exit(0);
  }
  if (std::strcmp(mode, "exit-from-thread") == 0) {
    if (!platform::startThread(exitProcess, nullptr)) return 4;
    platform::waitEvent(event);
    return 5;  // not reached: the event is never signalled
  }
  return 2;
}
