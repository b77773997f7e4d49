// The task thread: runs the bound task entry point and records its result.
#pragma once

#include <atomic>
#include <cstdint>

#include "Platform.h"
#include "ProcessorLaunch.h"

namespace kestrun {

// One run of a task entry point on its own thread. The main thread learns from it whether the
// entry point has returned and with which result. An exception that leaves the entry point
// ends the whole process from the task thread with exit code 1.
class TTaskRun {
 public:
  // `taskName` is passed to a one-task entry point; it must outlive the run.
  TTaskRun(TBoundEntryPoint entry, const char* taskName);
  TTaskRun(const TTaskRun&) = delete;
  TTaskRun& operator=(const TTaskRun&) = delete;

  // Starts the task thread (one priority level above normal); false when none could be started.
  bool start();
  // True once the entry point has returned; read under "VORN.Kestrun.Lock".
  bool isFinished() const;
  // The flag behind isFinished, for the platform's waits. Whoever waits on the debug event with
  // it as the stop flag is woken when the task finishes.
  const std::atomic<bool>* finishedFlag() const { return &finished_; }
  // Blocks until the task thread has ended.
  void join();
  // The entry point's result; final once isFinished() is true.
  int32_t resultCode() const { return resultCode_; }

 private:
  static uint32_t threadProcedure(void* argument);
  // Calls the entry point; an exception ends the process.
  void runEntryPoint();
  // Sets the finished flag under the lock and wakes every waiter on the debug event.
  void markFinished();

  TBoundEntryPoint entry_;
  const char* taskName_;
  platform::Thread* thread_ = nullptr;
  std::atomic<bool> finished_{false};
  int32_t resultCode_ = 0;
};

}  // namespace kestrun
