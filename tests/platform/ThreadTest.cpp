// Threads: start, exit codes from the procedure's result and from exitThread.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include <sched.h>
#include <unistd.h>

#include "Platform.h"

namespace {

uint32_t returnArgument(void* argument) { return *static_cast<uint32_t*>(argument); }

uint32_t exitEarly(void* argument) {
  static_cast<std::atomic<int>*>(argument)->store(1);
  platform::exitThread(2101);
}

TEST(Thread, GivesTheProceduresResultAsExitCode) {
  uint32_t value = 2003;
  platform::Thread* thread = platform::startThread(returnArgument, &value);
  ASSERT_NE(thread, nullptr);
  uint32_t exitCode = 0;
  ASSERT_TRUE(platform::joinThread(thread, &exitCode));
  EXPECT_EQ(exitCode, 2003u);
}

TEST(Thread, ExitThreadEndsTheThreadWithItsCode) {
  std::atomic<int> reached{0};
  platform::Thread* thread = platform::startThread(exitEarly, &reached);
  ASSERT_NE(thread, nullptr);
  uint32_t exitCode = 0;
  ASSERT_TRUE(platform::joinThread(thread, &exitCode));
  EXPECT_EQ(exitCode, 2101u);
  EXPECT_EQ(reached.load(), 1);
}

TEST(Thread, NullProcedureOrThreadIsRefused) {
  EXPECT_EQ(platform::startThread(nullptr, nullptr), nullptr);
  uint32_t exitCode = 5;
  EXPECT_FALSE(platform::joinThread(nullptr, &exitCode));
  EXPECT_EQ(exitCode, 5u);
}

// The processors a thread may use follow its affinity: a thread kept to one processor (as
// under `taskset -c 0`) splits its work over one, whatever the machine has.
TEST(Thread, UsableProcessorsFollowTheAffinity) {
  const long online = sysconf(_SC_NPROCESSORS_ONLN);
  const unsigned everywhere = platform::usableProcessors();
  EXPECT_GE(everywhere, 1u);
  EXPECT_LE(static_cast<long>(everywhere), online);
  unsigned restricted = 0;
  bool pinned = false;
  std::thread probe([&] {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0) return;
    int first = 0;
    while (first < CPU_SETSIZE && !CPU_ISSET(first, &set)) ++first;
    CPU_ZERO(&set);
    CPU_SET(first, &set);
    pinned = sched_setaffinity(0, sizeof set, &set) == 0;
    restricted = platform::usableProcessors();
  });
  probe.join();
  ASSERT_TRUE(pinned);
  EXPECT_EQ(restricted, 1u);
  EXPECT_EQ(platform::usableProcessors(), everywhere);
}

}  // namespace
