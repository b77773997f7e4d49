// Threads: start, exit codes from the procedure's result and from exitThread.
#include <gtest/gtest.h>

#include <atomic>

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

}  // namespace
