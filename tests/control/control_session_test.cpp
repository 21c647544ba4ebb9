// What the control-session core does alike for both protocols, run once for
// each over real loopback TCP: an IO thread with an acceptor and the
// protocol's session manager on one side, raw client sockets speaking the
// protocol's login and call set-up on the other, a call user that accepts
// every call and records how calls end, manual timers on a manual clock.
#include <gtest/gtest.h>
#include <json/value.h>
#include <sys/socket.h>

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "call/call.h"
#include "call/media_desp.h"
#include "call/pravik2_call.h"
#include "call/pravik2_stream_params.h"
#include "core/library_settings.h"
#include "core/tcp_connection.h"
#include "pellor/pellor_pdu.h"
#include "pellor/pellor_session.h"
#include "pellor/pellor_session_manager.h"
#include "pravik/pravik_defaults.h"
#include "pravik2/pravik2_msg.h"
#include "pravik2/pravik2_session.h"
#include "pravik2/pravik2_session_manager.h"
#include "support/loopback.h"
#include "support/record_list.h"
#include "support/session_fixture.h"
#include "support/trace_capture.h"
#include "support/waiting.h"

namespace cm {
namespace {

using testing_support::TraceCapture;

// A loopback client that reads until it holds what it waits for.
class RawClient : public testing_support::LoopbackClient {
 public:
  explicit RawClient(uint16_t port) : LoopbackClient(port) { EXPECT_TRUE(connected()); }

  void send(const void* data, size_t size) { ASSERT_TRUE(sendBytes(data, size)); }
  // Reads until `whole` says the bytes hold what it waits for; false on a
  // time-out or the end of the stream.
  bool readUntil(const std::function<bool(const std::string&)>& whole) {
    while (!whole(in)) {
      char buf[4096];
      const long n = receiveSome(buf, sizeof(buf));
      if (n <= 0) return false;
      in.append(buf, static_cast<size_t>(n));
    }
    return true;
  }

  std::string in;  // received, not taken yet
};

// What a protocol's call user was handed: the legs of the calls that began
// (kept until they are cleared on the IO thread), the reasons calls ended
// with, and any other call event.
struct CallLog {
  testing_support::RecordList<std::shared_ptr<void>> legs;
  testing_support::RecordList<long> ends;
  testing_support::RecordList<const char*> others;

 protected:
  // Keeps the new call's leg; the channel id it gets (the call users run on
  // the IO thread only).
  unsigned began(std::shared_ptr<void> leg) {
    legs.add(std::move(leg));
    return ++channels_;
  }

