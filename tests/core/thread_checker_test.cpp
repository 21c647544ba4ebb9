// The thread checker and the liveness flag: binding on first use, handing
// an object over with detach(), and the debug-build abort of a call off the
// owning thread.
#include "core/thread_checker.h"

#include <gtest/gtest.h>

#include <memory>
#include <thread>

#include "core/liveness_flag.h"

namespace {

bool checkOn(const cm::ThreadChecker& checker) {
  bool result = false;
  std::thread t([&] { result = checker.isCurrent(); });
  t.join();
  return result;
}

TEST(ThreadChecker, BindsToTheFirstThreadThatChecks) {
  cm::ThreadChecker checker;
  EXPECT_TRUE(checker.isCurrent());  // this thread now owns it
  EXPECT_TRUE(checker.isCurrent());
  EXPECT_FALSE(checkOn(checker));
}

TEST(ThreadChecker, FirstCheckOnAnotherThreadBindsThatThread) {
  cm::ThreadChecker checker;
  EXPECT_TRUE(checkOn(checker));
  EXPECT_FALSE(checker.isCurrent());
}

TEST(ThreadChecker, DetachLetsTheNextThreadTakeOver) {
  cm::ThreadChecker checker;
  ASSERT_TRUE(checker.isCurrent());
  checker.detach();
  EXPECT_TRUE(checkOn(checker));  // a server's next IO thread, say
  EXPECT_FALSE(checker.isCurrent());
  checker.bindTo(std::this_thread::get_id());
  EXPECT_TRUE(checker.isCurrent());
  EXPECT_FALSE(checkOn(checker));
}

struct Owned {
  void entry() { CM_DCHECK_RUN_ON(&thread); }
  cm::ThreadChecker thread;
};

TEST(ThreadCheckerDeathTest, CallOffTheOwningThreadAbortsInDebugBuilds) {
  if (!CM_DCHECK_IS_ON) GTEST_SKIP() << "checks are compiled out of this build";
  ::testing::FLAGS_gtest_death_test_style = "threadsafe";
  Owned owned;
  owned.entry();  // binds this thread
  EXPECT_DEATH(
      {
        std::thread t([&] { owned.entry(); });
        t.join();
      },
      "called off its owning thread");
}

TEST(LivenessFlag, TokenTurnsFalseWhenTheOwnerGoes) {
  std::shared_ptr<const bool> token;
  {
    cm::LivenessFlag alive;
    token = alive.token();
    EXPECT_TRUE(*token);
    EXPECT_TRUE(*alive.token());
  }
  ASSERT_NE(nullptr, token);
  EXPECT_FALSE(*token);
}

}  // namespace
