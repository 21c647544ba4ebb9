// The IO thread's timer queue asks the reactor for waits in whole
// milliseconds, rounded up, so that a timer due within the next millisecond
// is slept for rather than polled.
#include "core/monotonic_timer_heap.h"

#include <ace/Event_Handler.h>
#include <gtest/gtest.h>

namespace cm {
namespace {

TEST(MonotonicTimerHeap, WaitsRoundUpToWholeMilliseconds) {
  const struct {
    long sec, usec;
    long wantSec, wantUsec;
  } cases[] = {
      {0, 0, 0, 0},         {0, 1, 0, 1000},      {0, 700, 0, 1000}, {0, 1000, 0, 1000},
      {0, 19300, 0, 20000}, {0, 20000, 0, 20000}, {1, 999999, 2, 0}, {3, 500, 3, 1000},
  };
  for (const auto& c : cases) {
    const ACE_Time_Value got = roundUpToMillisecond(ACE_Time_Value(c.sec, c.usec));
    EXPECT_EQ(got, ACE_Time_Value(c.wantSec, c.wantUsec)) << c.sec << "s " << c.usec << "us";
  }
}

struct NoopHandler : ACE_Event_Handler {
  int handle_timeout(const ACE_Time_Value&, const void*) override { return 0; }
};

TEST(MonotonicTimerHeap, ATimerDueWithinAMillisecondIsNeverAZeroWait) {
  MonotonicTimerHeap heap;
  NoopHandler handler;
  // Due 300 us from now: ACE's own answer would be a wait below 1 ms, which
  // the epoll reactor cuts to 0.
  const ACE_Time_Value due = heap.gettimeofday() + ACE_Time_Value(0, 300);
  ASSERT_NE(heap.schedule(&handler, nullptr, due), -1);
  ACE_Time_Value max(0, 20000);
  ACE_Time_Value* wait = heap.calculate_timeout(&max);
  ASSERT_NE(wait, nullptr);
  EXPECT_GE(wait->msec(), 1);
  EXPECT_LE(*wait, ACE_Time_Value(0, 1000));
  EXPECT_EQ(max, ACE_Time_Value(0, 20000)) << "the caller's maximum is left as it was";
  // With no timer sooner, the maximum itself comes back (already whole).
  heap.cancel(&handler);
  wait = heap.calculate_timeout(&max);
  ASSERT_NE(wait, nullptr);
  EXPECT_EQ(*wait, ACE_Time_Value(0, 20000));
}

}  // namespace
}  // namespace cm
