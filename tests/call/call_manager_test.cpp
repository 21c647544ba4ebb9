#include "call/call_manager.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>

#include "call/media_agent.h"
#include "call/media_config.h"
#include "call/media_negotiator.h"
#include "call_fakes.h"

namespace call_test {
namespace {

using cm::CallManager;
using cm::ChannelIdCounter;
using cm::MediaAgent;

// The last id before the wrap is 1000000: starting at 999999 the counter gives 999999, 1000000, 1,
// 2, so 0 is skipped. Setting next directly saves a million calls.
TEST(ChannelIdCounterTest, CountsFromOneAndWrapsAfterMax) {
  struct {
    uint32_t next;
    std::vector<uint32_t> ids;
  } cases[] = {
      {1, {1, 2, 3}},
      {999999, {999999, 1000000, 1, 2}},
      {1000001, {1, 2}},  // a counter past max starts over
  };
  for (const auto& c : cases) {
    ChannelIdCounter counter;
    counter.next = c.next;
    for (uint32_t want : c.ids) EXPECT_EQ(counter.allocate(), want) << "from " << c.next;
  }
}

class CallManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    cfg_ = cm::makeDefaultMediaConfig();
    context_.start(&cfg_);
    // Exact port numbers: what else binds ports on this machine must not matter.
    context_.negotiator()->setPortProbe([](uint16_t) { return true; });
    context_.negotiator()->setPortOrder(cm::MediaNegotiator::PortOrder::kSequential);
    cm::AgentEnv env;
    env.negotiatorHolder = &context_;
    agent_.setEnvironment(env);
    script_.log = &log_;
    agent_.setSessionFactory(fakeFactory(&script_));
  }

  std::shared_ptr<FakeCall> pellorCall(uint32_t seq = 1) {
    return std::make_shared<FakeCall>(&log_, 42, seq);
  }
  std::shared_ptr<FakePravik2Call> pravik2Call(int session = 7) {
    return std::make_shared<FakePravik2Call>(&log_, session);
  }

  cm::MediaConfig cfg_;
  EventLog log_;
  SessionScript script_;
  cm::NegotiatorHolder context_;
  MediaAgent agent_;
  ChannelIdCounter counter_;
  CallManager manager_{&agent_, &counter_};
};

TEST_F(CallManagerTest, BothProtocolsDrawFromTheOneCounter) {
  auto p = pellorCall();
  cm::MediaDesp offer = avOffer();
  cm::UeHostInfo host = hostInfo("phone", "127.0.0.1");
  manager_.onNewCall(p, &offer, &host);
  auto q = pravik2Call();
  manager_.onNewPravik2Call(q, pravik2Offer(0, 0, 0, 0, 1), &host);
  auto r = pellorCall(2);
  manager_.onNewCall(r, &offer, &host);
  EXPECT_EQ(p->channelId(), 1u);
  EXPECT_EQ(q->getChannelId(), 2);
  EXPECT_EQ(r->channelId(), 3u);
  EXPECT_EQ(manager_.pellorCallCount(), 2u);
  EXPECT_EQ(manager_.pravik2CallCount(), 1u);
}

TEST_F(CallManagerTest, PellorCallIsAnsweredAndStoredWithHostCopy) {
  auto call = pellorCall(9);
  cm::MediaDesp offer = avOffer();
  cm::UeHostInfo host = hostInfo("my-phone", "127.0.0.1");
  manager_.onNewCall(call, &offer, &host);
  EXPECT_EQ((EventLog{"session 1 setup", "accept"}), log_);
  EXPECT_EQ(call->answer().audioDesp.ipinfo.port, 25002);
  EXPECT_EQ(call->answer().videoDesp.ipinfo.port, 25004);
  ASSERT_NE(call->host(), nullptr);
  EXPECT_NE(call->host(), &host);
  EXPECT_STREQ(call->host()->hostName, "my-phone");
  EXPECT_EQ(manager_.pellorCallCount(), 1u);
  EXPECT_EQ(call->channelId(), 1u);
}

