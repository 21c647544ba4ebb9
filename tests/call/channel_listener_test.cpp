#include "call/channel_listener.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "call_fakes.h"
#include "core/event.h"
#include "core/io_thread.h"
#include "media/h264_rtp_stream.h"
#include "platform/tick_clock.h"
#include "support/session_fixture.h"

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
  std::unique_ptr<cm::ChannelListener> listener;
  cm::ChannelListenerEnv env;
  env.ticks = &ticks;
  if (c.pellor) {
    listener = std::make_unique<cm::ChannelListener>(std::make_shared<FakeCall>(&log, 1, 1), env);
  } else {
    listener = std::make_unique<cm::ChannelListener>(std::make_shared<FakePravik2Call>(&log), env);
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
// manager to end it reaches no call, and nothing else is reached for.
TEST(ChannelListenerEnvTest, FailedChannelWithoutManagerReachesNothing) {
  platform::ManualTickSource ticks(50000);
  EventLog log;
  cm::ChannelListenerEnv env;
  env.ticks = &ticks;
  auto call = std::make_shared<FakePravik2Call>(&log);
  call->setChannelId(3);
  cm::ChannelListener listener(call, env);
  listener.onMediaSessionStatusNOK();
  EXPECT_TRUE(log.empty());
  // The given tick source paces the requests.
  listener.requestKeyFrame();
  EXPECT_TRUE(log.empty());
  ticks.advance(3000);
  listener.requestKeyFrame();
  EXPECT_EQ(log.size(), 1u);
}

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
  std::unique_ptr<cm::ChannelListener> listener;
  if (c.end == DeferCase::kEndsBecauseTheSendFails) call->onUpdate = [&] { listener.reset(); };
  size_t sentOnReturn = 99;
  auto run = [&](std::function<void()> fn) { testing_support::runOnThread(thread, std::move(fn)); };
  run([&] {
    listener = std::make_unique<cm::ChannelListener>(call, env);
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

// A video stream whose owner hands its key-frame requests to a real channel
// listener, on one manual clock.
class ListenedOwner : public cm::IStreamOwner {
 public:
  ListenedOwner(cm::MediaSessionListener* listener, platform::TickSource* clock)
      : listener_(listener), clock_(clock) {}
  int sessionId() const override { return 5; }
  cm::MediaSessionListener* listener() const override { return listener_; }
  platform::TickSource* ticks() const override { return clock_; }

 private:
  cm::MediaSessionListener* listener_;
  platform::TickSource* clock_;
};

std::vector<uint8_t> videoPacket(uint16_t seq, uint32_t ts, std::vector<uint8_t> payload) {
  std::vector<uint8_t> p = {0x80, 0x80 | 96, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  // Sequence number and timestamp in host order, as the stream takes them.
  std::memcpy(p.data() + 2, &seq, 2);
  std::memcpy(p.data() + 4, &ts, 4);
  p.insert(p.end(), payload.begin(), payload.end());
  return p;
}

struct LossCase {
  const char* name;
  // One cycle of packets: 'u' a slice, 'l' a slice whose next packet is lost,
  // 'm' a packet the depacketiser refuses, 'k' a key frame.
  const char* cycle;
  bool deliverAfterLoss;
};

void PrintTo(const LossCase& c, std::ostream* os) { *os << c.name; }

class KeyFrameRequestsUnderLoss : public ::testing::TestWithParam<LossCase> {};

// However the loss comes (every packet, in bursts, with key frames that end
// each wait), the stream may ask at every unit; the sender gets one request
// in three seconds at most.
TEST_P(KeyFrameRequestsUnderLoss, ReachTheSenderAtMostOnceInThreeSeconds) {
  const LossCase& c = GetParam();
  platform::ManualTickSource ticks(20000);
  cm::ChannelListenerEnv env;
  env.ticks = &ticks;
  EventLog log;
  cm::ChannelListener listener(std::make_shared<FakePravik2Call>(&log), env);
  ListenedOwner owner(&listener, &ticks);
  cm::H264RtpStream stream(&owner, nullptr);
  ASSERT_EQ(0, stream.setupDepacketizer());
  if (c.deliverAfterLoss) stream.setVideoAfterLoss(cm::VideoAfterLoss::kDeliver);
  const std::vector<uint8_t> key = {0x78, 0x00, 0x02, 0x67, 0x42, 0x00, 0x02,
                                    0x68, 0xCE, 0x00, 0x02, 0x65, 0x88};
  const std::vector<uint8_t> slice = {0x41, 0x9A};
  uint16_t seq = 1;
  uint32_t ts = 0;
  std::vector<uint8_t> first = videoPacket(seq++, ts, key);
  stream.dispatchDecData(first.data(), static_cast<int>(first.size()));
  const std::string cycle = c.cycle;
  std::vector<uint32_t> sentAt;
  for (int i = 0; i < 10000; ++i) {  // 10 s, a packet every millisecond
    ticks.advance(1);
    ts += 90;
    const char kind = cycle[static_cast<size_t>(i) % cycle.size()];
    std::vector<uint8_t> p = videoPacket(seq++, ts, kind == 'k' ? key : slice);
    const int length = kind == 'm' ? 12 : static_cast<int>(p.size());
    stream.dispatchDecData(p.data(), length);
    if (kind == 'l') ++seq;
    if (log.size() > sentAt.size()) sentAt.push_back(ticks.nowMs());
  }
  // The first request three seconds after the listener was made, then no
  // closer than three seconds apart: three in ten seconds at most.
  ASSERT_GE(sentAt.size(), 1u);
  EXPECT_LE(sentAt.size(), 3u);
  for (size_t i = 1; i < sentAt.size(); ++i) EXPECT_GE(sentAt[i] - sentAt[i - 1], 3000u);
  for (const auto& line : log) EXPECT_EQ(line, "update 2 0");
}

INSTANTIATE_TEST_SUITE_P(
    Patterns, KeyFrameRequestsUnderLoss,
    ::testing::Values(LossCase{"EveryPacketFollowedByALoss", "l", false},
                      LossCase{"EveryOtherPacketRefused", "um", false},
                      LossCase{"LossThenAKeyFrameEachTime", "luk", false},
                      LossCase{"LossBurstsDeliveringDamaged", "llllluuuuuuuuuuuuuuu", true},
                      LossCase{"RefusedThenKeyFrameDelivering", "mkuuu", true}),
    [](const ::testing::TestParamInfo<LossCase>& i) { return std::string(i.param.name); });

}  // namespace
}  // namespace call_test
