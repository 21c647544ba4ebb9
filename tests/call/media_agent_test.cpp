/*
 * Drives a media agent through channel set-up, modification, removal and the periodic liveness
 * check, with fake calls and fake sessions in place of real media. A set-up request draws ports
 * from the negotiator, then has the session factory make a session, and the agent keeps that
 * session and its listener under the call's channel id. The fakes write what happens to them into
 * one shared event log, and a shared script decides how the sessions behave, so the tests compare
 * return codes, log lines and session counts. The negotiator holder must be started before its
 * negotiator can be configured, and the agent needs its environment and factory before the first
 * set-up.
 */
#include "call/media_agent.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "call/call_manager.h"
#include "call/channel_listener.h"
#include "call/media_config.h"
#include "call/media_negotiator.h"
#include "call_fakes.h"
#include "support/trace_capture.h"

namespace call_test {
namespace {

using cm::MediaAgent;

// Gives each test a fresh agent whose ports are predictable: starting from 25000, each draw adds
// 2, so the first channel gets 25002 and 25004.
class MediaAgentTest : public ::testing::Test {
 protected:
  void SetUp() override {
    cfg_ = cm::makeDefaultMediaConfig();
    // The negotiator exists only after start, so the probe and order can be set only from here on.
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

  // The channel id set here is the key under which the agent later finds the session and listener.
  std::shared_ptr<FakePravik2Call> pravik2(int channel) {
    auto c = std::make_shared<FakePravik2Call>(&log_);
    c->setChannelId(channel);
    return c;
  }
  std::shared_ptr<FakeCall> pellor(unsigned channel) {
    auto c = std::make_shared<FakeCall>(&log_, 1, channel);
    c->setChannelId(channel);
    return c;
  }
  int setupPravik2(int channel, cm::Pravik2StreamParams* answer) {
    cm::Pravik2StreamParams offer;
    return agent_.setupPravik2Channel(pravik2(channel), &offer, answer, nullptr);
  }

  cm::MediaConfig cfg_;
  EventLog log_;
  SessionScript script_;
  cm::NegotiatorHolder context_;
  // Declared last so that it is destroyed first, while the log, script and negotiator holder it
  // was given pointers to still exist.
  MediaAgent agent_;
};

// The limit of four sessions is checked after the ports are drawn. Channel 4 gets 25014 and 25016,
// the refused fifth still uses up 25018 and 25020, and channel 6 therefore starts at 25022.
// Destroying channel 2 frees a session slot, but its ports 25006 and 25008 are not handed out
// again at once.
TEST_F(MediaAgentTest, FifthPravik2SetupIsRefusedButStillDrawsPorts) {
  for (int ch = 1; ch <= 4; ++ch) {
    cm::Pravik2StreamParams answer;
    ASSERT_EQ(setupPravik2(ch, &answer), 0);
    EXPECT_EQ(answer.videoPort, 25000 + 4 * ch - 2);
    EXPECT_EQ(answer.audioPort, 25000 + 4 * ch);
  }
  cm::Pravik2StreamParams refused;
  EXPECT_EQ(setupPravik2(5, &refused), -15);
  EXPECT_EQ(refused.videoPort, 25018);
  EXPECT_EQ(refused.audioPort, 25020);
  // The refusal comes before the factory is called, so no fifth session is made and thrown away.
  EXPECT_EQ(script_.created, 4);
  EXPECT_EQ(agent_.sessionCount(), 4u);

  EXPECT_EQ(agent_.destroyChannel(2), 0);
  EXPECT_EQ(agent_.sessionCount(), 3u);
  EXPECT_EQ(agent_.listener(2), nullptr);
  cm::Pravik2StreamParams again;
  EXPECT_EQ(setupPravik2(6, &again), 0);
  EXPECT_EQ(again.videoPort, 25022);
  EXPECT_EQ(again.audioPort, 25024);
  EXPECT_NE(agent_.listener(6), nullptr);
}

TEST_F(MediaAgentTest, FifthPellorSetupIsRefusedAndDestroyMakesRoom) {
  cm::MediaDesp offer = avOffer();
  for (unsigned ch = 1; ch <= 4; ++ch) {
    cm::MediaDesp answer{};
    ASSERT_EQ(agent_.setupChannel(pellor(ch), &offer, &answer, nullptr), 0);
    // The session receives on the answer's ports, not the offer's.
    EXPECT_EQ(script_.setup.video.port, answer.videoDesp.ipinfo.port);
    // The cursor is received on the port the answer lists for audio.
    EXPECT_EQ(script_.setup.cursor.port, answer.audioDesp.ipinfo.port);
    EXPECT_EQ(script_.setup.jitterBuffer, cm::JitterBufferStart::kOn);  // offer streamDir 1
  }
  cm::MediaDesp answer{};
  EXPECT_EQ(agent_.setupChannel(pellor(5), &offer, &answer, nullptr), -15);
  EXPECT_EQ(script_.created, 4);
  agent_.destroyChannel(1);
  EXPECT_EQ(agent_.setupChannel(pellor(6), &offer, &answer, nullptr), 0);
}

// Failures before and after the session is made return the same -14. A wrong offer type stops
// before the factory runs; a failing media set-up has already made a session, which must be
// destroyed again and leave no listener behind.
TEST_F(MediaAgentTest, SetupFailuresKeepNothing) {
  struct {
    const char* name;
    int offerType;
    int sessionResult;
    bool sessionMade;
  } cases[] = {
      {"not audio and video", 2, 0, false},
      {"invalid offer", 0, 0, false},
      {"media set-up fails", 3, -1, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    script_.created = script_.destroyed = 0;
    script_.setupResult = c.sessionResult;
    cm::MediaDesp offer = avOffer();
    offer.type = c.offerType;
    cm::MediaDesp answer{};
    EXPECT_EQ(agent_.setupChannel(pellor(1), &offer, &answer, nullptr), -14);
    EXPECT_EQ(agent_.sessionCount(), 0u);
    EXPECT_EQ(agent_.listener(1), nullptr);
    EXPECT_EQ(script_.created, c.sessionMade ? 1 : 0);
    // Equal counts show that a session made for a failed set-up does not leak.
    EXPECT_EQ(script_.destroyed, script_.created);
  }
  cm::MediaDesp answer{};
  EXPECT_EQ(agent_.setupChannel(pellor(1), nullptr, &answer, nullptr), -14);
  context_.stop();  // no port manager
  cm::MediaDesp offer = avOffer();
  // The script succeeds again, so the remaining failures come from the stopped negotiator holder
  // and not from the session.
  script_.setupResult = 0;
  EXPECT_EQ(agent_.setupChannel(pellor(1), &offer, &answer, nullptr), -14);
  cm::Pravik2StreamParams p2;
  EXPECT_EQ(setupPravik2(1, &p2), -14);
  EXPECT_EQ(agent_.sessionCount(), 0u);
}

// The host name may fill its field without a terminator; the session keeps 63 characters, so its
// own copy stays terminated.
TEST_F(MediaAgentTest, SessionGetsSenderFieldsBounded) {
  cm::UeHostInfo host = hostInfo("", "127.0.0.1");
  std::memset(host.hostName, 'n', sizeof(host.hostName));  // no NUL at all
  cm::Pravik2StreamParams offer, answer;
  ASSERT_EQ(agent_.setupPravik2Channel(pravik2(1), &offer, &answer, &host), 0);
  cm::BaseMediaSession* s = agent_.session(1);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->deviceType(), 3);
  EXPECT_EQ(std::string(s->hostName()), std::string(63, 'n'));
  EXPECT_STREQ(s->ipAddr(), "127.0.0.1");
}

// The size doubles as a command: -1 by -1 sends control 0, and 0 by 0 sends control 1. A real size
// or a mix such as -1 by 0 sends none. The jitter setting follows streamDir in every case, after
// the control if there is one.
TEST_F(MediaAgentTest, ModifyTurnsVideoSizeIntoControl) {
  struct {
    int width, height, streamDir;
    EventLog expect;
  } cases[] = {
      {-1, -1, 1, {"session 1 control 0 0", "session 1 jitter 1"}},
      {0, 0, 0, {"session 1 control 1 0", "session 1 jitter 0"}},
      {1280, 720, 1, {"session 1 jitter 1"}},
      {-1, 0, 0, {"session 1 jitter 0"}},
  };
  cm::MediaDesp offer = avOffer();
  cm::MediaDesp answer{};
  auto call = pellor(1);
  ASSERT_EQ(agent_.setupChannel(call, &offer, &answer, nullptr), 0);
  for (const auto& c : cases) {
    // One session serves all the cases, so the lines of the previous case and of the set-up must
    // go first.
    log_.clear();
    cm::MediaDesp modify = avOffer();
    modify.videoDesp.width = c.width;
    modify.videoDesp.height = c.height;
    modify.videoDesp.streamDir = c.streamDir;
    EXPECT_EQ(agent_.modifyChannel(call, &modify), 0);
    EXPECT_EQ(c.expect, log_) << c.width << "x" << c.height;
  }
}

// Requests for a channel the agent does not hold reach no call and no
// session, and make none.
TEST_F(MediaAgentTest, RequestsForAMissingChannelChangeNothing) {
  cm::MediaDesp desc = avOffer();
  // Only opening reports the missing channel; the other requests return 0 as if they had
  // succeeded.
  EXPECT_EQ(agent_.openChannel(pellor(9), &desc), -1);
  EXPECT_EQ(agent_.modifyChannel(pellor(9), &desc), 0);
  EXPECT_EQ(agent_.updatePravik2Channel(pravik2(9), 2, 0), 0);
  EXPECT_EQ(agent_.destroyChannel(9), 0);
  EXPECT_TRUE(log_.empty());
  EXPECT_EQ(agent_.sessionCount(), 0u);
  EXPECT_EQ(script_.created, 0);
}

TEST_F(MediaAgentTest, DestroyClosesThenDeletesSessionBeforeListener) {
  cm::Pravik2StreamParams answer;
  ASSERT_EQ(setupPravik2(1, &answer), 0);
  // Drops what the set-up logged, so the comparison below covers the removal alone, including its
  // order.
  log_.clear();
  agent_.destroyChannel(1);
  EXPECT_EQ((EventLog{"session 1 close", "session 1 delete"}), log_);
  EXPECT_EQ(agent_.session(1), nullptr);
}

TEST_F(MediaAgentTest, DumpsDescriptionsByType) {
  testing_support::TraceCapture t;
  cm::MediaDesp d{};
  agent_.dumpMediaDesp(d);
  EXPECT_TRUE(t.waitFor("incalid MediaDesp"));
  d.type = 10;
  std::strcpy(d.fileDesp.path, "rtsp://127.0.0.1/a");
  d.fileDesp.ctrlInfo = 0xAB;
  agent_.dumpMediaDesp(d);
  EXPECT_TRUE(t.waitFor("type:URL_PLAY,path:rtsp://127.0.0.1/a,ctrlInfo:0Xab,pos:0"));
  // The dump has to stop at the end of the field, since no NUL ends this path.
  std::memset(d.fileDesp.path, 'p', sizeof(d.fileDesp.path));  // unterminated
  agent_.dumpMediaDesp(d);
  EXPECT_TRUE(t.waitFor("type:URL_PLAY,path:pppp"));
  // The address is printed as the host-order number in hexadecimal, so 0x7F000001 appears as
  // 0x7f000001 before the port.
  d = avOffer(0x7F000001);
  d.videoDesp.ipinfo.port = 25004;
  agent_.dumpMediaDesp(d);
  EXPECT_TRUE(t.waitFor("media type:3"));
  EXPECT_TRUE(t.waitFor("audioDesp:codecType:5,streamDir:0,payloadType:0"));
  EXPECT_TRUE(
      t.waitFor("videoDesp:codecType:12,streamDir:1,payloadType:0,width:0,height:0,"
                "frameRate:0,bitRate:0 ipinfo:(0x7f000001:25004)"));
}

// The periodic check runs on an agent and call manager wired as the server
// wires them: a session that stops reporting itself alive has its call hung
// up.
TEST(MediaAgentCheck, DeadSessionGetsItsCallHungUp) {
  cm::MediaConfig cfg = cm::makeDefaultMediaConfig();
  cm::NegotiatorHolder context;
  context.start(&cfg);
  // Exact port numbers: what else binds ports on this machine must not matter.
  context.negotiator()->setPortProbe([](uint16_t) { return true; });
  EventLog log;
  SessionScript script;
  script.log = &log;
  MediaAgent agentOfTheRun;
  MediaAgent* agent = &agentOfTheRun;
  agent->setSessionFactory(fakeFactory(&script));
  cm::ChannelIdCounter ids;
  cm::CallManager callManager(agent, &ids);
  cm::CallManager* manager = &callManager;
  cm::AgentEnv env;
  env.callManager = manager;
  env.negotiatorHolder = &context;
  // Agent and call manager refer to each other: the manager takes the agent when it is built, so
  // the agent can learn of the manager only afterwards.
  agent->setEnvironment(env);

  auto alive = std::make_shared<FakePravik2Call>(&log, 1);
  manager->onNewPravik2Call(alive, pravik2Offer(0, 0, 0, 0, 1), nullptr);
  agent->checkSessions();
  EXPECT_EQ(manager->pravik2CallCount(), 1u);

  // Both sessions come from the same script, so the Pravik2 session that passed the first check
  // now counts as dead too; that is why two hang-ups are expected.
  script.alive = false;
  auto pellorCall = std::make_shared<FakeCall>(&log, 5, 5);
  cm::MediaDesp offer = avOffer();
  manager->onNewCall(pellorCall, &offer, nullptr);
  ASSERT_EQ(agent->sessionCount(), 2u);
  // Leaves only the lines of the check itself for the hang-up count.
  log.clear();
  agent->checkSessions();
  EXPECT_EQ(agent->sessionCount(), 0u);
  EXPECT_EQ(manager->pravik2CallCount(), 0u);
  EXPECT_EQ(manager->pellorCallCount(), 0u);
  EXPECT_EQ(std::count(log.begin(), log.end(), "hangup"), 2);

  agent->setSessionFactory(nullptr);
  // The call manager is declared after the agent and so is destroyed before it; clearing the
  // environment keeps the agent from holding a pointer to it by then.
  agent->setEnvironment(cm::AgentEnv());
}

}  // namespace
}  // namespace call_test
