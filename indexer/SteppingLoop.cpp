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

// The stepping loop: one character, one step, until the task has finished. After "s", and
// at the end of input (where every read returns at once), nothing more is read and every
// further step is released: the event is held signalled, so that the task runs on without a
// round trip through this thread per step.
void runInteractive(const TTaskRun& run) {
  while (!run.isFinished()) {
    const int key = std::fgetc(stdin);
    if (key == 'q') quitInteractive(run);
    if (key == 's' || key == EOF) {
      platform::holdEventSignalled(kestrunObjects().debugEvent);
      return;
    }
    releaseOneStep(run);
  }
}

// The line that names the keys. It follows the announcement when standard output is a
// terminal; where that is a file or a pipe, standard output keeps exactly its lines and the
// help goes to standard error.
void writeSteppingHelp() {
  constexpr const char* kHelp = "Enter: next record, s: run on, q: quit\n";
  if (outputIsTerminal()) {
    writeText(kHelp);
    flushOutput();
  } else {
    writeErrorText(kHelp);
  }
}

}  // namespace

void runTask(TTaskRun& run, bool debugMode) {
  // Announced before the task thread starts, so that nothing the task writes in its first,
  // free step comes before it.
  if (debugMode) {
    writeText("Starting interactive indexing:\n");
    writeLineEnd();
    writeSteppingHelp();
  }
  if (!run.start()) {
    writeText("Unable to start the task thread\n");
    closeAndExit(1);
  }
  if (debugMode) runInteractive(run);
  run.join();
}

}  // namespace kestrun