 private:
  unsigned channels_ = 0;
};

// Pellor: a LoginRqst answered by a LoginResp; the auth code "code" is set,
// so a login with another auth text is refused (-16).
struct PellorSide {
  using Manager = PellorSessionManager;
  static constexpr const char* kConnectionTrace = "Pellor connection from 127.0.0.1:";
  static void configure(LibrarySettings& settings) {
    ASSERT_EQ(settings.setOption("auth_code", "code"), 0);
  }
  // Reads the next PDU of type `type`; its body, or false when another or
  // none came.
  static bool readPdu(RawClient& c, uint32_t type, std::string* body) {
    PellorPduHeader h;
    auto whole = [&h](const std::string& in) {
      const auto* bytes = reinterpret_cast<const uint8_t*>(in.data());
      if (in.size() < PellorPdu::kHeaderSize) return false;
      PellorPdu::decodeHeader(bytes, in.size(), &h);
      return in.size() >= PellorPdu::kHeaderSize + h.bodyLen;
    };
    if (!c.readUntil(whole) || h.msgType != type) return false;
    body->assign(c.in, PellorPdu::kHeaderSize, h.bodyLen);
    c.in.erase(0, PellorPdu::kHeaderSize + h.bodyLen);
    return true;
  }
  // The login's answer (result 999 when none came).
  static PellorResultBlock loginAnswer(RawClient& c, bool good) {
    const std::vector<uint8_t> rqst =
        PellorPdu::buildLoginRqst(good ? "sender" : "r", good ? "code" : "wrong");
    c.send(rqst.data(), rqst.size());
    PellorResultBlock block;
    std::string body;
    if (!readPdu(c, LoginResp, &body) ||
        PellorPdu::decodeResultBlock(reinterpret_cast<const uint8_t*>(body.data()), body.size(),
                                     &block) != 0)
      block.result = 999;
    return block;
  }
  // The result of the login's answer (999 when none came).
  static int login(RawClient& c, bool good) { return loginAnswer(c, good).result; }
  // Logs in and calls in; the result of the SetupCallResp (999 when none
  // came).
  static int callIn(RawClient& c) {
    const PellorResultBlock block = loginAnswer(c, true);
    if (block.result != 0) return 999;
    PellorSetupBody setup;
    setup.callId = {block.uid, 1};
    setup.offer.type = kMediaDespAudioVideo;
    setup.offer.videoDesp.ipinfo.port = 5000;
    const std::vector<uint8_t> rqst = PellorPdu::buildSetupCallRqst(setup);
    c.send(rqst.data(), rqst.size());
    PellorSetupCallResp resp;
    std::string body;
    if (!readPdu(c, SetupCallResp, &body) ||
        PellorPdu::decodeSetupCallResp(reinterpret_cast<const uint8_t*>(body.data()), body.size(),
                                       &resp) != 0)
      return 999;
    return resp.result;
  }
  // Accepts every call.
  class CallUser : public ICallUser, public CallLog {
   public:
    void onNewCall(std::shared_ptr<Call> call, const MediaDesp*, const UeHostInfo*) override {
      call->setChannelId(began(call));
      MediaDesp answer{};
      answer.type = kMediaDespAudioVideo;
      answer.videoDesp.ipinfo.port = 25002;
      answer.audioDesp.ipinfo.port = 25004;
      call->accept(answer);
    }
    void onConnectCall(std::shared_ptr<Call>, const MediaDesp*) override { others.add("connect"); }
    void onCallUpdate(std::shared_ptr<Call>, const MediaDesp*) override { others.add("update"); }
    void onCallEnd(std::shared_ptr<Call>, const long& reason) override { ends.add(reason); }
  };
  static constexpr int kRefused = PellorPdu::kLoginBadAuth;
};

// Pravik2: "login" answered by "login_rsp"; a login as another user than
// the configured one is refused (-1).
struct Pravik2Side {
  using Manager = Pravik2SessionManager;
  static constexpr const char* kConnectionTrace = "Pravik2 connection from 127.0.0.1:";
  static void configure(LibrarySettings&) {}
  // Sends `text` and reads the answer (null when none came or another).
  static Json::Value exchange(RawClient& c, const std::string& text, const char* answer) {
    const std::string framed = text + std::string(1, '\0');
    c.send(framed.data(), framed.size());
    if (!c.readUntil([](const std::string& in) { return in.find('\0') != std::string::npos; }))
      return Json::Value();
    const size_t nul = c.in.find('\0');
    Json::Value root;
    const bool parsed = parsePravik2Json(c.in.data(), c.in.data() + nul, &root);
    c.in.erase(0, nul + 1);
    if (!parsed || root["msg"].asString() != answer) return Json::Value();
    return root;
  }
  static Json::Value loginAnswer(RawClient& c, bool good) {
    const std::string user = good ? PRAVIK_DEFAULT_LOGIN_USER : "bob";
    return exchange(c, R"({"msg":"login","user":")" + user + R"(","pass":"pw","seq":1})",
                    "login_rsp");
  }
  static int login(RawClient& c, bool good) {
    const Json::Value root = loginAnswer(c, good);
    return root.isNull() ? 999 : root["error"].asInt();
  }
  // Logs in and sets a call up; the error of the "setup_rsp" (999 when none
  // came).
  static int callIn(RawClient& c) {
    const Json::Value login = loginAnswer(c, true);
    if (login.isNull() || login["error"].asInt() != 0) return 999;
    const Json::Value rsp = exchange(
        c,
        R"({"msg":"setup","tokon":")" + login["tokon"].asString() +
            R"(","name":"phone","pin":"","seq":2,"vport":5000,"aport":5002,"device_type":3,"vtran_type":1,"atran_type":0,"player_mode":2})",
        "setup_rsp");
    return rsp.isNull() ? 999 : rsp["error"].asInt();
  }
  // Answers every call with its ports.
  class CallUser : public Pravik2CallUser, public CallLog {
   public:
    void onNewPravik2Call(std::shared_ptr<Pravik2Call> call, const Pravik2StreamParams&,
                          const UeHostInfo*) override {
      call->setChannelId(began(call));
      Pravik2StreamParams ports;
      ports.videoPort = 26000;
      ports.audioPort = 26002;
      call->sendSetupRspOk(ports);
    }
    void onPravik2CallEnd(std::shared_ptr<Pravik2Call>, long reason) override { ends.add(reason); }
    void onPravik2CallUpdate(std::shared_ptr<Pravik2Call>, int, int) override {
      others.add("update");
    }
  };
  static constexpr int kRefused = kPravik2BadUser;
};

