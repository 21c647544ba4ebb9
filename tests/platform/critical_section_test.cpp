#include "platform/critical_section.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "platform/wait_event.h"

namespace platform {
namespace {

TEST(CriticalSectionLockTest, OwnerMayEnterAgainAndOthersWaitForTheLastLeave) {
  CriticalSectionLock lock;
  lock.enter();
  lock.enter();  // recursive: must not deadlock
  lock.leave();

  WaitEvent entered;
  std::thread other([&] {
    CriticalSectionGuard guard(lock);
    entered.set();
  });
  // Still held once by this thread: the other thread must not get in.
  EXPECT_EQ(WaitEvent::kTimeout, entered.wait(30));
  lock.leave();
  EXPECT_EQ(WaitEvent::kSignaled, entered.wait(5000));
  other.join();
}

TEST(CriticalSectionLockTest, GuardKeepsConcurrentUpdatesExact) {
  CriticalSectionLock lock;
  long counter = 0;  // plain on purpose: only the lock protects it
  constexpr int kThreads = 4;
  constexpr int kRounds = 20000;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kRounds; ++i) {
        CriticalSectionGuard guard(lock);
        CriticalSectionGuard nested(lock);
        ++counter;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(static_cast<long>(kThreads) * kRounds, counter);
}

}  // namespace
}  // namespace platform
