// Running the task: what the main thread does while the task thread works.
#pragma once

#include "TaskThread.h"

namespace kestrun {

// Starts the task thread and returns once it has finished; a thread that cannot be started is
// reported and ends the program with exit code 1. Outside interactive mode the main thread only
// blocks until the task has finished. In interactive mode it first writes "Starting interactive
// indexing:", then reads standard input one character at a time: every character releases
// exactly one step of the debug entry point, "s" releases one and then lets the task run on
// without reading further, "q" ends the program with exit code 0 once the task thread is parked
// at the debug event (or has finished), and end of input releases the remaining steps one by one.
void runTask(TTaskRun& run, bool debugMode);

}  // namespace kestrun
