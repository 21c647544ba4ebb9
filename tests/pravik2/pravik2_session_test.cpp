// The Pravik2 server session over real loopback TCP: a plain client socket
// on one side, the IO thread with an acceptor and a session manager on the
// other, and a recording call user in place of the call manager.
// The login deadline, the stranger cap and closing every session, alike for
// both protocols, are tested once for both in
// tests/control/control_session_test.cpp.
#include "pravik2/pravik2_session.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <json/value.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "call/media_desp.h"
#include "call/pravik2_call.h"
#include "core/io_thread.h"
#include "core/library_settings.h"
#include "core/tcp_acceptor.h"
#include "platform/tick_clock.h"
#include "pravik/pravik_defaults.h"
#include "pravik2/pravik2_call_leg.h"
#include "pravik2/pravik2_msg.h"
#include "pravik2/pravik2_session_manager.h"
#include "support/loopback.h"
#include "support/manual_timers.h"
#include "support/record_list.h"
#include "support/session_fixture.h"
#include "support/trace_capture.h"
#include "support/trace_lines.h"
#include "support/waiting.h"
#include "trace/trace.h"

namespace cm {
namespace {

using testing_support::TraceCapture;
// Upper bound for the waits of this fixture and the recording call user. They return as soon as
// their condition holds, so the five seconds are spent only when something expected does not
// happen.
constexpr auto kTimeout = std::chrono::seconds(5);

// What the call user saw, in order.
struct CallRecord {
  // The kind decides which of the other fields mean something: kNew fills the ports, types and
  // host data, kEnd the reason, kUpdate ctrl and value. The rest keep their defaults, so a reason
  // of 0 in a kNew record says nothing.
  enum Kind { kNew, kEnd, kUpdate } kind = kNew;
  // Shared ownership keeps the leg alive after its session has dropped it. Tests rely on that to
  // send through a dead call, and to compare pointers when checking which call ended.
  std::shared_ptr<Pravik2Call> call;
  int vport = 0, vtran = 0, aport = 0, atran = 0, playerMode = 0;
  std::string hostName, hostIp;
  int deviceType = 0;
  long reason = 0;
  int ctrl = 0, value = 0;
};

// Records every call; answers a new call the way it is told to.
class RecordingCallUser : public Pravik2CallUser, public testing_support::RecordList<CallRecord> {
 public:
  // kNone matches neither branch in onNewPravik2Call, so the call is recorded and its setup stays
  // unanswered.
  enum class Answer { kOk, kRefuse, kNone };

  void onNewPravik2Call(std::shared_ptr<Pravik2Call> call, const Pravik2StreamParams& offer,
                        const UeHostInfo* host) override {
    CallRecord r;
    r.kind = CallRecord::kNew;
    r.call = call;
    r.vport = offer.videoPort;
    r.vtran = offer.videoTransport;
    r.aport = offer.audioPort;
    r.atran = offer.audioTransport;
    r.playerMode = offer.playerMode;
    if (host != nullptr) {
      r.hostName = host->hostName;
      r.hostIp = host->ipAddr;
      r.deviceType = host->deviceType;
    }
    call->setChannelId(++channels_);
    add(r);  // before the answer, which may end the call at once
    if (answer == Answer::kOk) {
      Pravik2StreamParams params;
      params.videoPort = 26000;
      params.audioPort = 26002;
      call->sendSetupRspOk(params);
    } else if (answer == Answer::kRefuse) {
      call->sendSetupRspError(-15);
    }
  }
  void onPravik2CallEnd(std::shared_ptr<Pravik2Call> call, long reason) override {
    CallRecord r;
    r.kind = CallRecord::kEnd;
    r.call = call;
    r.reason = reason;
    add(r);
  }
  void onPravik2CallUpdate(std::shared_ptr<Pravik2Call> call, int ctrl, int value) override {
    CallRecord r;
    r.kind = CallRecord::kUpdate;
    r.call = call;
    r.ctrl = ctrl;
    r.value = value;
    add(r);
  }

  // Read in the callback without the lock, so a test must set it before its client sends a setup.
  Answer answer = Answer::kOk;

 private:
  int channels_ = 0;
};

// A blocking loopback client speaking the NUL-delimited framing.
class Client : public testing_support::LoopbackClient {
 public:
  explicit Client(uint16_t port, int receiveBuffer = 0) : LoopbackClient(port, receiveBuffer) {}

  void sendRaw(const std::string& bytes) { ASSERT_TRUE(sendBytes(bytes.data(), bytes.size())); }
  void send(const std::string& json) { sendRaw(json + "\n" + std::string(1, '\0')); }

  // The next text (without its NUL), or "" on time-out or end of stream.
  std::string readText() {
    for (;;) {
      size_t nul = pending_.find('\0');
      if (nul != std::string::npos) {
        std::string text = pending_.substr(0, nul);
        pending_.erase(0, nul + 1);
        return text;
      }
      char buf[65536];
      const long n = receiveSome(buf, sizeof(buf));
      if (n <= 0) return "";
      pending_.append(buf, static_cast<size_t>(n));
    }
  }
  Json::Value read() {
    const std::string text = readText();
    Json::Value root;
    if (text.empty() || !parsePravik2Json(text.data(), text.data() + text.size(), &root))
      return Json::Value();
    return root;
  }

