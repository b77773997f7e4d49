/*
 * Holds the loaded script for the process and runs its tasks by name or all in order, returning a
 * status code. loadScript publishes a checked script as a shared pointer to const under the mutex,
 * and the run methods take a copy of that pointer, so a script being run stays alive if another is
 * loaded meanwhile. A script must be loaded before tasks can run.
 */
#include "TaskProcessor.h"

#include <cstdio>
#include <optional>

#include "DebugStepper.h"
#include "HostInterface.h"
#include "Platform.h"
#include "PluginModules.h"
#include "ScriptLoader.h"
#include "TaskRunner.h"

namespace processor {

namespace {
// Text and line end go out in one call, so lines from different threads are not mixed within the
// stream.
void printError(const std::string& line) {
  std::string text = line + "\n";
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}
}  // namespace

TaskProcessor& TaskProcessor::instance() {
  // Deliberately not deleted: no destructor runs at exit while another thread might still use the
  // object. The language makes this first initialization thread-safe.
  static TaskProcessor* processor = new TaskProcessor;  // lives as long as the process
  return *processor;
}

// On failure the script loaded before stays in place.
bool TaskProcessor::loadScript(const std::string& scriptFile) {
  ScriptLoader loader;
  std::optional<Script> script = loader.load(scriptFile);
  // On one terminal the problems start below the console's "Loading script...", which has
  // no line end of its own.
  if (!loader.problems().empty() && platform::isTerminal(1) && platform::isTerminal(2))
    std::fputc('\n', stderr);
  for (const std::string& problem : loader.problems()) printError(problem);
  if (!script) return false;
  // Taken only for the exchange, so reading and checking a file does not block script().
  std::lock_guard<std::mutex> lock(mutex_);
  script_ = std::make_shared<const Script>(std::move(*script));
  return true;
}

std::shared_ptr<const Script> TaskProcessor::script() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return script_;
}

int32_t TaskProcessor::runTask(const std::string& name, bool debug) {
  // This copy must live until the run ends, because `task` points into the script it holds.
  std::shared_ptr<const Script> script = this->script();
  const TaskDefinition* task = script ? script->findTask(name) : nullptr;
  // Also the answer when no script is loaded.
  if (!task) return vorn::kUnknownTask;
  std::string error;
  const PluginModules* plugins = PluginModules::get(error);
  if (!plugins) {
    printError("Task '" + name + "': " + error);
    return vorn::kTasksFailed;
  }
  // Without debug the runner gets a null pointer.
  std::unique_ptr<DebugStepper> stepper = debug ? std::make_unique<DebugStepper>() : nullptr;
  TaskRunner runner(*plugins, stepper.get());
  return runner.run(*task) ? vorn::kTasksComplete : vorn::kTasksFailed;
}

int32_t TaskProcessor::runAllTasks(bool debug) {
  std::shared_ptr<const Script> script = this->script();
  if (!script) {
    printError("No script is loaded");
    return vorn::kTasksFailed;
  }
  std::string error;
  const PluginModules* plugins = PluginModules::get(error);
  if (!plugins) {
    printError(error);
    return vorn::kTasksFailed;
  }
  // One stepper serves the whole run, whereas a new runner is made for each task.
  std::unique_ptr<DebugStepper> stepper = debug ? std::make_unique<DebugStepper>() : nullptr;
  bool allSucceeded = true;
  for (const TaskDefinition& task : script->tasks) {
    TaskRunner runner(*plugins, stepper.get());
    // run() stands left of && on purpose: in the other order, the first failure would keep the
    // remaining tasks from running.
    allSucceeded = runner.run(task) && allSucceeded;
  }
  return allSucceeded ? vorn::kTasksComplete : vorn::kTasksFailed;
}

}  // namespace processor
