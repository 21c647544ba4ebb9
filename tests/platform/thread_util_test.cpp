#include "platform/thread_util.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cerrno>
#include <thread>

namespace {

// Each case runs on a thread of its own, so the test process keeps its
// scheduling as it was.
template <typename F>
void onOwnThread(F f) {
  std::thread t(f);
  t.join();
}

TEST(SchedulerSliceTest, RequestedSliceIsReadBackAndNiceKept) {
  onOwnThread([] {
    if (platform::currentSchedulerSliceUs() == 0) {
      GTEST_SKIP() << "the kernel reports no slice for time-sharing threads";
    }
    const id_t tid = platform::currentThreadId();
    // A nice value above the default (always allowed) must survive the request.
    ASSERT_EQ(setpriority(PRIO_PROCESS, tid, 7), 0);
    ASSERT_TRUE(platform::requestSchedulerSlice(300));
    EXPECT_EQ(platform::currentSchedulerSliceUs(), 300u);
    errno = 0;
    EXPECT_EQ(getpriority(PRIO_PROCESS, tid), 7);
    EXPECT_EQ(errno, 0);
    // A second request replaces the first.
    ASSERT_TRUE(platform::requestSchedulerSlice(1000));
    EXPECT_EQ(platform::currentSchedulerSliceUs(), 1000u);
  });
}

}  // namespace