  // Logs in with `user`; returns the response.
  Json::Value login(const std::string& user = PRAVIK_DEFAULT_LOGIN_USER,
                    const std::string& pass = "pw") {
    // User and pass are pasted in unescaped, so they must not contain quotes or backslashes. As
    // read() takes the next text whatever it is, tests also use a login as a probe: if its answer
    // comes first, the messages before it were not answered.
    send(R"({"msg":"login","user":")" + user + R"(","pass":")" + pass + R"(","seq":1})");
    return read();
  }
  // The port, type and mode values differ from one another, so swapped arguments show up in the
  // call record. Anything passed as extra goes right before the closing brace and must begin with
  // a comma. The key "tokon" is spelled as the protocol has it.
  static std::string setup(const std::string& token, int seq, const std::string& extra = "") {
    return R"({"msg":"setup","tokon":")" + token + R"(","name":"phone","pin":"","seq":)" +
           std::to_string(seq) +
           R"(,"vport":5000,"aport":5002,"device_type":3,"vtran_type":1,"atran_type":0,"player_mode":2)" +
           extra + "}";
  }
  // The session comes before the sequence number here, though the JSON has them the other way
  // round: hangup(token, 5, 13) asks for session 5 with seq 13.
  static std::string hangup(const std::string& token, int session, int seq) {
    return R"({"msg":"hangup","tokon":")" + token + R"(","seq":)" + std::to_string(seq) +
           R"(,"session":)" + std::to_string(session) + "}";
  }
  static std::string update(const std::string& token, int session, int ctrl, int value) {
    return R"({"msg":"update","tokon":")" + token + R"(","seq":9,"session":)" +
           std::to_string(session) + R"(,"ctrl":)" + std::to_string(ctrl) + R"(,"value":)" +
           std::to_string(value) + "}";
  }

 private:
  // Bytes received after the last text that was returned, possibly holding further whole texts.
  std::string pending_;
};

class Pravik2SessionTest : public testing_support::SessionFixture<Pravik2SessionManager> {
 protected:
  void SetUp() override {
    manager_.setCallUser(&user_);
    manager_.pendingLogins().setTickSource(&clock_);
    SessionFixture::SetUp();
  }

  // Waits until the session with this number holds `bytes` unframed bytes.
  bool waitBuffered(int32_t sessionId, size_t bytes) {
    const auto deadline = std::chrono::steady_clock::now() + kTimeout;
    while (std::chrono::steady_clock::now() < deadline) {
      size_t n = SIZE_MAX;
      runOnIo([&] {
        auto s = manager_.findSession(sessionId);
        if (s) n = s->bufferedBytes();
      });
      if (n == bytes) return true;
      std::this_thread::yield();
    }
    return false;
  }
  // Waits until the server has read and handled every byte the client sent:
  // the client's socket has nothing unacknowledged and the server's socket
  // has nothing unread (checked on the IO thread, between two dispatches).
  bool waitAllHandled(Client& client, int32_t sessionId) {
    const auto deadline = std::chrono::steady_clock::now() + kTimeout;
    while (std::chrono::steady_clock::now() < deadline) {
      int outq = -1;
      ::ioctl(client.fd(), SIOCOUTQ, &outq);
      int unread = -1;
      if (outq == 0) {
        runOnIo([&] {
          auto s = manager_.findSession(sessionId);
          if (s && s->tcpConnection()) ::ioctl(s->tcpConnection()->get_handle(), FIONREAD, &unread);
        });
      }
      if (outq == 0 && unread == 0) return true;
      std::this_thread::yield();
    }
    return false;
  }
  std::shared_ptr<Pravik2Session> findSession(int32_t sessionId) {
    std::shared_ptr<Pravik2Session> s;
    runOnIo([&] { s = manager_.findSession(sessionId); });
    return s;
  }
  // True once nothing holds the session any more (it is freed on the IO
  // thread when its manager lets it go).
  static bool waitFreed(const std::weak_ptr<Pravik2Session>& session) {
    return testing_support::pollUntil([&] { return session.expired(); },
                                      testing_support::deadlineIn(5000));
  }
  // Texts of messages a receiver never answers or acts on.
  static std::vector<const char*> otherMessages() {
    return {R"({"msg":"notify","tokon":"","seq":1,"session":0,"status":1})",
            R"({"msg":"login_rsp","tokon":"x","seq":0,"error":0})", R"({"msg":"bogus"})",
            R"({"msg":5})", R"({"msg":["login"]})"};
  }
  // Runs one login on a fresh client and returns its token (and the session
  // number the manager will give it).
  std::string loginOk(Client& c) {
    Json::Value rsp = c.login();
    EXPECT_EQ(rsp["error"].asInt(), 0);
    return rsp["tokon"].asString();
  }

