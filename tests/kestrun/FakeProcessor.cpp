// A stand-in task processor for the tests of Kestrun, loaded by Kestrun as "Processor.dll".
//
// Which entry points exist is fixed when the variant is built (FAKE_HAS_* definitions); what
// they do is chosen by the test through the environment:
//   FAKE_LOG          file that receives one line per call and per step (flushed at once)
//   FAKE_LOAD_RESULT  result of loadXML (default 1)
//   FAKE_RESULT       result of the task entry points (default 2100)
//   FAKE_THROW        "1": the task entry point throws after its steps
//   FAKE_STEPS        number of steps (default 0); the debug entry points wait for the event
//   FAKE_END_DELAY_MS milliseconds the task entry point waits after its steps before it returns
//                     "VORN.Indexer.Debug" and reset it before each step, as the real one does
//   FAKE_KEY          key of every step's record, followed by " " and the step number
//   FAKE_NO_RECORD_AT / FAKE_NO_KEY_AT  comma-separated step numbers whose progress call gets
//                     no current record / a record without key
//   FAKE_TARGET       (variant built with FAKE_REPLACES) an index file that the task starts to
//                     replace as the real one does: its temporary is written before the steps
//                     and left to whatever ends the process
// Every step calls Kestrun's progress, found by name in the program.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <chrono>
#include <set>
#include <thread>
#include <stdexcept>
#include <string>

#include "HostInterface.h"
#include "Platform.h"

#ifndef FAKE_REPLACES
#define FAKE_REPLACES 0
#endif
#if FAKE_REPLACES
#include <fstream>

#include "SafeReplace.h"
#endif

#ifndef FAKE_HAS_LOADXML
#define FAKE_HAS_LOADXML 1
#endif
#ifndef FAKE_HAS_PROCESS_TASK
#define FAKE_HAS_PROCESS_TASK 1
#endif
#ifndef FAKE_HAS_PROCESS_TASK_DEBUG
#define FAKE_HAS_PROCESS_TASK_DEBUG 1
#endif
#ifndef FAKE_HAS_PROCESS_ALL_TASKS
#define FAKE_HAS_PROCESS_ALL_TASKS 1
#endif
#ifndef FAKE_HAS_PROCESS_ALL_TASKS_DEBUG
#define FAKE_HAS_PROCESS_ALL_TASKS_DEBUG 1
#endif

namespace {

int environmentNumber(const char* name, int fallback) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' ? std::atoi(value) : fallback;
}

std::set<int> environmentNumbers(const char* name) {
  std::set<int> numbers;
  const char* value = std::getenv(name);
  if (value == nullptr) return numbers;
  std::string list(value);
  size_t start = 0;
  while (start < list.size()) {
    size_t comma = list.find(',', start);
    if (comma == std::string::npos) comma = list.size();
    numbers.insert(std::atoi(list.substr(start, comma - start).c_str()));
    start = comma + 1;
  }
  return numbers;
}

void logLine(const std::string& line) {
  const char* path = std::getenv("FAKE_LOG");
  if (path == nullptr) return;
  FILE* log = std::fopen(path, "a");
  if (log == nullptr) return;
  std::fprintf(log, "%s\n", line.c_str());
  std::fclose(log);
}

// Marks in the log that the module's unload code ran (the process ended through exit).
struct UnloadMarker {
  ~UnloadMarker() { logLine("unloaded"); }
} unloadMarker;

// Runs the steps of one task entry point and gives its result.
int32_t runSteps(bool waitForEachStep) {
  auto progress = reinterpret_cast<TProgress>(platform::findProgramSymbol("progress"));
  if (progress == nullptr) {
    logLine("progress not found");
    return 7;
  }
  platform::Handle debugEvent = platform::createEvent("VORN.Indexer.Debug");
  const int steps = environmentNumber("FAKE_STEPS", 0);
  const std::set<int> noRecordAt = environmentNumbers("FAKE_NO_RECORD_AT");
  const std::set<int> noKeyAt = environmentNumbers("FAKE_NO_KEY_AT");
  const char* keyBase = std::getenv("FAKE_KEY");
#if FAKE_REPLACES
  if (const char* target = std::getenv("FAKE_TARGET")) {
    // Never committed nor aborted: only the end of the process can remove the temporary.
    static auto* replacement = new processor::ReplacementSet;
    std::ofstream(replacement->add(target)) << "partial index\n";
  }
#endif
  TRecord record{};
  TTaskContext context{};
  for (int step = 1; step <= steps; ++step) {
    if (waitForEachStep) platform::waitAndResetEvent(debugEvent);
    std::string key = std::string(keyBase != nullptr ? keyBase : "key") + " " + std::to_string(step);
    record.key = noKeyAt.count(step) != 0 ? nullptr : key.data();
    context.record = noRecordAt.count(step) != 0 ? nullptr : &record;
    progress(&context);
    // Logged at the end of the step: a process that ends while the step is still under way
    // shows it as a step logged after "unloaded".
    logLine("step " + std::to_string(step));
  }
  platform::closeHandle(debugEvent);
  if (int delay = environmentNumber("FAKE_END_DELAY_MS", 0); delay > 0)
    std::this_thread::sleep_for(std::chrono::milliseconds(delay));
  if (environmentNumber("FAKE_THROW", 0) == 1) throw std::runtime_error("task failed");
  return environmentNumber("FAKE_RESULT", vorn::kTasksComplete);
}

}  // namespace

#if FAKE_HAS_LOADXML
VORN_EXPORT int32_t loadXML(const char* scriptFile) {
  logLine(std::string("loadXML [") + scriptFile + "]");
  return environmentNumber("FAKE_LOAD_RESULT", 1);
}
#endif

#if FAKE_HAS_PROCESS_TASK
VORN_EXPORT int32_t processTask(const char* taskName) {
  logLine(std::string("processTask [") + taskName + "]");
  return runSteps(false);
}
#endif

#if FAKE_HAS_PROCESS_TASK_DEBUG
VORN_EXPORT int32_t processTaskDebug(const char* taskName) {
  logLine(std::string("processTaskDebug [") + taskName + "]");
  return runSteps(true);
}
#endif

#if FAKE_HAS_PROCESS_ALL_TASKS
VORN_EXPORT int32_t processAllTasks() {
  logLine("processAllTasks");
  return runSteps(false);
}
#endif

#if FAKE_HAS_PROCESS_ALL_TASKS_DEBUG
VORN_EXPORT int32_t processAllTasksDebug() {
  logLine("processAllTasksDebug");
  return runSteps(true);
}
#endif
