// What the main thread does while the task runs.
#pragma once

#include "TaskThread.h"

namespace kestrun {

// Returns once the task thread has finished. Outside interactive mode it only blocks until
// then. In interactive mode it writes "Starting interactive indexing:" and reads standard
// input one character at a time: every character releases exactly one step of the debug entry
// point, "s" releases one and then lets the task run on without reading further, "q" ends the
// program with exit code 0 once the task thread is parked at the debug event (or has finished),
// and end of input releases the remaining steps one by one.
void runWhileTaskWorks(TTaskRun& run, bool debugMode);

}  // namespace kestrun