  RecordingCallUser user_;
};

// --- login and token rules --------------------------------------------------

TEST_F(Pravik2SessionTest, LoginIsAcceptedOnlyForTheConfiguredUserAndPass) {
  // Without a "login_pass" setting the pass is not compared: "x" and an empty one both log in.
  // Rows that set it test the whole string, with one letter in the wrong case, one character
  // missing and one too many.
  struct Case {
    const char* label;
    const char* loginUser;  // setting; nullptr keeps the default
    const char* login;
    int error;
    const char* loginPass = nullptr;  // setting; nullptr keeps it empty
  } cases[] = {
      {"default user", nullptr,
       R"({"msg":"login","user":")" PRAVIK_DEFAULT_LOGIN_USER R"(","pass":"x","seq":4})", 0},
      {"other user", nullptr, R"({"msg":"login","user":"mavel2","pass":"x","seq":4})", -1},
      {"prefix of the user", nullptr, R"({"msg":"login","user":"mave","pass":"x","seq":4})", -1},
      {"no user member", nullptr, R"({"msg":"login","pass":"x","seq":4})", -1},
      {"configured user", "alice", R"({"msg":"login","user":"alice","pass":"","seq":4})", 0},
      {"default refused once changed", "alice",
       R"({"msg":"login","user":")" PRAVIK_DEFAULT_LOGIN_USER R"(","seq":4})", -1},
      // With "login_pass" set the pass must match it, whole and exactly.
      {"right pass", nullptr,
       R"({"msg":"login","user":")" PRAVIK_DEFAULT_LOGIN_USER R"(","pass":"s3cret","seq":4})", 0,
       "s3cret"},
      {"wrong pass", nullptr,
       R"({"msg":"login","user":")" PRAVIK_DEFAULT_LOGIN_USER R"(","pass":"s3creT","seq":4})", -1,
       "s3cret"},
      {"prefix of the pass", nullptr,
       R"({"msg":"login","user":")" PRAVIK_DEFAULT_LOGIN_USER R"(","pass":"s3cre","seq":4})", -1,
       "s3cret"},
      {"pass too long", nullptr,
       R"({"msg":"login","user":")" PRAVIK_DEFAULT_LOGIN_USER R"(","pass":"s3cret!","seq":4})", -1,
       "s3cret"},
      {"no pass member", nullptr,
       R"({"msg":"login","user":")" PRAVIK_DEFAULT_LOGIN_USER R"(","seq":4})", -1, "s3cret"},
      {"right pass, wrong user", nullptr, R"({"msg":"login","user":"bob","pass":"s3cret","seq":4})",
       -1, "s3cret"},
  };
  for (const auto& c : cases) {
    // Back to the defaults, or the "alice" and "s3cret" of earlier rows would still apply.
    settings_.reset();
    if (c.loginUser) {
      ASSERT_EQ(settings_.setOption("login_user", c.loginUser), 0);
    }
    if (c.loginPass) {
      ASSERT_EQ(settings_.setOption("login_pass", c.loginPass), 0);
    }
    Client client(port_);
    ASSERT_TRUE(client.connected());
    client.send(c.login);
    Json::Value rsp = client.read();
    EXPECT_EQ(rsp["msg"].asString(), "login_rsp") << c.label;
    EXPECT_EQ(rsp["error"].asInt(), c.error) << c.label;
    EXPECT_EQ(rsp["seq"].asInt(), 0) << c.label << ": a login answer always has seq 0";
    // A fresh version-1 UUID either way: 8-4-4-4-12 hex digits.
    const std::string token = rsp["tokon"].asString();
    // Refused logins get a token as well. Its 36 characters are 8+4+4+4+12 digits and four dashes
    // at 8, 13, 18 and 23; the version digit opens the third group, at index 14. The size is
    // asserted because the lines below index into the string.
    ASSERT_EQ(token.size(), 36u) << c.label;
    EXPECT_EQ(token[8], '-');
    EXPECT_EQ(token[13], '-');
    EXPECT_EQ(token[14], '1') << "version 1";
    EXPECT_EQ(token[18], '-');
    EXPECT_EQ(token[23], '-');
  }
}

TEST_F(Pravik2SessionTest, SetupNeedsTheTokenOfTheLastSuccessfulLogin) {
  // A session honours one token at a time. A second login replaces the first token, and a refused
  // login voids it without giving a usable one: after "mavel" then "bob", the setup with mavel's
  // token is refused.
  struct Case {
    const char* label;
    std::vector<const char*> logins;  // users logged in, in order
    int tokenOf;                      // which login's token the setup carries; -1: a made-up one
    bool served;
  } cases[] = {
      {"setup before any login", {}, -1, false},
      {"after a refused login, with its token", {"bob"}, 0, false},
      {"after a login", {"mavel"}, 0, true},
      {"first of two logins", {"mavel", "mavel"}, 0, false},
      {"second of two logins", {"mavel", "mavel"}, 1, true},
      {"good login then a refused one", {"mavel", "bob"}, 0, false},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(waitForSessions(0));  // the previous case's close is recorded
    user_.clear();
    Client client(port_);
    std::vector<std::string> tokens;
    for (const char* u : c.logins) tokens.push_back(client.login(u)["tokon"].asString());
    const std::string token = c.tokenOf < 0 ? "not-a-token" : tokens[c.tokenOf];
    client.send(Client::setup(token, 5));
    Json::Value rsp = client.read();
    EXPECT_EQ(rsp["msg"].asString(), "setup_rsp") << c.label;
    if (c.served) {
      EXPECT_EQ(rsp["error"].asInt(), 0) << c.label;
      EXPECT_EQ(user_.waitFor(1).size(), 1u) << c.label;
    } else {
      EXPECT_EQ(rsp["error"].asInt(), -8) << c.label;
      EXPECT_EQ(rsp["session"].asInt(), -1) << c.label;
      EXPECT_EQ(rsp["seq"].asInt(), 5) << c.label << ": the refusal echoes the setup's seq";
      EXPECT_EQ(rsp["tokon"].asString(), token) << c.label;
      // The refusal has been read by now, so the setup has been handled and a call passed on for
      // it would already be recorded.
      EXPECT_TRUE(user_.records().empty()) << c.label;
    }
  }
}

// --- setup, legs and the session counter -----------------------------------

TEST_F(Pravik2SessionTest, SetupReachesTheCallUserAndTheLegAnswersWithTheSessionCounter) {
  Client first(port_);   // session 0
  Client client(port_);  // session 1
  const std::string token = loginOk(client);
  client.send(Client::setup(token, 77));
  Json::Value rsp = client.read();
  // The leg's answer: session number, the call manager's ports, counter 0.
  EXPECT_EQ(rsp["msg"].asString(), "setup_rsp");
  EXPECT_EQ(rsp["error"].asInt(), 0);
  EXPECT_EQ(rsp["session"].asInt(), 1);
  EXPECT_EQ(rsp["vport"].asInt(), 26000);
  EXPECT_EQ(rsp["aport"].asInt(), 26002);
  EXPECT_EQ(rsp["seq"].asInt(), 0) << "the leg numbers from the session counter, not the setup";
  EXPECT_EQ(rsp["tokon"].asString(), "");
  EXPECT_EQ(rsp["ip"].asString(), "");

  auto records = user_.waitFor(1);
  ASSERT_EQ(records.size(), 1u);
  const CallRecord& r = records[0];
  EXPECT_EQ(r.kind, CallRecord::kNew);
  EXPECT_EQ(r.vport, 5000);
  EXPECT_EQ(r.vtran, 1);
  EXPECT_EQ(r.aport, 5002);
  EXPECT_EQ(r.atran, 0);
  EXPECT_EQ(r.playerMode, 2);
  EXPECT_EQ(r.hostName, "phone");
  EXPECT_EQ(r.hostIp, "127.0.0.1");
  EXPECT_EQ(r.deviceType, 3);
  EXPECT_EQ(r.call->sessionId(), 1);
  EXPECT_EQ(r.call->token(), token);
  EXPECT_EQ(r.call->getLegState(), 10);

  // Messages through the leg go on counting, whatever their type; the
  // session's own answers do not advance the counter.
  client.send(Client::setup("wrong", 3));
  EXPECT_EQ(client.read()["seq"].asInt(), 3);
  runOnIo([&] {
    r.call->sendUpdate(2, 0);
    r.call->sendNotify(7);
    r.call->sendHangup();
  });
  const char* types[] = {"update", "notify", "hangup"};
  for (int i = 0; i < 3; ++i) {
    Json::Value m = client.read();
    EXPECT_EQ(m["msg"].asString(), types[i]);
    EXPECT_EQ(m["seq"].asInt(), i + 1);
    EXPECT_EQ(m["session"].asInt(), 1);
    EXPECT_EQ(m["tokon"].asString(), token);
  }
}

TEST_F(Pravik2SessionTest, RefusedCallIsAnsweredWithTheSessionNumberAndCode) {
  user_.answer = RecordingCallUser::Answer::kRefuse;
  Client client(port_);
  client.send(Client::setup(loginOk(client), 1));
  Json::Value rsp = client.read();
  EXPECT_EQ(rsp["error"].asInt(), -15);
  // The session's real number, which is 0 for the first connection. A setup refused for its token
  // carries -1 instead.
  EXPECT_EQ(rsp["session"].asInt(), 0);
  EXPECT_EQ(rsp["vport"].asInt(), 0);
  EXPECT_EQ(rsp["aport"].asInt(), 0);
}

TEST_F(Pravik2SessionTest, WithoutACallManagerEverySetupIsRefusedWithMinus14) {
  // Done before a client connects, so no session is using the call user. The token is valid here,
  // hence the answer has the session's number and not -1.
  manager_.setCallUser(nullptr);
  Client client(port_);
  client.send(Client::setup(loginOk(client), 1));
  Json::Value rsp = client.read();
  EXPECT_EQ(rsp["msg"].asString(), "setup_rsp");
  EXPECT_EQ(rsp["error"].asInt(), -14);
  EXPECT_EQ(rsp["session"].asInt(), 0);
}

TEST_F(Pravik2SessionTest, AuthCodeIsCheckedForDeviceType6Only) {
  struct Case {
    const char* label;
    const char* authCode;
    int deviceType;
    const char* pin;
    bool served;
  } cases[] = {
      {"no code set, device 6", "", 6, "anything", true},
      {"device 6, right pin", "wxyz-code", 6, "wxyz-code", true},
      {"device 6, wrong pin", "wxyz-code", 6, "1111-pin", false},
      {"device 6, pin a prefix of the code", "wxyz-code", 6, "wxyz", false},
      {"device 5, wrong pin", "wxyz-code", 5, "1111-pin", true},
  };
  // The code is of letters that no login token (a UUID, in hex), port or
  // other number in a trace line holds: a token's tail is never taken for it.
  TraceCapture trace;  // for what must never be in it
  for (const auto& c : cases) {
    ASSERT_TRUE(waitForSessions(0));
    user_.clear();
    settings_.reset();
    ASSERT_EQ(settings_.setOption("auth_code", c.authCode), 0);
    Client client(port_);
    const std::string token = loginOk(client);
    client.send(R"({"msg":"setup","tokon":")" + token + R"(","name":"tv","pin":")" + c.pin +
                R"(","seq":2,"vport":1,"aport":2,"device_type":)" + std::to_string(c.deviceType) +
                "}");
    Json::Value rsp = client.read();
    if (c.served) {
      EXPECT_EQ(rsp["error"].asInt(), 0) << c.label;
      EXPECT_EQ(user_.waitFor(1).size(), 1u) << c.label;
    } else {
      EXPECT_EQ(rsp["error"].asInt(), -10) << c.label;
      EXPECT_EQ(rsp["session"].asInt(), -1) << c.label;
      EXPECT_EQ(rsp["seq"].asInt(), 2) << c.label;
      EXPECT_TRUE(user_.records().empty()) << c.label;
    }
  }
  // Neither the code nor a pin reaches the trace (every refusal was
  // answered, so its line was traced before).
  ASSERT_TRUE(trace.drain());
  for (const auto& line : trace.lines()) {
    EXPECT_EQ(line.find("wxyz"), std::string::npos) << line;
    EXPECT_EQ(line.find("1111-pin"), std::string::npos) << line;
  }
}