TEST_F(CallManagerTest, FailedPellorSetupRejectsWith14AndEndsWithAgentResult) {
  struct {
    const char* name;
    int existing;      // calls set up before
    int setupResult;   // what the fake session's set-up returns
    bool madeSession;  // false: the agent refused before making one
  } cases[] = {
      {"session limit", 4, 0, false},
      {"media set-up failure", 0, -6, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    cm::MediaDesp offer = avOffer();
    for (int i = 0; i < c.existing; ++i) manager_.onNewCall(pellorCall(100 + i), &offer, nullptr);
    log_.clear();
    script_.setupResult = c.setupResult;
    size_t stored = manager_.pellorCallCount();
    auto call = pellorCall(5);
    manager_.onNewCall(call, &offer, nullptr);
    const std::string session = "session " + std::to_string(call->channelId());
    const EventLog want = c.madeSession
                              ? EventLog{session + " setup", session + " delete", "reject -14"}
                              : EventLog{"reject -14"};
    EXPECT_EQ(log_, want);
    EXPECT_EQ(call->host(), nullptr);
    EXPECT_EQ(manager_.pellorCallCount(), stored);
    // The call's end left no session behind.
    EXPECT_EQ(agent_.sessionCount(), static_cast<size_t>(c.existing));
    manager_.endAllCalls();
    script_.setupResult = 0;
  }
}

TEST_F(CallManagerTest, Pravik2CallGetsPortsOrError) {
  cm::UeHostInfo host = hostInfo("laptop", "127.0.0.1");
  auto ok = pravik2Call(3);
  manager_.onNewPravik2Call(ok, pravik2Offer(5000, 1, 5002, 0, 2), &host);
  EXPECT_EQ(log_.back(), "setup_rsp ok 25002/25004");
  // The session set up on the receiver's ports (not the sender's 5000 and
  // 5002) with the sender's transports and player mode.
  EXPECT_EQ(script_.setup.video, (cm::MediumSetup{cm::MediaTransport::kTcp, 25002, 96}));
  EXPECT_EQ(script_.setup.audio, (cm::MediumSetup{cm::MediaTransport::kUdp, 25004, 37}));
  EXPECT_EQ(script_.setup.playerMode, std::optional<int32_t>(2));
  EXPECT_EQ(manager_.pravik2CallCount(), 1u);

  script_.setupResult = -1;
  auto bad = pravik2Call(4);
  manager_.onNewPravik2Call(bad, pravik2Offer(0, 0, 0, 0, 1), &host);
  EXPECT_EQ(log_.back(), "setup_rsp error -14");
  EXPECT_EQ(manager_.pravik2CallCount(), 1u);
  EXPECT_EQ(agent_.sessionCount(), 1u);
}

TEST_F(CallManagerTest, HangupSendsRequestBeforeMediaSessionCloses) {
  cm::MediaDesp offer = avOffer();
  auto p = pellorCall();
  manager_.onNewCall(p, &offer, nullptr);
  auto q = pravik2Call();
  manager_.onNewPravik2Call(q, pravik2Offer(0, 0, 0, 0, 1), nullptr);
  for (auto ch : {p->channelId(), static_cast<unsigned>(q->getChannelId())}) {
    log_.clear();
    manager_.hangupCall(ch);
    std::string id = std::to_string(ch);
    EXPECT_EQ((EventLog{"hangup", "session " + id + " close", "session " + id + " delete"}), log_);
  }
  EXPECT_EQ(manager_.pellorCallCount(), 0u);
  EXPECT_EQ(manager_.pravik2CallCount(), 0u);
  EXPECT_EQ(agent_.sessionCount(), 0u);

  log_.clear();
  manager_.hangupCall(77);  // no such channel: nothing is told
  EXPECT_TRUE(log_.empty());
}

TEST_F(CallManagerTest, EndNotificationsDestroyOnceAndRemoveFromBothMaps) {
  auto q = pravik2Call();
  manager_.onNewPravik2Call(q, pravik2Offer(0, 0, 0, 0, 1), nullptr);
  log_.clear();
  manager_.onPravik2CallEnd(q, 0);
  EXPECT_EQ(script_.destroyed, 1);
  EXPECT_EQ(manager_.pravik2CallCount(), 0u);
  // The session's own release afterwards finds nothing left.
  log_.clear();
  manager_.onPravik2CallEnd(q, -6);
  EXPECT_EQ(script_.destroyed, 1);
  EXPECT_TRUE(log_.empty());

  cm::MediaDesp offer = avOffer();
  auto p = pellorCall();
  manager_.onNewCall(p, &offer, nullptr);
  long reason = 0;
  manager_.onCallEnd(p, reason);
  manager_.onCallEnd(p, reason);
  EXPECT_EQ(script_.destroyed, 2);
  EXPECT_EQ(manager_.pellorCallCount(), 0u);
}

TEST_F(CallManagerTest, ConnectUpdateAndPravik2UpdateReachTheSession) {
  cm::MediaDesp offer = avOffer();
  auto p = pellorCall();
  manager_.onNewCall(p, &offer, nullptr);
  auto q = pravik2Call();
  manager_.onNewPravik2Call(q, pravik2Offer(0, 0, 0, 0, 1), nullptr);
  log_.clear();
  manager_.onConnectCall(p, &offer);
  cm::MediaDesp modify = avOffer();
  modify.videoDesp.width = -1;
  modify.videoDesp.height = -1;
  modify.videoDesp.streamDir = 0;
  manager_.onCallUpdate(p, &modify);
  manager_.onPravik2CallUpdate(q, 3, 9);
  EXPECT_EQ((EventLog{"session 1 open", "session 1 control 0 0", "session 1 jitter 0",
                      "session 2 control 3 9"}),
            log_);
}

TEST_F(CallManagerTest, EndAllCallsHangsUpEveryCall) {
  cm::MediaDesp offer = avOffer();
  auto p = pellorCall();
  manager_.onNewCall(p, &offer, nullptr);
  auto q = pravik2Call();
  manager_.onNewPravik2Call(q, pravik2Offer(0, 0, 0, 0, 1), nullptr);
  log_.clear();
  manager_.endAllCalls();
  EXPECT_EQ(manager_.pellorCallCount(), 0u);
  EXPECT_EQ(manager_.pravik2CallCount(), 0u);
  EXPECT_EQ(agent_.sessionCount(), 0u);
  EXPECT_EQ(std::count(log_.begin(), log_.end(), "hangup"), 2);
  EXPECT_EQ(script_.destroyed, 2);
}

}  // namespace
}  // namespace call_test
