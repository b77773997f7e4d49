#include "ProcessorLaunch.h"

#include <string>

#include "ConsoleOutput.h"
#include "ProgramEnd.h"

namespace kestrun {

namespace {

// Writes "Procedure '<name>' cannot be loaded" and ends the program with exit code 1.
[[noreturn]] void missingProcedure(const char* name) {
  writeText("Procedure '");
  writeText(name);
  writeText("' cannot be loaded\n");
  closeAndExit(1);
}

}  // namespace

const char* chooseEntryPointName(const TCommandLine& commandLine) {
  if (commandLine.hasTaskName()) {
    return commandLine.debugMode ? "processTaskDebug" : "processTask";
  }
  return commandLine.debugMode ? "processAllTasksDebug" : "processAllTasks";
}

platform::LibraryHandle loadProcessor() {
  // Any function of the program tells the platform where Kestrun itself lies.
  const void* ownAddress = reinterpret_cast<const void*>(&loadProcessor);
  std::string whyNotLoaded;
  platform::LibraryHandle processor =
      platform::loadLibraryTellingWhy("Processor.dll", ownAddress, whyNotLoaded);
  if (processor == nullptr) {
    writeText("Module Processor.dll not found\n");
    flushOutput();
    writeErrorText(whyNotLoaded.c_str());
    closeAndExit(1);
  }
  return processor;
}

void loadScript(platform::LibraryHandle processor, const char* scriptFile) {
  auto loadXml = reinterpret_cast<TLoadXml>(platform::findSymbol(processor, "loadXML"));
  if (loadXml == nullptr) missingProcedure("loadXML");
  writeText("Loading script...");
  // Shown before the task processor reports any problem of the script on standard error.
  flushOutput();
  if (loadXml(scriptFile) == 0) {
    writeText("Unable to load script file: ");
    writeText(scriptFile);
    writeLineEnd();
    closeAndExit(1);
  }
  writeText(" Done.\n");
  writeLineEnd();
}

TBoundEntryPoint bindEntryPoint(platform::LibraryHandle processor, const TCommandLine& commandLine) {
  const char* name = chooseEntryPointName(commandLine);
  void* symbol = platform::findSymbol(processor, name);
  if (symbol == nullptr) missingProcedure(name);
  TBoundEntryPoint entry;
  if (commandLine.hasTaskName()) {
    entry.taskEntry = reinterpret_cast<TTaskEntry>(symbol);
  } else {
    entry.allTasksEntry = reinterpret_cast<TAllTasksEntry>(symbol);
  }
  return entry;
}

}  // namespace kestrun