TEST_F(Pravik2SessionTest, ASecondSetupEndsTheRunningCallFirst) {
  Client client(port_);
  const std::string token = loginOk(client);
  client.send(Client::setup(token, 1));
  client.read();
  client.send(Client::setup(token, 2));
  client.read();
  auto records = user_.waitFor(3);
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[0].kind, CallRecord::kNew);
  EXPECT_EQ(records[1].kind, CallRecord::kEnd);
  EXPECT_EQ(records[1].call, records[0].call);
  EXPECT_EQ(records[1].reason, 0);
  EXPECT_EQ(records[2].kind, CallRecord::kNew);
  // The replaced leg no longer reaches the session: what it sends never
  // arrives (the next text is the answer to a login sent after it).
  runOnIo([&] { EXPECT_EQ(records[0].call->sendUpdate(2, 0), 0); });
  EXPECT_EQ(client.login()["msg"].asString(), "login_rsp");
  // The connection's end ends only the current call, once.
  client.closeNow();
  records = user_.waitFor(4);
  ASSERT_EQ(records.size(), 4u);
  EXPECT_EQ(records[3].kind, CallRecord::kEnd);
  EXPECT_EQ(records[3].call, records[2].call);
  EXPECT_EQ(records[3].reason, -6);
}

// --- hangup and update --------------------------------------------------------

