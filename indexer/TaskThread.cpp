/*
 * Runs the bound entry point on its own thread and hands the outcome to the main thread. The
 * result is stored before the finished flag is raised, so whoever has seen isFinished() true reads
 * the final value.
 */
#include "TaskThread.h"

#include <cstdlib>

#include "ConsoleOutput.h"
#include "KestrunObjects.h"

namespace kestrun {

TTaskRun::TTaskRun(TBoundEntryPoint entry, const char* taskName)
    : entry_(entry), taskName_(taskName) {}

bool TTaskRun::start() {
  thread_ = platform::startThread(&TTaskRun::threadProcedure, this);
  return thread_ != nullptr;
}

bool TTaskRun::isFinished() const {
  TKestrunObjects& objects = kestrunObjects();
  platform::lockMutex(objects.lockMutex);
  const bool finished = finished_.load();
  platform::unlockMutex(objects.lockMutex);
  return finished;
}

void TTaskRun::join() {
  // joinThread frees the Thread, so the pointer is cleared and a second join does nothing.
  if (thread_ == nullptr) return;
  uint32_t exitCode = 0;
  platform::joinThread(thread_, &exitCode);
  thread_ = nullptr;
}

uint32_t TTaskRun::threadProcedure(void* argument) {
  auto* run = static_cast<TTaskRun*>(argument);
  run->runEntryPoint();
  run->markFinished();
  return static_cast<uint32_t>(run->resultCode_);
}

void TTaskRun::runEntryPoint() {
  try {
    resultCode_ = entry_.taskEntry != nullptr ? entry_.taskEntry(taskName_) : entry_.allTasksEntry();
  } catch (...) {
    // The process ends here, through the normal exit; the main thread only waits meanwhile,
    // so nothing else ends it at the same time.
    writeText("Exception caught while processing task\n");
    std::exit(1);
  }
}

void TTaskRun::markFinished() {
  TKestrunObjects& objects = kestrunObjects();
  platform::lockMutex(objects.lockMutex);
  finished_.store(true);
  platform::unlockMutex(objects.lockMutex);
  // Must follow the store: a waiter woken earlier could find the flag still false and sleep on.
  platform::wakeWaiters(objects.debugEvent);
}

}  // namespace kestrun
