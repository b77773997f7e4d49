// The five exports of the task processor module. No exception leaves them: anything thrown
// inside is reported on standard error and turned into the failure result.
#include <cstdio>
#include <exception>
#include <new>
#include <string>

#include "HostInterface.h"
#include "TaskProcessor.h"

namespace {

void reportException(const char* entryPoint, const char* what) {
  std::fprintf(stderr, "%s: %s\n", entryPoint, what);
  std::fflush(stderr);
}

// The user is told what happened in the system's own words; the text of a library's exception
// (a stream buffer's, an allocator's) says nothing to someone building a dictionary.
template <typename Body>
int32_t guarded(const char* entryPoint, int32_t failure, Body body) noexcept {
  try {
    return body();
  } catch (const std::bad_alloc&) {
    reportException(entryPoint, "not enough memory");
  } catch (...) {
    reportException(entryPoint, "unexpected internal error");
  }
  return failure;
}

}  // namespace

VORN_EXPORT int32_t loadXML(const char* scriptFile) {
  return guarded("loadXML", 0, [&] {
    if (!scriptFile || !*scriptFile) {
      std::fputs("loadXML: no script file given\n", stderr);
      return 0;
    }
    return processor::TaskProcessor::instance().loadScript(scriptFile) ? 1 : 0;
  });
}

VORN_EXPORT int32_t processTask(const char* taskName) {
  return guarded("processTask", vorn::kTasksFailed, [&] {
    return processor::TaskProcessor::instance().runTask(taskName ? taskName : "", false);
  });
}

VORN_EXPORT int32_t processTaskDebug(const char* taskName) {
  return guarded("processTaskDebug", vorn::kTasksFailed, [&] {
    return processor::TaskProcessor::instance().runTask(taskName ? taskName : "", true);
  });
}

VORN_EXPORT int32_t processAllTasks() {
  return guarded("processAllTasks", vorn::kTasksFailed,
                 [] { return processor::TaskProcessor::instance().runAllTasks(false); });
}

VORN_EXPORT int32_t processAllTasksDebug() {
  return guarded("processAllTasksDebug", vorn::kTasksFailed,
                 [] { return processor::TaskProcessor::instance().runAllTasks(true); });
}