TEST_F(Pravik2SessionTest, HangupEndsTheNamedCallOrAnswersMinus8) {
  Client client(port_);
  const std::string token = loginOk(client);
  // No call yet: answered with the number asked for.
  client.send(Client::hangup(token, 0, 11));
  Json::Value rsp = client.read();
  EXPECT_EQ(rsp["msg"].asString(), "hangup_rsp");
  EXPECT_EQ(rsp["error"].asInt(), -8);
  EXPECT_EQ(rsp["session"].asInt(), 0);
  EXPECT_EQ(rsp["seq"].asInt(), 11);
  // Wrong token: session -1.
  client.send(Client::hangup("bad", 0, 12));
  rsp = client.read();
  EXPECT_EQ(rsp["error"].asInt(), -8);
  EXPECT_EQ(rsp["session"].asInt(), -1);

  client.send(Client::setup(token, 1));
  client.read();
  // A number without a call.
  client.send(Client::hangup(token, 5, 13));
  rsp = client.read();
  EXPECT_EQ(rsp["error"].asInt(), -8);
  EXPECT_EQ(rsp["session"].asInt(), 5);
  // The right number: the call ends with reason 0 and nothing is sent back.
  client.send(Client::hangup(token, 0, 14));
  auto records = user_.waitFor(2);
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[1].kind, CallRecord::kEnd);
  EXPECT_EQ(records[1].reason, 0);
  EXPECT_EQ(client.login()["msg"].asString(), "login_rsp") << "no answer to the hangup";
  // The call is gone: a second hangup is answered, a close ends nothing more.
  client.send(Client::hangup(client.login()["tokon"].asString(), 0, 15));
  // This refusal is about the missing call, not the token: the hangup carried the token of a fresh
  // login, since the login used as a probe above had replaced the first one.
  EXPECT_EQ(client.read()["error"].asInt(), -8);
  client.closeNow();
  EXPECT_TRUE(waitForSessions(0));
  EXPECT_EQ(user_.records().size(), 2u);
}

TEST_F(Pravik2SessionTest, UpdatesWithTheTokenReachTheCallUser) {
  Client client(port_);
  const std::string token = loginOk(client);
  client.send(Client::update(token, 0, 2, 1));  // no call yet: ignored
  client.send(Client::setup(token, 1));
  client.read();
  client.send(Client::update("bad", 0, 3, 1));  // wrong token: ignored
  client.send(Client::update(token, 4, 3, 1));  // wrong session: ignored
  client.send(Client::update(token, 0, 2, 7));
  client.send(Client::update(token, 0, -1, -2));
  // Three records are the new call and the two valid updates. Messages are handled in order, so an
  // ignored update that got through would sit in front of them and show up as records[1], for
  // instance with ctrl 3.
  auto records = user_.waitFor(3);
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[1].kind, CallRecord::kUpdate);
  EXPECT_EQ(records[1].ctrl, 2);
  EXPECT_EQ(records[1].value, 7);
  EXPECT_EQ(records[2].ctrl, -1);
  EXPECT_EQ(records[2].value, -2);
  EXPECT_EQ(client.login()["msg"].asString(), "login_rsp") << "updates are never answered";
}

