// Kestrun -f <script.xml> [-t <taskName>] [-debug]: loads the task processor, has it load the
// script, runs one task or all tasks on a task thread and reports the outcome.
#include <csignal>

#include "ArgumentScan.h"
#include "ConsoleOutput.h"
#include "ProcessorLaunch.h"
#include "ProgramEnd.h"
#include "Progress.h"
#include "ResultReport.h"
#include "SteppingLoop.h"
#include "TaskThread.h"

int main(int argc, char** argv) {
  using namespace kestrun;
  // Descriptors 0, 1 and 2 are already open (the platform layer saw to it when it was loaded,
  // before anything of the program ran); this only makes the order plain. A reader of
  // standard output that goes away early (`| head`) makes writes fail instead of ending the
  // run: what goes there is progress, not the index.
  platform::ensureStandardDescriptors();
  std::signal(SIGPIPE, SIG_IGN);
  const TCommandLine commandLine = scanArguments(argc, argv);
  if (commandLine.verdict == TCommandLine::TVerdict::Usage) printUsage();
  if (commandLine.verdict == TCommandLine::TVerdict::NoScriptFile) {
    writeText("Script file is not specified.\n");
    printUsage();
  }

  // The module stays loaded until the process ends.
  platform::LibraryHandle processor = loadProcessor();
  loadScript(processor, commandLine.scriptFile);
  const TBoundEntryPoint entry = bindEntryPoint(processor, commandLine);

  // main never returns (every end goes through exit), so the run outlives the task thread.
  setProgressInPlace(outputIsTerminal() && !commandLine.debugMode);
  TTaskRun run(entry, commandLine.hasTaskName() ? commandLine.taskName : nullptr);
  runTask(run, commandLine.debugMode);
  clearTerminalLine();
  closeAndExit(reportResult(run.resultCode(), commandLine.taskName));
}
