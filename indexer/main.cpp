// Kestrun -f <script.xml> [-t <taskName>] [-debug]: loads the task processor, has it load the
// script, runs one task or all tasks on a task thread and reports the outcome.
#include "ArgumentScan.h"
#include "ConsoleOutput.h"
#include "ProcessorLaunch.h"
#include "ProgramEnd.h"
#include "ResultReport.h"
#include "SteppingLoop.h"
#include "TaskThread.h"

int main(int argc, char** argv) {
  using namespace kestrun;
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
  TTaskRun run(entry, commandLine.hasTaskName() ? commandLine.taskName : nullptr);
  runTask(run, commandLine.debugMode);
  closeAndExit(reportResult(run.resultCode(), commandLine.taskName));
}