TEST_F(Pravik2SessionTest, OtherMessagesAndBadTextsAreDroppedAndTheSessionStays) {
  Client client(port_);
  for (const char* text : otherMessages()) client.send(text);
  // Nothing answers them: the next text is the login's answer.
  EXPECT_EQ(client.login()["msg"].asString(), "login_rsp");

  client.send("{not json");
  client.send(R"({"user":"mavel"})");
  client.send(R"({"msg":null,"user":"mavel"})");
  client.send("[1,2,3]");
  // Wrong-typed values are handled like missing ones.
  client.send(R"({"msg":"login","user":["mavel"],"pass":"x","seq":1})");
  Json::Value rsp = client.read();
  EXPECT_EQ(rsp["msg"].asString(), "login_rsp");
  EXPECT_EQ(rsp["error"].asInt(), -1);
  EXPECT_EQ(client.login()["error"].asInt(), 0) << "the session still serves";
}

TEST_F(Pravik2SessionTest, PasswordsAndPinsNeverReachTheTrace) {
  TraceCapture trace;  // for what must never be in it
  Client client(port_);
  const std::string token = client.login("mavel", "hunter2-pass")["tokon"].asString();
  client.send(R"({"msg":"setup","tokon":")" + token +
              R"(","name":"tv","pin":"pqrs-pin","seq":2,"vport":1,"aport":2,"device_type":6})");
  client.read();
  client.send(R"({"msg":"login","user":"x","pass":"hunter2-bad)");  // invalid JSON too
  client.send(R"({"msg":"login","user":"mavel","pass":"hunter2-three","seq":1})");
  client.read();
  // The last login was answered: every line about the texts before it was
  // traced, and drain() delivers them.
  ASSERT_TRUE(trace.drain());
  for (const auto& line : trace.lines()) {
    EXPECT_EQ(line.find("hunter2"), std::string::npos) << line;
    // Letters no token (hex), port or number in a trace line holds.
    EXPECT_EQ(line.find("pqrs"), std::string::npos) << line;
  }
}

// --- framing ---------------------------------------------------------------------

TEST_F(Pravik2SessionTest, AMessageSplitOverThreeReadsIsHandledOnceWhenItsNulArrives) {
  Client client(port_);
  ASSERT_TRUE(waitForSessions(1));
  const std::string login = std::string(R"({"msg":"login","user":"mavel","pass":"p","seq":1})") +
                            "\n" + std::string(1, '\0');
  client.sendRaw(login.substr(0, 10));
  // Waiting between the pieces makes sure that the server has read the first 10 bytes by
  // themselves; otherwise TCP could deliver the pieces together and nothing would be split. The
  // next wait expects 10 + 20 = 30.
  ASSERT_TRUE(waitBuffered(0, 10));
  client.sendRaw(login.substr(10, 20));
  ASSERT_TRUE(waitBuffered(0, 30));
  client.sendRaw(login.substr(30));
  EXPECT_EQ(client.read()["msg"].asString(), "login_rsp");
  EXPECT_TRUE(waitBuffered(0, 0));
  EXPECT_EQ(client.login()["msg"].asString(), "login_rsp") << "handled exactly once";
}

TEST_F(Pravik2SessionTest, OneReadWithManyMessagesHandsOnEachOnceInOrder) {
  Client client(port_);
  const std::string token = loginOk(client);
  // Two messages in one write, then ~3000 bytes of hangups for numbers
  // without a call, with empty texts in between.
  std::string burst;
  int count = 0;
  // With 36-character tokens this makes 35 hangups of 87 or 88 bytes, plus five empty texts at
  // counts 0, 7, 14, 21 and 28. The burst is longer than the longest text allowed, which shows
  // that the limit applies to one text and not to what arrives together.
  while (burst.size() < 3000) {
    burst += Client::hangup(token, 100 + count, count) + "\n" + std::string(1, '\0');
    if (count % 7 == 0) burst += std::string(1, '\0');  // an empty text
    ++count;
  }
  client.sendRaw(burst);
  // One answer per hangup and none for the empty texts; an extra, lost or reordered answer would
  // shift the numbers.
  for (int i = 0; i < count; ++i) {
    Json::Value rsp = client.read();
    ASSERT_EQ(rsp["msg"].asString(), "hangup_rsp") << i;
    EXPECT_EQ(rsp["session"].asInt(), 100 + i);
    EXPECT_EQ(rsp["seq"].asInt(), i);
  }
  EXPECT_EQ(client.login()["msg"].asString(), "login_rsp");
}

TEST_F(Pravik2SessionTest, TwoThousandFortyEightBytesWithoutNulCloseTheSession) {
  Client client(port_);
  const std::string token = loginOk(client);
  client.send(Client::setup(token, 1));
  client.read();
  const std::weak_ptr<Pravik2Session> session = findSession(0);
  ASSERT_FALSE(session.expired());
  client.sendRaw(std::string(2047, 'x'));
  ASSERT_TRUE(waitBuffered(0, 2047));  // 2047 bytes may still become a text
  client.sendRaw("y");
  EXPECT_TRUE(client.waitClosed());
  auto records = user_.waitFor(2);
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[1].kind, CallRecord::kEnd);
  EXPECT_EQ(records[1].reason, -6);
  EXPECT_TRUE(waitForSessions(0));
  EXPECT_TRUE(waitFreed(session)) << "the leg the record holds does not keep its session";
}

