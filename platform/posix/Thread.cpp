// Threads on POSIX: pthreads, with a best-effort priority raise of one nice level.
#include "Platform.h"

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <set>

namespace platform {

struct Thread {
  pthread_t id{};
  ThreadProcedure procedure = nullptr;
  void* argument = nullptr;
  uint32_t exitCode = 0;
};

namespace {

// Every Thread not yet joined. A program may start a thread and never join it (the console
// program ends the process while its task thread runs); the set keeps such records reachable
// for the whole life of the process. Allocated once, never freed.
struct ThreadTable {
  std::mutex lock;
  std::set<Thread*> live;
};
ThreadTable& threadTable() {
  static ThreadTable* table = new ThreadTable;
  return *table;
}

thread_local Thread* currentThread = nullptr;

// Raises the calling thread one nice level above its present one (a lower nice value is a
// higher priority). Without the privilege the system refuses; that is ignored.
void raisePriorityOneLevel() {
  pid_t tid = static_cast<pid_t>(syscall(SYS_gettid));
  errno = 0;
  int nice = getpriority(PRIO_PROCESS, static_cast<id_t>(tid));
  if (nice == -1 && errno != 0) return;
  (void)setpriority(PRIO_PROCESS, static_cast<id_t>(tid), nice - 1);
}

void* threadStart(void* raw) {
  Thread* thread = static_cast<Thread*>(raw);
  currentThread = thread;
  raisePriorityOneLevel();
  thread->exitCode = thread->procedure(thread->argument);
  return nullptr;
}

}  // namespace

Thread* startThread(ThreadProcedure procedure, void* argument) {
  if (!procedure) return nullptr;
  Thread* thread = new Thread;
  thread->procedure = procedure;
  thread->argument = argument;
  ThreadTable& table = threadTable();
  std::lock_guard<std::mutex> guard(table.lock);
  if (pthread_create(&thread->id, nullptr, threadStart, thread) != 0) {
    delete thread;
    return nullptr;
  }
  table.live.insert(thread);
  return thread;
}

void exitThread(uint32_t exitCode) {
  if (currentThread) currentThread->exitCode = exitCode;
  pthread_exit(nullptr);
}

bool joinThread(Thread* thread, uint32_t* exitCode) {
  if (!thread) return false;
  ThreadTable& table = threadTable();
  {
    std::lock_guard<std::mutex> guard(table.lock);
    if (table.live.find(thread) == table.live.end()) return false;
  }
  if (pthread_join(thread->id, nullptr) != 0) return false;
  if (exitCode) *exitCode = thread->exitCode;
  {
    std::lock_guard<std::mutex> guard(table.lock);
    table.live.erase(thread);
  }
  delete thread;
  return true;
}

unsigned usableProcessors() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    const int count = CPU_COUNT(&set);
    if (count > 0) return static_cast<unsigned>(count);
  }
  const long online = sysconf(_SC_NPROCESSORS_ONLN);
  return online > 0 ? static_cast<unsigned>(online) : 1;
}

}  // namespace platform
