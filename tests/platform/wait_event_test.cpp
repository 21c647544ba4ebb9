/*
 * Checks that an event starts unset, that a signal satisfies a single wait and then clears, and
 * that zero, timed and unlimited waits respect this. Upper time limits are wide to leave room for
 * slow scheduling.
 */
#include "platform/wait_event.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace platform {
namespace {

using Clock = std::chrono::steady_clock;

long long elapsedMs(Clock::time_point since) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since).count();
}

TEST(WaitEventTest, UnsetEventTimesOutAfterTheWait) {
  WaitEvent event;
  const auto start = Clock::now();
  EXPECT_EQ(WaitEvent::kTimeout, event.wait(50));
  const long long ms = elapsedMs(start);
  EXPECT_GE(ms, 50);
  EXPECT_LT(ms, 1000);
}

TEST(WaitEventTest, ZeroWaitPollsWithoutBlocking) {
  WaitEvent event;
  EXPECT_EQ(WaitEvent::kTimeout, event.wait(0));
  ASSERT_TRUE(event.set());
  EXPECT_EQ(WaitEvent::kSignaled, event.wait(0));
  // The poll before this one consumed the signal.
  EXPECT_EQ(WaitEvent::kTimeout, event.wait(0));
}

TEST(WaitEventTest, SetReleasesOneWaitThenResetsItself) {
  WaitEvent event;
  ASSERT_TRUE(event.set());
  ASSERT_TRUE(event.set());  // signals do not accumulate
  const auto start = Clock::now();
  EXPECT_EQ(WaitEvent::kSignaled, event.wait(1000));
  EXPECT_LT(elapsedMs(start), 500);
  // Two sets were made and one wait used them up; a counting event would still be signaled here.
  EXPECT_EQ(WaitEvent::kTimeout, event.wait(50));
}

TEST(WaitEventTest, ResetDropsAPendingSignal) {
  WaitEvent event;
  ASSERT_TRUE(event.set());
  ASSERT_TRUE(event.reset());
  EXPECT_EQ(WaitEvent::kTimeout, event.wait(20));
}

TEST(WaitEventTest, SetFromAnotherThreadWakesAnUnlimitedWait) {
  WaitEvent event;
  WaitEvent waiting;
  int result = 0;
  std::thread waiter([&] {
    waiting.set();
    result = event.wait(WaitEvent::kInfinite);
  });
  // Shows that the waiter is running, though perhaps not yet inside its wait. Either order works,
  // because a signal set early stays pending until a wait takes it.
  ASSERT_EQ(WaitEvent::kSignaled, waiting.wait(5000));
  ASSERT_TRUE(event.set());
  waiter.join();
  EXPECT_EQ(WaitEvent::kSignaled, result);
}

}  // namespace
}  // namespace platform