TEST_F(Pravik2SessionTest, ALongestTextOf2047BytesIsStillHandled) {
  Client client(port_);
  std::string login = R"({"msg":"login","user":"mavel","pass":")";
  const std::string tail = R"(","seq":1})";
  // The opening has 38 characters and the tail 10, so 1999 letters of padding give 2047. With its
  // NUL the message is 2048 bytes, the same amount that closes the session when none of them is a
  // NUL.
  login += std::string(2047 - login.size() - tail.size(), 'p') + tail;
  ASSERT_EQ(login.size(), 2047u);
  client.sendRaw(login + std::string(1, '\0'));
  EXPECT_EQ(client.read()["error"].asInt(), 0);
}

// --- sending while the peer does not read ------------------------------------------

TEST_F(Pravik2SessionTest, APeerThatStopsReadingGetsTheOldestAnswersInOrder) {
  Client client(port_, 4096);
  const std::string token = loginOk(client);
  // Keep the server's socket buffer small so the send queue fills quickly.
  runOnIo([&] {
    auto s = manager_.findSession(0);
    ASSERT_TRUE(s && s->tcpConnection());
    int size = 4096;
    ::setsockopt(s->tcpConnection()->get_handle(), SOL_SOCKET, SO_SNDBUF, &size, sizeof(size));
  });
  constexpr int kRequests = 2000;  // ~150 KB of answers: more than socket, staging and queue
  std::string all;
  for (int i = 0; i < kRequests; ++i)
    all += Client::hangup(token, i, i) + "\n" + std::string(1, '\0');
  client.sendRaw(all);
  ASSERT_TRUE(waitAllHandled(client, 0));

  // Now read: a gap-free prefix of the answers, oldest first. Once the
  // session has nothing left to send, a new request is answered after them.
  auto pending = [&] {
    size_t n = 0;
    runOnIo([&] {
      auto s = manager_.findSession(0);
      if (s) n = s->pendingSendBytes();
    });
    return n;
  };
  bool marked = false;
  int got = 0;
  for (;;) {
    if (!marked && pending() == 0) {
      client.send(Client::hangup(token, 999999, 999999));
      marked = true;
    }
    Json::Value rsp = client.read();
    ASSERT_EQ(rsp["msg"].asString(), "hangup_rsp")
        << "after " << got << " answers, " << pending() << " bytes pending, marked " << marked;
    if (rsp["session"].asInt() == 999999) break;
    ASSERT_EQ(rsp["session"].asInt(), got) << "nothing lost or reordered before the drop";
    ++got;
  }
  // At least what the staging buffer and the queue hold (answers to numbers
  // of four digits are the longest).
  Pravik2HangupRsp sample;
  sample.tokon = token;
  sample.seq = sample.session = 1000;
  sample.error = -8;
  std::string text;
  sample.encode(text);
  EXPECT_GE(got, static_cast<int>((SendQueue::kStagingSize + SendQueue::kHighWaterMark) /
                                  (text.size() + 1)));
  EXPECT_LT(got, kRequests);
  EXPECT_EQ(sessionCount(), 1u) << "a full queue drops messages but keeps the session";
}

// --- closing ---------------------------------------------------------------------------

TEST_F(Pravik2SessionTest, ConnectionCloseEndsTheCallWithMinus6AndFreesTheSession) {
  Client client(port_);
  const std::string token = loginOk(client);
  client.send(Client::setup(token, 1));
  client.read();
  auto records = user_.waitFor(1);
  const std::weak_ptr<Pravik2Session> session = findSession(0);
  ASSERT_FALSE(session.expired());
  client.closeNow();
  records = user_.waitFor(2);
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[1].kind, CallRecord::kEnd);
  EXPECT_EQ(records[1].reason, -6);
  EXPECT_EQ(records[1].call, records[0].call);
  EXPECT_TRUE(waitForSessions(0));
  EXPECT_TRUE(waitFreed(session)) << "the leg the record holds does not keep its session";
  // The leg outlives its session: sending through it goes nowhere, harmlessly.
  runOnIo([&] { EXPECT_EQ(records[0].call->sendSetupRspError(-14), 0); });
  EXPECT_EQ(user_.records().size(), 2u);
}

// A send that fails (here: the server's side of the socket no longer
// writes) closes the session at once, also when it fails inside the handling
// of a received message, and ends the session's call with -6.
TEST_F(Pravik2SessionTest, AFailedSendClosesTheSessionAndEndsItsCallWithMinus6) {
  enum Trigger { kLegSend, kAnswerToAHangup };
  for (Trigger trigger : {kLegSend, kAnswerToAHangup}) {
    ASSERT_TRUE(waitForSessions(0));
    user_.clear();
    Client client(port_);
    const std::string token = loginOk(client);
    client.send(Client::setup(token, 1));
    client.read();
    auto records = user_.waitFor(1);
    ASSERT_EQ(records.size(), 1u);
    const int32_t id = records[0].call->sessionId();
    runOnIo([&] {
      auto s = manager_.findSession(id);
      ASSERT_TRUE(s && s->tcpConnection());
      ::shutdown(s->tcpConnection()->get_handle(), SHUT_WR);
    });
    if (trigger == kLegSend) {
      runOnIo([&] { EXPECT_EQ(records[0].call->sendUpdate(2, 0), 0); });
    } else {
      // A hangup for a number without a call, then a setup, in one read: the
      // hangup's answer fails and closes the session; the setup, which would
      // reach the call user, is not looked at.
      client.sendRaw(Client::hangup(token, 5, 1) + "\n" + std::string(1, '\0') +
                     Client::setup(token, 2) + "\n" + std::string(1, '\0'));
    }
    records = user_.waitFor(2);
    ASSERT_EQ(records.size(), 2u) << trigger;
    EXPECT_EQ(records[1].kind, CallRecord::kEnd);
    EXPECT_EQ(records[1].reason, -6);
    // The IO thread has handled the whole read by the time it tells the
    // session count.
    EXPECT_TRUE(waitForSessions(0)) << trigger;
    EXPECT_EQ(user_.records().size(), 2u) << "nothing after the failed answer is handled";
  }
}

