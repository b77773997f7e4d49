// Running one task of a script: one pass over its source into all of its indexes.
#pragma once

#include <string>

#include "PluginModules.h"
#include "Script.h"
#include "writers/IndexWriter.h"

namespace processor {

class DebugStepper;

// Runs one task. Reports a failure on standard error (the file and the reason) and the
// task's summary line on standard output. The plug-ins are used from the calling thread only.
class TaskRunner {
 public:
  TaskRunner(const PluginModules& plugins, DebugStepper* stepper)
      : plugins_(plugins), stepper_(stepper) {}

  // True when every index of the task was written and replaced.
  bool run(const TaskDefinition& task);

 private:
  const PluginModules& plugins_;
  DebugStepper* stepper_;  // null outside the debug entry points
};

// The summary line of a finished task (without the line end):
// "Task 'NAME': R records, K keys, W without key -> FILES", followed by ", B undefined bytes"
// and ", E empty keys" when there were any, then, when the code page was to be detected,
// ", code page NAME (detected)" or ", code page not detected", and ", report FILE" when a
// report was written.
std::string summaryLine(const std::string& taskName, const TaskSummary& summary,
                        const std::vector<std::string>& files,
                        const std::string& reportFile = {});

}  // namespace processor
