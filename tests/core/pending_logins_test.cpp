// The strangers of one control port: login deadline and the cap on how many
// are held, driven by a manual tick source and a timer scheduler the test
// fires by hand. Keys stand for sessions; a closer records its close and,
// like a session's close, takes its entry out again.
#include "core/pending_logins.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "core/library_settings.h"
#include "platform/tick_clock.h"
#include "support/manual_timers.h"
#include "support/trace_capture.h"

namespace cm {
namespace {

using testing_support::ManualTimers;
using testing_support::TraceCapture;

// The tests drive this by hand: connect() adds an entry, clock_.advance() moves time without
// firing anything, and timers_.fireDue() then runs what has come due. closed_ keeps the order in
// which closers ran, so the tests can check who was closed and in what sequence.
class PendingLoginsTest : public ::testing::Test {
 protected:
  // Timers and deadlines share one clock, so a single advance() moves both together.
  PendingLoginsTest() : timers_(&clock_) {
    pending_.setTickSource(&clock_);
    pending_.setTimerScheduler(&timers_);
  }

  // Adds connection `n` from 192.0.2.1:<n>.
  void connect(int n, const LoginLimits& limits = LoginLimits()) {
    pending_.add(
        key(n), peer(n),
        [this, n] {
          closed_.push_back(n);
          // This re-enters pending_ while it may still be closing entries, so a walk over the set
          // there has to survive entries vanishing under it.
          pending_.remove(key(n));  // what a closing session does
        },
        limits);
  }
  // Only the address identifies a connection, so n must stay below the 400 elements of keys_.
  const void* key(int n) { return &keys_[n]; }
  static std::string peer(int n) { return "192.0.2.1:" + std::to_string(n); }