// The call manager's answer fails inside onNewPravik2Call: the new call is
// already in the session's calls, so the close ends it.
TEST_F(Pravik2SessionTest, ACallWhoseAnswerFailsIsStillEnded) {
  Client client(port_);
  const std::string token = loginOk(client);
  // Done after the login answer has been read and before the setup, so the first send to fail is
  // the answer to the setup.
  runOnIo([&] {
    auto s = manager_.findSession(0);
    ASSERT_TRUE(s && s->tcpConnection());
    ::shutdown(s->tcpConnection()->get_handle(), SHUT_WR);
  });
  client.send(Client::setup(token, 1));
  auto records = user_.waitFor(2);
  ASSERT_EQ(records.size(), 2u);
  // The session closes while onNewPravik2Call is still running, so the end is reported from inside
  // the new-call callback. kNew comes first because the recording user stores it before answering.
  EXPECT_EQ(records[0].kind, CallRecord::kNew);
  EXPECT_EQ(records[1].kind, CallRecord::kEnd);
  EXPECT_EQ(records[1].call, records[0].call);
  EXPECT_EQ(records[1].reason, -6);
  EXPECT_TRUE(waitForSessions(0));
}

TEST_F(Pravik2SessionTest, SessionNumbersKeepGrowing) {
  // Each client disconnects at the end of its round, yet the next session gets a new number. After
  // 0, 1 and 2 the manager is to hand out 3.
  for (int i = 0; i < 3; ++i) {
    Client client(port_);
    client.send(Client::setup(loginOk(client), 1));
    EXPECT_EQ(client.read()["session"].asInt(), i);
  }
  runOnIo([&] { EXPECT_EQ(manager_.nextSessionId(), 3); });
}

// --- trace lines -------------------------------------------------------------------
//
// The lines a user reads in the trace when a Pravik2 session refuses, drops or
// closes something, each checked here once; the tests above check what the
// sender and the call user see.

class Pravik2TraceLines;
using TraceLineCase = testing_support::TraceLineCase<Pravik2TraceLines>;

class Pravik2TraceLines : public Pravik2SessionTest,
                          public ::testing::WithParamInterface<TraceLineCase> {
 public:
  static std::vector<TraceLineCase> cases();
};

std::vector<TraceLineCase> Pravik2TraceLines::cases() {
  using T = Pravik2TraceLines;
  return {
      {"AuthCodeMismatch",
       [](T& t) {
         ASSERT_EQ(t.settings_.setOption("auth_code", "wxyz-code"), 0);
         Client c(t.port_);
         c.send(R"({"msg":"setup","tokon":")" + t.loginOk(c) +
                R"(","name":"tv","pin":"1111-pin","seq":2,"vport":1,"aport":2,"device_type":6})");
         EXPECT_EQ(c.read()["error"].asInt(), -10);
       },
       {"Pravik2ServerSession setup refused, auth code mismatch, session:0"}},
      {"InvalidJson",
       [](T& t) {
         Client c(t.port_);
         c.send("{not json");
         c.login();
       },
       {"Pravik2ServerSession::parseMsg failed:{not json"}},
      {"NoMsgMember",
       [](T& t) {
         Client c(t.port_);
         c.send(R"({"user":"mavel"})");
         c.login();
       },
       {"Pravik2ServerSession::parseMsg failed:{\"user\":\"mavel\"}"}},
      {"OtherMessagesAreNotTraced",
       [](T& t) {
         Client c(t.port_);
         for (const char* text : otherMessages()) c.send(text);
         c.login();
       },
       {},
       "parseMsg failed"},
      {"ReceiveBufferFull",
       [](T& t) {
         Client c(t.port_);
         c.sendRaw(std::string(2048, 'x'));
         EXPECT_TRUE(c.waitClosed());
       },
       {"session receive buffer full"}},
      {"SessionClosedAndFreed",
       [](T& t) {
         Client c(t.port_);
         t.loginOk(c);
         c.closeNow();
         EXPECT_TRUE(t.waitForSessions(0));
       },
       {"onSessionClose reason:-6 ", "~Pravik2ServerSession _session_id:0 "}},
      {"LegAfterItsSessionClosed",
       [](T& t) {
         Client c(t.port_);
         c.send(Client::setup(t.loginOk(c), 1));
         c.read();
         c.closeNow();
         auto records = t.user_.waitFor(2);
         ASSERT_EQ(records.size(), 2u);
         t.runOnIo([&] { records[0].call->sendSetupRspError(-14); });
       },
       {"session send, no connection!"}},
  };
}

TEST_P(Pravik2TraceLines, AreWritten) { testing_support::expectTraceLines(GetParam(), *this); }

INSTANTIATE_TEST_SUITE_P(Pravik2, Pravik2TraceLines,
                         ::testing::ValuesIn(Pravik2TraceLines::cases()),
                         testing_support::traceLineCaseName<Pravik2TraceLines>);

}  // namespace
}  // namespace cm
