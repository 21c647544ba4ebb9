#include "call/pellor_ctrl_session.h"

#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <memory>
#include <ostream>

#include "call_fakes.h"
#include "core/event.h"
#include "core/io_thread.h"
#include "platform/tick_clock.h"
#include "support/trace_capture.h"

namespace call_test {
namespace {

struct Step {
  uint32_t atMs;  // time since the listener was made
  bool sent;      // whether this request reaches the sender
};

struct RateCase {
  const char* name;
  bool pellor;
  uint32_t startMs;
  std::vector<Step> steps;
};

void PrintTo(const RateCase& c, std::ostream* os) { *os << c.name; }

class KeyFrameRateLimit : public ::testing::TestWithParam<RateCase> {};

TEST_P(KeyFrameRateLimit, SendsAtMostOncePerThreeSeconds) {
  const RateCase& c = GetParam();
  platform::ManualTickSource ticks(c.startMs);
  EventLog log;
  std::unique_ptr<cm::PellorCtrlSession> listener;
  cm::ChannelListenerEnv env;
  env.ticks = &ticks;
  if (c.pellor) {
    listener = std::make_unique<cm::PellorCtrlSession>(std::make_shared<FakeCall>(&log, 1, 1), env);
  } else {
    listener =
        std::make_unique<cm::PellorCtrlSession>(std::make_shared<FakePravik2Call>(&log), env);
  }
  const std::string request = c.pellor ? "iframe" : "update 2 0";
  size_t sent = 0;
  for (const Step& s : c.steps) {
    ticks.set(c.startMs + s.atMs);
    listener->requestKeyFrame();
    if (s.sent) ++sent;
    ASSERT_EQ(log.size(), sent) << "at " << s.atMs << " ms";
    for (const auto& line : log) EXPECT_EQ(line, request);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Calls, KeyFrameRateLimit,
    ::testing::Values(
        RateCase{"PellorFirstAtOnce",
                 true,
                 1000,
                 {{0, true}, {1000, false}, {2999, false}, {3000, true}, {5999, false}}},
        RateCase{"Pravik2OnlyAfterThreeSeconds",
                 false,
                 1000,
                 {{0, false}, {2999, false}, {3000, true}, {4000, false}, {6000, true}}},
        // The tick count wraps at 2^32 ms; the limit must keep working.
        RateCase{"AcrossTickWrap",
                 false,
                 0xFFFFF000u,
                 {{1000, false}, {3000, true}, {5000, false}, {6100, true}}},
        // Early in the tick count the Pellor back-dating must not block.
        RateCase{"PellorNearTickZero", true, 10, {{0, true}, {100, false}}}),
    [](const ::testing::TestParamInfo<RateCase>& i) { return std::string(i.param.name); });

// The listener reads only what it is given: a failed channel without a call
// manager to end it is traced, and nothing else is reached for.
TEST(PellorCtrlSessionEnv, FailedChannelWithoutManagerIsOnlyTraced) {
  platform::ManualTickSource ticks(50000);
  EventLog log;
  cm::ChannelListenerEnv env;
  env.ticks = &ticks;
  auto call = std::make_shared<FakePravik2Call>(&log);
  call->channelId = 3;
  cm::PellorCtrlSession listener(call, env);
  testing_support::TraceCapture trace;
  listener.onMediaSessionStatusNOK();
  EXPECT_TRUE(trace.waitFor("PellorCtrlSession no call manager to end channel:3"));
  EXPECT_TRUE(log.empty());
  // The given tick source paces the requests.
  listener.requestKeyFrame();
  EXPECT_TRUE(log.empty());
  ticks.advance(3000);
  listener.requestKeyFrame();
  EXPECT_EQ(log.size(), 1u);
}

class FunctionEvent : public cm::IEvent {
 public:
  explicit FunctionEvent(std::function<void()> fn) : fn_(std::move(fn)) {}
  int execute() override {
    fn_();
    return 0;
  }

 private:
  std::function<void()> fn_;
};

struct DeferCase {
  const char* name;
  // What happens to the channel (and so to its listener) right after the
  // media path asked for a key frame.
  enum End { kStays, kEndsBeforeTheSend, kEndsBecauseTheSendFails } end;
  size_t sent;  // requests the sender gets in the end
};

void PrintTo(const DeferCase& c, std::ostream* os) { *os << c.name; }

class KeyFrameRequestOnIoThread : public ::testing::TestWithParam<DeferCase> {};

// The request is asked for deep inside a stream's packet handling; its send
// can fail and close the session, which destroys the channel with the stream
// and the listener. On the IO thread the send therefore waits until the
// media path has returned, and a channel that ended meanwhile sends nothing.
TEST_P(KeyFrameRequestOnIoThread, IsSentOnlyAfterTheMediaPathReturned) {
  const DeferCase& c = GetParam();
  cm::IOThread thread;
  ASSERT_EQ(thread.start(true), 0);

  platform::ManualTickSource ticks(1000);
  cm::ChannelListenerEnv env;
  env.ticks = &ticks;
  env.ioThread = &thread;
  EventLog log;
  auto call = std::make_shared<FakePravik2Call>(&log);
  std::unique_ptr<cm::PellorCtrlSession> listener;
  if (c.end == DeferCase::kEndsBecauseTheSendFails) call->onUpdate = [&] { listener.reset(); };
  size_t sentOnReturn = 99;
  auto run = [&](std::function<void()> fn) {
    std::promise<void> done;
    ASSERT_EQ(thread.postEvent(new FunctionEvent([&] {
      fn();
      done.set_value();
    })),
              0);
    done.get_future().wait();
  };
  run([&] {
    listener = std::make_unique<cm::PellorCtrlSession>(call, env);
    ticks.advance(3000);
    listener->requestKeyFrame();
    sentOnReturn = log.size();
    if (c.end == DeferCase::kEndsBeforeTheSend) listener.reset();
  });
  run([] {});  // the posted request has run by now
  EXPECT_EQ(sentOnReturn, 0u);
  EXPECT_EQ(log.size(), c.sent);
  for (const auto& line : log) EXPECT_EQ(line, "update 2 0");
  run([&] { listener.reset(); });

  thread.stop();
  thread.join();
}

INSTANTIATE_TEST_SUITE_P(
    Calls, KeyFrameRequestOnIoThread,
    ::testing::Values(DeferCase{"ChannelStays", DeferCase::kStays, 1},
                      DeferCase{"ChannelEndsBeforeTheSend", DeferCase::kEndsBeforeTheSend, 0},
                      DeferCase{"SendFailureEndsTheChannel", DeferCase::kEndsBecauseTheSendFails,
                                1}),
    [](const ::testing::TestParamInfo<DeferCase>& i) { return std::string(i.param.name); });

}  // namespace
}  // namespace call_test