template <class Side>
class ControlSessionTest : public testing_support::SessionFixture<typename Side::Manager> {
 protected:
  void SetUp() override {
    Side::configure(this->settings_);
    this->manager_.pendingLogins().setTickSource(&this->clock_);
    this->manager_.setCallUser(&user_);
    testing_support::SessionFixture<typename Side::Manager>::SetUp();
  }
  // The legs, and the sessions they may hold, go on the IO thread.
  void releaseOnIo() override { user_.legs.clear(); }

  // A new client, once the manager holds `sessions` sessions with it.
  std::unique_ptr<RawClient> connect(size_t sessions) {
    auto c = std::make_unique<RawClient>(this->port_);
    EXPECT_TRUE(this->waitForSessions(sessions));
    return c;
  }

  typename Side::CallUser user_;
};

using Sides = ::testing::Types<PellorSide, Pravik2Side>;
TYPED_TEST_SUITE(ControlSessionTest, Sides);

// Strangers (connections without a successful login; a refused login counts
// as none) are closed at the login deadline, the default one and a set one;
// a logged-in session stays.
TYPED_TEST(ControlSessionTest, AConnectionWithoutLoginIsClosedAtTheLoginTimeout) {
  struct Case {
    const char* setting;  // "login_timeout_ms", null: the default
    uint32_t timeoutMs;
  };
  auto loggedIn = this->connect(1);
  EXPECT_EQ(TypeParam::login(*loggedIn, true), 0);
  for (const Case& c : {Case{nullptr, 10000}, Case{"3000", 3000}}) {
    SCOPED_TRACE(c.timeoutMs);
    if (c.setting != nullptr) {
      ASSERT_EQ(this->settings_.setOption("login_timeout_ms", c.setting), 0);
    }
    auto refused = this->connect(2);
    EXPECT_EQ(TypeParam::login(*refused, false), TypeParam::kRefused);
    auto silent = this->connect(3);
    this->advanceAndFire(c.timeoutMs - 1);
    EXPECT_EQ(this->sessionCount(), 3u) << "not yet due";
    EXPECT_GE(this->advanceAndFire(1), 1);
    EXPECT_TRUE(refused->waitClosed());
    EXPECT_TRUE(silent->waitClosed());
    EXPECT_TRUE(this->waitForSessions(1));
    EXPECT_EQ(TypeParam::login(*loggedIn, true), 0) << "the logged-in sender is served";
  }
}

