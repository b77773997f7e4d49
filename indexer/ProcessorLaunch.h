// Loading the task processor "Processor.dll", its script and the chosen task entry point.
#pragma once

#include "ArgumentScan.h"
#include "HostInterface.h"
#include "Platform.h"

namespace kestrun {

// The task entry point bound for this run: processTask or processTaskDebug when one task is
// named (taskEntry set), processAllTasks or processAllTasksDebug otherwise (allTasksEntry set).
struct TBoundEntryPoint {
  TTaskEntry taskEntry = nullptr;
  TAllTasksEntry allTasksEntry = nullptr;
};

// The name of the entry point that runs this command line: processTaskDebug, processTask,
// processAllTasksDebug or processAllTasks.
const char* chooseEntryPointName(const TCommandLine& commandLine);

// Loads "Processor.dll" by module name (searched from Kestrun's own location). On failure writes
// "Module Processor.dll not found" and ends the program with exit code 1.
platform::LibraryHandle loadProcessor();

// Binds loadXML and has it load the script, writing "Loading script..." and " Done." around the
// call. A missing loadXML or a result of 0 writes its message and ends with exit code 1.
void loadScript(platform::LibraryHandle processor, const char* scriptFile);

// Binds the one entry point chosen for the command line, and no other. A missing entry point
// writes "Procedure '<name>' cannot be loaded" and ends with exit code 1.
TBoundEntryPoint bindEntryPoint(platform::LibraryHandle processor, const TCommandLine& commandLine);

}  // namespace kestrun
