// Named mutexes and manual-reset events: identity by name across modules, the event's
// set/reset/wait rules across threads, and the stop flag of the helper waits.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "Platform.h"

namespace {

void anchor() {}

// Waits until `flag` reaches `value`; the waits below are for ordering, not for timing.
void spinUntil(const std::atomic<int>& flag, int value) {
  while (flag.load() < value) std::this_thread::yield();
}

struct Waiter {
  platform::Handle event;
  std::atomic<int> passed{0};
};

uint32_t waitOnce(void* raw) {
  auto* waiter = static_cast<Waiter*>(raw);
  platform::waitEvent(waiter->event);
  waiter->passed.fetch_add(1);
  return 0;
}

uint32_t takeOneSignal(void* raw) {
  auto* waiter = static_cast<Waiter*>(raw);
  platform::waitAndResetEvent(waiter->event);
  waiter->passed.fetch_add(1);
  return 0;
}

// Takes `steps` signals one by one, as a debug task entry point waits before each step.
struct Stepper {
  platform::Handle event;
  int steps;
  std::atomic<int> done{0};
};

uint32_t runSteps(void* raw) {
  auto* stepper = static_cast<Stepper*>(raw);
  for (int i = 0; i < stepper->steps; ++i) {
    platform::waitAndResetEvent(stepper->event);
    stepper->done.fetch_add(1);
  }
  return 0;
}

void join(platform::Thread* thread) {
  ASSERT_NE(thread, nullptr);
  uint32_t code = 0;
  ASSERT_TRUE(platform::joinThread(thread, &code));
}

TEST(NamedObject, TheSameNameGivesTheSameObjectFromEveryModule) {
  platform::LibraryHandle probeA =
      platform::loadLibrary("PlatformProbeA.dll", reinterpret_cast<const void*>(&anchor));
  platform::LibraryHandle probeB =
      platform::loadLibrary("PlatformProbeB.dll", reinterpret_cast<const void*>(&anchor));
  ASSERT_NE(probeA, nullptr);
  ASSERT_NE(probeB, nullptr);
  using Create = void* (*)(const char*);
  auto eventA = reinterpret_cast<Create>(platform::findSymbol(probeA, "probeEvent"));
  auto eventB = reinterpret_cast<Create>(platform::findSymbol(probeB, "probeEvent"));
  auto mutexA = reinterpret_cast<Create>(platform::findSymbol(probeA, "probeMutex"));
  auto mutexB = reinterpret_cast<Create>(platform::findSymbol(probeB, "probeMutex"));
  ASSERT_TRUE(eventA && eventB && mutexA && mutexB);

  platform::Handle event = platform::createEvent("VORN.Test.Shared");
  EXPECT_EQ(platform::createEvent("VORN.Test.Shared"), event);
  EXPECT_EQ(eventA("VORN.Test.Shared"), event);
  EXPECT_EQ(eventB("VORN.Test.Shared"), event);
  EXPECT_NE(platform::createEvent("VORN.Test.Other"), event);
  EXPECT_NE(platform::createEvent("vorn.test.shared"), event);  // names are case-sensitive

  platform::Handle mutex = platform::createMutex("VORN.Test.Shared");
  EXPECT_NE(mutex, event);  // a mutex and an event never share an object
  EXPECT_EQ(mutexA("VORN.Test.Shared"), mutex);
  EXPECT_EQ(mutexB("VORN.Test.Shared"), mutex);

  // Closing drops the handle only: the next open meets the object with its state.
  platform::resetEvent(event);
  platform::closeHandle(event);
  platform::Handle again = platform::createEvent("VORN.Test.Shared");
  EXPECT_EQ(again, event);
  platform::waitEventReset(again, nullptr);  // returns at once: still non-signalled
  platform::freeLibrary(probeB);
  platform::freeLibrary(probeA);
}

TEST(NamedObject, NullNamesGiveDistinctObjects) {
  EXPECT_NE(platform::createEvent(nullptr), platform::createEvent(nullptr));
  EXPECT_NE(platform::createMutex(nullptr), platform::createMutex(nullptr));
}

TEST(Event, IsCreatedSignalledAndStaysSignalledForWaitEvent) {
  platform::Handle event = platform::createEvent("VORN.Test.InitiallySet");
  platform::waitEvent(event);  // would block for ever if the event started non-signalled
  platform::waitEvent(event);
  platform::waitAndResetEvent(event);  // takes the signal
  platform::waitEventReset(event, nullptr);
}

TEST(Event, SetReleasesAWaiterOnAnotherThread) {
  Waiter waiter;
  waiter.event = platform::createEvent("VORN.Test.SetRelease");
  platform::resetEvent(waiter.event);
  platform::Thread* thread = platform::startThread(waitOnce, &waiter);
  platform::waitForParkedWaiter(waiter.event, nullptr);
  EXPECT_EQ(waiter.passed.load(), 0);  // parked: a reset event holds it
  platform::setEvent(waiter.event);
  join(thread);
  EXPECT_EQ(waiter.passed.load(), 1);
  platform::waitEvent(waiter.event);  // manual reset: still signalled after the release
}

TEST(Event, OneSignalReleasesExactlyOneWaitAndReset) {
  Waiter waiter;
  waiter.event = platform::createEvent("VORN.Test.OneSignal");
  platform::resetEvent(waiter.event);
  platform::Thread* first = platform::startThread(takeOneSignal, &waiter);
  platform::Thread* second = platform::startThread(takeOneSignal, &waiter);
  platform::setEvent(waiter.event);
  platform::waitEventReset(waiter.event, nullptr);  // one of them has taken the signal
  spinUntil(waiter.passed, 1);
  // The other one is still parked: nothing has signalled the event again.
  platform::waitForParkedWaiter(waiter.event, nullptr);
  EXPECT_EQ(waiter.passed.load(), 1);
  platform::setEvent(waiter.event);
  join(first);
  join(second);
  EXPECT_EQ(waiter.passed.load(), 2);
}

TEST(Event, SignalsReleaseAStepperOneStepEach) {
  Stepper stepper;
  stepper.event = platform::createEvent("VORN.Test.Stepper");
  stepper.steps = 50;
  platform::resetEvent(stepper.event);
  platform::Thread* thread = platform::startThread(runSteps, &stepper);
  for (int step = 0; step < stepper.steps; ++step) {
    platform::waitForParkedWaiter(stepper.event, nullptr);
    EXPECT_EQ(stepper.done.load(), step);
    platform::setEvent(stepper.event);
    platform::waitEventReset(stepper.event, nullptr);
  }
  join(thread);
  EXPECT_EQ(stepper.done.load(), stepper.steps);
}

struct StopWait {
  platform::Handle event;
  std::atomic<bool> stop{false};
  std::atomic<int> entered{0};
  bool forParkedWaiter = false;
};

uint32_t waitUntilStopped(void* raw) {
  auto* wait = static_cast<StopWait*>(raw);
  wait->entered.store(1);
  if (wait->forParkedWaiter) platform::waitForParkedWaiter(wait->event, &wait->stop);
  else platform::waitEventReset(wait->event, &wait->stop);
  return 0;
}

// An event held signalled lets every wait through at once and is not reset any more: a
// stepper that runs on takes no round trip per step.
TEST(Event, HeldSignalledReleasesEveryWaitWithoutReset) {
  platform::Handle event = platform::createEvent(nullptr);
  platform::resetEvent(event);
  EXPECT_FALSE(platform::isEventHeld(event));
  std::thread stepper([event] {
    for (int step = 0; step < 1000; ++step) platform::waitAndResetEvent(event);
  });
  platform::holdEventSignalled(event);
  stepper.join();  // would block forever on the second step if the event were reset
  EXPECT_TRUE(platform::isEventHeld(event));
  platform::resetEvent(event);
  platform::waitEvent(event);  // still signalled
  EXPECT_FALSE(platform::isEventHeld(nullptr));
}

TEST(Event, HelperWaitsEndWhenTheStopFlagIsSet) {
  for (bool forParkedWaiter : {false, true}) {
    SCOPED_TRACE(forParkedWaiter ? "waitForParkedWaiter" : "waitEventReset");
    StopWait wait;
    wait.event = platform::createEvent(nullptr);
    platform::setEvent(wait.event);  // signalled and nobody parked: both waits would block
    wait.forParkedWaiter = forParkedWaiter;
    platform::Thread* thread = platform::startThread(waitUntilStopped, &wait);
    spinUntil(wait.entered, 1);
    wait.stop.store(true);
    platform::wakeWaiters(wait.event);
    join(thread);
  }
}

TEST(Event, AStopFlagAlreadySetReturnsAtOnce) {
  platform::Handle event = platform::createEvent(nullptr);
  std::atomic<bool> stop{true};
  platform::waitEventReset(event, &stop);
  platform::waitForParkedWaiter(event, &stop);
}

struct Counter {
  const char* mutexName;
  long value = 0;
};

uint32_t countUnderNamedMutex(void* raw) {
  auto* counter = static_cast<Counter*>(raw);
  platform::Handle mutex = platform::createMutex(counter->mutexName);
  for (int i = 0; i < 20000; ++i) {
    platform::lockMutex(mutex);
    long v = counter->value;
    counter->value = v + 1;
    platform::unlockMutex(mutex);
  }
  return 0;
}

TEST(Mutex, ExcludesThreadsThatOpenItByName) {
  Counter counter{"VORN.Test.Counter"};
  platform::Thread* threads[4];
  for (auto& thread : threads) thread = platform::startThread(countUnderNamedMutex, &counter);
  for (auto* thread : threads) join(thread);
  EXPECT_EQ(counter.value, 4 * 20000);
}

}  // namespace