// Beyond "max_pending_logins" strangers the oldest of them that has sent
// nothing gives way to the newcomer; sessions that have logged in never
// count.
TYPED_TEST(ControlSessionTest, TheOldestConnectionWithoutLoginGivesWayBeyondTheCap) {
  ASSERT_EQ(this->settings_.setOption("max_pending_logins", "3"), 0);
  auto loggedIn = this->connect(1);
  EXPECT_EQ(TypeParam::login(*loggedIn, true), 0);
  auto first = this->connect(2);
  auto refused = this->connect(3);
  EXPECT_EQ(TypeParam::login(*refused, false), TypeParam::kRefused);
  auto third = this->connect(4);
  RawClient fourth(this->port_);
  EXPECT_TRUE(first->waitClosed());
  ASSERT_TRUE(this->waitForSessions(4));
  EXPECT_EQ(TypeParam::login(*third, true), 0);
  auto fifth = this->connect(5);  // a logged-in session no longer counts
  RawClient sixth(this->port_);
  EXPECT_TRUE(fourth.waitClosed()) << "silent, unlike the older one refused";
  ASSERT_TRUE(this->waitForSessions(5));
  // The others are served.
  EXPECT_EQ(TypeParam::login(*loggedIn, true), 0);
  EXPECT_EQ(TypeParam::login(*refused, true), 0);
  EXPECT_EQ(TypeParam::login(*fifth, true), 0);
  EXPECT_EQ(TypeParam::login(sixth, true), 0);
}

// Closing every session (as the receiver's stop does) ends every call with
// -6 and closes every connection.
TYPED_TEST(ControlSessionTest, CloseAllSessionsEndsEveryCallAndClosesEveryConnection) {
  auto a = this->connect(1);
  auto b = this->connect(2);
  EXPECT_EQ(TypeParam::callIn(*a), 0);
  EXPECT_EQ(TypeParam::callIn(*b), 0);
  ASSERT_EQ(this->user_.legs.waitFor(2).size(), 2u);
  this->runOnIo([&] { this->manager_.closeAllSessions(); });
  EXPECT_TRUE(a->waitClosed());
  EXPECT_TRUE(b->waitClosed());
  EXPECT_EQ(this->user_.ends.waitFor(2), (std::vector<long>{-6, -6}));
  EXPECT_TRUE(this->user_.others.records().empty());
  EXPECT_EQ(this->sessionCount(), 0u);
}

// The trace lines of the session core, each checked here once (the exact
// wording of the login-deadline and stranger-cap lines is the pending-login
// set's, tests/core/pending_logins_test.cpp): a stranger's close names the
// protocol of its port; a session's close and a failed send name the reason.
TYPED_TEST(ControlSessionTest, TraceLines) {
  // True once one line holds both parts.
  auto lineWith = [](TraceCapture& trace, const std::string& a, const std::string& b) {
    return testing_support::pollUntil(
        [&] {
          for (const std::string& line : trace.lines())
            if (line.find(a) != std::string::npos && line.find(b) != std::string::npos) return true;
          return false;
        },
        testing_support::deadlineIn(5000));
  };
  {
    TraceCapture trace;
    auto silent = this->connect(1);
    this->advanceAndFire(10000);
    EXPECT_TRUE(silent->waitClosed());
    EXPECT_TRUE(lineWith(trace, TypeParam::kConnectionTrace, " closed: no login within 10000 ms"));
    EXPECT_TRUE(this->waitForSessions(0));
  }
  {
    TraceCapture trace;
    auto c = this->connect(1);
    EXPECT_EQ(TypeParam::login(*c, true), 0);
    c.reset();
    EXPECT_TRUE(this->waitForSessions(0));
    EXPECT_TRUE(trace.waitFor("session onClose for reason -6."));
  }
  {
    TraceCapture trace;
    auto c = this->connect(1);
    this->runOnIo([&] {
      ASSERT_EQ(this->manager_.sessionList().size(), 1u);
      TcpConnection* connection = this->manager_.sessionList().front()->tcpConnection();
      ASSERT_NE(connection, nullptr);
      ::shutdown(connection->get_handle(), SHUT_WR);
    });
    EXPECT_EQ(TypeParam::login(*c, true), 999) << "the answer cannot be sent";
    EXPECT_TRUE(this->waitForSessions(0));
    EXPECT_TRUE(trace.waitFor("session onError for reason -6."));
  }
}

}  // namespace
}  // namespace cm
