// The task processor's state behind its exports: the loaded script and the task entry points.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "Script.h"

namespace processor {

// Holds the script loaded last and runs its tasks. loadXML replaces the script only when the
// new one passed every check; a failed load keeps the previous one.
class TaskProcessor {
 public:
  static TaskProcessor& instance();

  // True when the script was loaded; problems are printed on standard error, one a line.
  bool loadScript(const std::string& scriptFile);
  // 2003 for an unknown task, 2100 when it succeeded, 2101 when it failed.
  int32_t runTask(const std::string& name, bool debug);
  // Every task in script order; 2101 when any failed (or no script is loaded), else 2100.
  int32_t runAllTasks(bool debug);

 private:
  std::shared_ptr<const Script> script() const;

  mutable std::mutex mutex_;
  std::shared_ptr<const Script> script_;
};

}  // namespace processor
