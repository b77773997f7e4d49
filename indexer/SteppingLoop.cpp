#include "SteppingLoop.h"

#include <cstdio>

#include "ConsoleOutput.h"
#include "KestrunObjects.h"
#include "ProgramEnd.h"

namespace kestrun {

namespace {

// Releases one step of the debug entry point: waits until any earlier signal (the event starts
// signalled) has been taken, signals the event, and waits until the task processor has taken
// this signal too. Signals therefore never merge, and no wait outlasts the task.
void releaseOneStep(const TTaskRun& run) {
  platform::Handle debugEvent = kestrunObjects().debugEvent;
  platform::waitEventReset(debugEvent, run.finishedFlag());
  platform::setEvent(debugEvent);
  platform::waitEventReset(debugEvent, run.finishedFlag());
}

// Ends the program for "q" once the task thread is parked at the debug event or has finished,
// so that no module runs its unload code while the task thread is still working inside it.
[[noreturn]] void quitInteractive(const TTaskRun& run) {
  platform::waitForParkedWaiter(kestrunObjects().debugEvent, run.finishedFlag());
  closeAndExit(0);
}

// The stepping loop: one character, one step, until the task has finished. In continuous mode
// (after "s") nothing more is read and the steps follow one another as the task takes them.
void runInteractive(const TTaskRun& run) {
  bool continuous = false;
  int key = EOF;
  while (!run.isFinished()) {
    if (!continuous) key = std::fgetc(stdin);
    if (key == 's') continuous = true;
    if (key == 'q') quitInteractive(run);
    releaseOneStep(run);
  }
}

}  // namespace

void runTask(TTaskRun& run, bool debugMode) {
  // Announced before the task thread starts, so that nothing the task writes in its first,
  // free step comes before it.
  if (debugMode) {
    writeText("Starting interactive indexing:\n");
    writeLineEnd();
  }
  if (!run.start()) {
    writeText("Unable to start the task thread\n");
    closeAndExit(1);
  }
  if (debugMode) runInteractive(run);
  run.join();
}

}  // namespace kestrun