  // The wrap comes 7296 ms after the start: a 10000 ms deadline set at tick 4294960000 falls on
  // tick 2704, numerically below the start, so a plain comparison of ticks would misjudge it.
  platform::ManualTickSource clock_{4294960000u};  // wraps during the tests
  ManualTimers timers_;
  PendingLogins pending_{"Pellor"};
  char keys_[400] = {};
  std::vector<int> closed_;
};

TEST_F(PendingLoginsTest, AConnectionWithoutLoginIsClosedAtItsDeadline) {
  connect(1);
  clock_.advance(4000);
  connect(2);
  pending_.remove(key(2));  // logged in
  connect(3);
  EXPECT_EQ(timers_.pending(), 1u) << "one timer serves the set";
  EXPECT_EQ(timers_.lastDelayMs(), 10000u);

  clock_.advance(5999);
  EXPECT_EQ(timers_.fireDue(), 0);
  EXPECT_TRUE(closed_.empty());
  clock_.advance(1);
  EXPECT_EQ(timers_.fireDue(), 1);
  EXPECT_EQ(closed_, std::vector<int>({1}));
  EXPECT_EQ(timers_.lastDelayMs(), 4000u) << "re-armed for the next deadline";

  clock_.advance(4000);
  EXPECT_EQ(timers_.fireDue(), 1);
  EXPECT_EQ(closed_, std::vector<int>({1, 3}));
  EXPECT_EQ(pending_.size(), 0u);
  EXPECT_FALSE(pending_.timerArmed());
  EXPECT_EQ(timers_.pending(), 0u);
  clock_.advance(20000);  // long past every deadline
  EXPECT_EQ(timers_.fireDue(), 0);
  EXPECT_EQ(closed_, std::vector<int>({1, 3})) << "the logged-in one stays";
}

TEST_F(PendingLoginsTest, TheOldestStrangerGivesWayToANewcomerBeyondTheCap) {
  for (int n = 0; n < 256; ++n) connect(n);
  EXPECT_TRUE(closed_.empty());
  EXPECT_EQ(pending_.size(), 256u);
  connect(256);
  EXPECT_EQ(closed_, std::vector<int>({0}));
  EXPECT_EQ(pending_.size(), 256u);
  // Those that logged in have left the set: newcomers displace strangers
  // only, oldest first.
  pending_.remove(key(1));
  pending_.remove(key(2));
  connect(257);
  connect(258);
  EXPECT_EQ(closed_, std::vector<int>({0}));
  connect(259);
  EXPECT_EQ(closed_, std::vector<int>({0, 3}));
  EXPECT_FALSE(pending_.contains(key(1)));
  EXPECT_TRUE(pending_.contains(key(259)));
}

// Under a flood, the connections that have sent nothing go first: a sender
// in the middle of its login is displaced only when every one held has
// sent bytes, and then the oldest of them.
TEST_F(PendingLoginsTest, SilentStrangersGiveWayBeforeOnesThatSentPartOfALogin) {
  LoginLimits cap;
  cap.maxPending = 4;
  connect(0, cap);
  connect(1, cap);
  pending_.noteBytes(key(1));  // a sender halfway through its login
  connect(2, cap);
  connect(3, cap);
  pending_.noteBytes(key(3));
  pending_.noteBytes(&closed_);  // unknown keys are ignored
  // The flood: each newcomer displaces the oldest silent one, never 1 or 3.
  for (int n = 4; n < 10; ++n) connect(n, cap);
  EXPECT_EQ(closed_, std::vector<int>({0, 2, 4, 5, 6, 7}));
  EXPECT_TRUE(pending_.contains(key(1)));
  EXPECT_TRUE(pending_.contains(key(3)));
  connect(10, cap);
  EXPECT_EQ(closed_.back(), 8);
  // Every one held has sent bytes: the oldest of them goes.
  pending_.noteBytes(key(9));
  pending_.noteBytes(key(10));
  connect(11, cap);
  EXPECT_EQ(closed_.back(), 1);
  EXPECT_TRUE(pending_.contains(key(3)));
  EXPECT_EQ(pending_.size(), 4u);
}

// Each close is traced as a WARNING naming the port's protocol, the peer
// and why; one case per reason, in one run.
TEST_F(PendingLoginsTest, EveryCloseIsTracedWithItsReason) {
  LoginLimits cap;
  cap.maxPending = 2;
  struct Case {
    const char* label;
    std::function<void()> step;
    int closes;  // the connection the step closes
    const char* line;
  } cases[] = {
      {"deadline",
       [&] {
         connect(1);
         clock_.advance(10000);
         timers_.fireDue();
       },
       1, "Pellor connection from 192.0.2.1:1 closed: no login within 10000 ms"},
      {"cap",
       [&] {
         connect(2, cap);
         connect(3, cap);
         connect(4, cap);
       },
       2,
       "Pellor connection from 192.0.2.1:2 closed: 2 connections without login, a newcomer from "
       "192.0.2.1:4"},
      {"cap, every one held has sent bytes",
       [&] {
         pending_.noteBytes(key(3));
         pending_.noteBytes(key(4));
         connect(5, cap);
       },
       3,
       "Pellor connection from 192.0.2.1:3 closed: 2 connections without login, a newcomer from "
       "192.0.2.1:5 (every one held has sent bytes)"},
  };
  for (const Case& c : cases) {
    TraceCapture trace;
    c.step();
    ASSERT_FALSE(closed_.empty()) << c.label;
    EXPECT_EQ(closed_.back(), c.closes) << c.label;
    EXPECT_TRUE(trace.waitFor(c.line)) << c.label;
  }
}

TEST_F(PendingLoginsTest, TheLimitsOfEachNewcomerApply) {
  LoginLimits tight;
  tight.maxPending = 2;
  tight.timeoutMs = 500;
  connect(1);  // the default 10 s
  connect(2, tight);
  EXPECT_EQ(timers_.lastDelayMs(), 500u) << "a shorter timeout arms the timer earlier";
  // The cap of 2 comes with the newcomer, yet the one it closes is connection 1, which was added
  // under the default of 256.
  connect(3, tight);
  EXPECT_EQ(closed_, std::vector<int>({1}));
  connect(4, tight);
  EXPECT_EQ(closed_, std::vector<int>({1, 2}));
  clock_.advance(500);
  // Connections 3 and 4 joined at the same tick with 500 ms each, so one expiry closes both.
  EXPECT_EQ(timers_.fireDue(), 1);
  EXPECT_EQ(closed_, std::vector<int>({1, 2, 3, 4}));
  // A cap of one still admits the newcomer.
  tight.maxPending = 1;
  connect(5, tight);
  connect(6, tight);
  EXPECT_EQ(closed_.back(), 5);
  EXPECT_TRUE(pending_.contains(key(6)));
}

TEST_F(PendingLoginsTest, SettingsCarryBothFiguresWithinTheirRanges) {
  LibrarySettings settings;
  EXPECT_EQ(settings.loginLimits().timeoutMs, 10000u);
  EXPECT_EQ(settings.loginLimits().maxPending, 256u);
  struct Case {
    const char* name;
    const char* value;
    int rc;
  };
  // The accepted values come first and differ from the defaults, so the checks after the loop can
  // tell a refusal that keeps 2500 and 3 from one that stores something or falls back to a
  // default.
  const Case cases[] = {
      {"login_timeout_ms", "2500", 0},  {"max_pending_logins", "3", 0},
      {"login_timeout_ms", "99", -1},   {"login_timeout_ms", "3600001", -1},
      {"login_timeout_ms", "10s", -1},  {"login_timeout_ms", "", -1},
      {"max_pending_logins", "0", -1},  {"max_pending_logins", "65537", -1},
      {"max_pending_logins", "-1", -1},
  };
  for (const Case& c : cases)
    EXPECT_EQ(settings.setOption(c.name, c.value), c.rc) << c.name << "=" << c.value;
  EXPECT_EQ(settings.loginLimits().timeoutMs, 2500u) << "refused values change nothing";
  EXPECT_EQ(settings.loginLimits().maxPending, 3u);
  settings.reset();
  EXPECT_EQ(settings.loginLimits().maxPending, 256u);
}

TEST_F(PendingLoginsTest, ATimerMovesWithItsSchedulerAndClearForgetsEverything) {
  connect(1);
  ManualTimers other(&clock_);
  pending_.setTimerScheduler(&other);
  EXPECT_EQ(timers_.pending(), 0u);
  EXPECT_EQ(other.pending(), 1u);
  pending_.clear();
  EXPECT_EQ(other.pending(), 0u);
  EXPECT_EQ(pending_.size(), 0u);
  // Twice the default timeout, so a timer or entry that outlived clear() would show here.
  clock_.advance(20000);
  EXPECT_EQ(other.fireDue(), 0);
  EXPECT_TRUE(closed_.empty()) << "clear closes nothing";
}

}  // namespace
}  // namespace cm
