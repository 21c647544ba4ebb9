// The Pellor server session over real loopback TCP: a plain client socket
// speaking PDUs on one side, the IO thread with an acceptor and a session
// manager on the other, a recording call user in place of the call manager,
// and a timer scheduler the test fires by hand (no test waits 15 or 6 s).
// The login deadline, the stranger cap and closing every session, alike for
// both protocols, are tested once for both in
// tests/control/control_session_test.cpp.
#include "pellor/pellor_session.h"

#include <ace/Event_Handler.h>
#include <ace/Time_Value.h>
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "call/call.h"
#include "call/media_desp.h"
#include "core/io_thread.h"
#include "core/library_settings.h"
#include "core/tcp_acceptor.h"
#include "pellor/pellor_call_leg.h"
#include "pellor/pellor_pdu.h"
#include "pellor/pellor_session_manager.h"
#include "platform/byte_io.h"
#include "platform/tick_clock.h"
#include "support/loopback.h"
#include "support/manual_timers.h"
#include "support/record_list.h"
#include "support/session_fixture.h"
#include "support/trace_capture.h"
#include "support/trace_lines.h"
#include "trace/trace.h"

namespace cm {
namespace {

using Bytes = std::vector<uint8_t>;
using testing_support::TraceCapture;
// An upper bound for waiting, not a delay: the helpers return as soon as their condition holds, so
// only a failing test uses the full time.
constexpr auto kTimeout = std::chrono::seconds(5);

// Timers that fire only when the test says so (on the IO thread), picked by
// their delay in whole seconds.
class ManualTimers : public testing_support::ManualTimers {
 public:
  using testing_support::ManualTimers::ManualTimers;
  int fire(int seconds) { return fireWhere(inSeconds(seconds)); }
  int pending(int seconds) { return countWhere(inSeconds(seconds)); }

 private:
  static Pick inSeconds(int seconds) {
    return [seconds](uint32_t delayMs, uint32_t) {
      // The division drops the milliseconds, so a delay of 10000 is found under 10, and one of 1
      // ms under 0. Timers whose delays fall in the same second cannot be told apart.
      return delayMs / 1000 == static_cast<uint32_t>(seconds);
    };
  }
};

// One callback of the call user, copied so that it can be read after the callback has returned.
// host is filled only for kNew and reason only for kEnd. The shared pointer keeps the leg alive,
// and through it the session, until the record is dropped.
struct CallRecord {
  enum Kind { kNew, kConnect, kUpdate, kEnd } kind = kNew;
  std::shared_ptr<Call> call;
  MediaDesp desc{};
  UeHostInfo host{};
  long reason = 0;
};

// Records every call event; answers a new call the way it is told to.
class RecordingCallUser : public ICallUser, public testing_support::RecordList<CallRecord> {
 public:
  enum class Answer { kAccept, kReject, kNone };

  void onNewCall(std::shared_ptr<Call> call, const MediaDesp* offer,
                 const UeHostInfo* host) override {
    CallRecord r;
    r.call = call;
    // Both pointers are used without a check, so a new call must come with an offer and a host.
    r.desc = *offer;
    r.host = *host;
    call->setChannelId(++channels_);
    // The record goes in before the answer goes out. A client that has read its SetupCallResp can
    // therefore rely on finding the record, which loginAndCall() does.
    add(r);
    if (answer == Answer::kAccept) {
      MediaDesp a;
      std::memset(&a, 0, sizeof(a));
      a.type = kMediaDespAudioVideo;
      a.videoDesp.ipinfo.port = 25002;
      a.audioDesp.ipinfo.port = 25004;
      call->accept(a);
    } else if (answer == Answer::kReject) {
      // The session refuses with -14 as well, so the client cannot tell who refused. The tests use
      // the number of records for that.
      call->reject(-14);
    }
  }
  void onConnectCall(std::shared_ptr<Call> call, const MediaDesp* desc) override {
    add(record(CallRecord::kConnect, call, desc));
  }
  void onCallUpdate(std::shared_ptr<Call> call, const MediaDesp* desc) override {
    add(record(CallRecord::kUpdate, call, desc));
  }
  void onCallEnd(std::shared_ptr<Call> call, const long& reason) override {
    CallRecord r = record(CallRecord::kEnd, call, nullptr);
    r.reason = reason;
    add(r);
  }

  // Read in onNewCall() without the lock, so set it before the client sends a call-in.
  Answer answer = Answer::kAccept;

 private:
  static CallRecord record(CallRecord::Kind kind, std::shared_ptr<Call> call,
                           const MediaDesp* desc) {
    CallRecord r;
    r.kind = kind;
    r.call = std::move(call);
    if (desc != nullptr) r.desc = *desc;
    return r;
  }
  unsigned channels_ = 0;
};

// One PDU as the client read it. valid stays false when the connection closed or the timeout
// passed before the whole body was there.
struct Pdu {
  PellorPduHeader header;
  Bytes bytes;  // header and body
  bool valid = false;
  const uint8_t* body() const { return bytes.data() + 28; }
};

// A blocking loopback client speaking PDUs.
class Client : public testing_support::LoopbackClient {
 public:
  explicit Client(uint16_t port) : LoopbackClient(port) {}

  void send(const Bytes& bytes) { ASSERT_TRUE(sendBytes(bytes.data(), bytes.size())); }
  bool readExactly(uint8_t* out, size_t n) {
    size_t got = 0;
    while (got < n) {
      const long r = receiveSome(out + got, n - got);
      if (r <= 0) return false;
      got += static_cast<size_t>(r);
    }
    return true;
  }
  // The next PDU (the little-endian LogoutResp included).
  Pdu read() {
    Pdu p;
    p.bytes.resize(28);
    if (!readExactly(p.bytes.data(), 28)) return p;
    size_t bodyLen = 0;
    if (PellorPdu::isLogoutResp(p.bytes.data(), 28)) {
      p.header.msgType = LogoutResp;
      bodyLen = PellorPdu::kResultBlockSize;
    } else {
      PellorPdu::decodeHeader(p.bytes.data(), 28, &p.header);
      bodyLen = p.header.bodyLen;
    }
    p.bytes.resize(28 + bodyLen);
    p.valid = readExactly(p.bytes.data() + 28, bodyLen);
    return p;
  }
  // Logs in and returns the LoginResp's result block.
  PellorResultBlock login(const std::string& name = "sender", const std::string& auth = "") {
    send(PellorPdu::buildLoginRqst(name, auth));
    Pdu p = read();
    PellorResultBlock block;
    block.result = 999;
    EXPECT_EQ(p.header.msgType, static_cast<uint32_t>(LoginResp));
    if (p.valid) PellorPdu::decodeResultBlock(p.body(), p.bytes.size() - 28, &block);
    return block;
  }
  // A call-in; returns the SetupCallResp.
  PellorSetupCallResp callIn(uint32_t uid, uint32_t seq, int32_t type = kMediaDespAudioVideo) {
    send(setupRqst(uid, seq, type));
    Pdu p = read();
    PellorSetupCallResp resp;
    resp.result = 999;
    EXPECT_EQ(p.header.msgType, static_cast<uint32_t>(SetupCallResp));
    if (p.valid) {
      PellorPdu::decodeSetupCallResp(p.body(), p.bytes.size() - 28, &resp);
      lastHeaderResult = p.header.result;
    }
    return resp;
  }
  static Bytes setupRqst(uint32_t uid, uint32_t seq, int32_t type = kMediaDespAudioVideo) {
    PellorSetupBody body;
    body.callId = {uid, seq};
    body.offer.type = type;
    body.offer.videoDesp.ipinfo.addr = 0xC6336405;  // 198.51.100.5
    body.offer.audioDesp.ipinfo.addr = 0xC6336405;
    body.offer.videoDesp.ipinfo.port = 5000;
    std::strcpy(body.host.hostName, "phone");
    std::strcpy(body.host.ipAddr, "198.51.100.5");
    return PellorPdu::buildSetupCallRqst(body);
  }

  // The header result of the last complete SetupCallResp. The body carries a result of its own,
  // which callIn() returns.
  int32_t lastHeaderResult = 999;
};

class PellorSessionTest
    : public testing_support::SessionFixture<PellorSessionManager, ManualTimers> {
 protected:
  void SetUp() override {
    manager_.setCallUser(&user_);
    SessionFixture::SetUp();
  }
  // The legs, and the sessions they hold, go on the IO thread.
  void releaseOnIo() override { user_.clear(); }

  void setAuthCode(const std::string& code) {
    ASSERT_EQ(settings_.setOption("auth_code", code.c_str()), 0);
  }
  // The only session (or null).
  std::shared_ptr<PellorSession> onlySession() {
    return manager_.sessionCount() == 1 ? manager_.sessionList().front() : nullptr;
  }
  bool waitBuffered(size_t bytes) {
    const auto deadline = std::chrono::steady_clock::now() + kTimeout;
    while (std::chrono::steady_clock::now() < deadline) {
      size_t n = SIZE_MAX;
      runOnIo([&] {
        if (auto s = onlySession()) n = s->bufferedBytes();
      });
      if (n == bytes) return true;
      std::this_thread::yield();
    }
    return false;
  }
  int fire(int seconds) {
    int n = 0;
    runOnIo([&] { n = timers_.fire(seconds); });
    return n;
  }
  // Logs in a fresh client and calls in once (accepted).
  std::shared_ptr<Call> loginAndCall(Client& c, uint32_t* uid, uint32_t seq = 1) {
    *uid = c.login().uid;
    PellorSetupCallResp resp = c.callIn(*uid, seq);
    EXPECT_EQ(resp.result, 0);
    auto records = user_.records();
    return records.empty() ? nullptr : records.back().call;
  }

  RecordingCallUser user_;  // cleared when the sessions close
};

Bytes join(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// --- framing on the connection -------------------------------------------------

TEST_F(PellorSessionTest, TwoPdusInOneReadAreBothHandledInOrder) {
  Client c(port_);
  // The call-in names the uid the login in front of it will get (100).
  c.send(join({PellorPdu::buildLoginRqst("a", ""), Client::setupRqst(100, 4)}));
  Pdu login = c.read();
  EXPECT_EQ(login.header.msgType, static_cast<uint32_t>(LoginResp));
  Pdu setup = c.read();
  ASSERT_EQ(setup.header.msgType, static_cast<uint32_t>(SetupCallResp));
  EXPECT_EQ(setup.bytes.size(), 1204u);
  // The result is the third word of the body, behind uid and callSeq.
  EXPECT_EQ(platform::loadBe32(setup.body() + 8), 0u) << "accepted";
  EXPECT_EQ(user_.waitFor(1).size(), 1u);
}

TEST_F(PellorSessionTest, APduSplitAfterTenBytesIsHandledOnce) {
  Client c(port_);
  const Bytes login = PellorPdu::buildLoginRqst("split", "");
  c.send(Bytes(login.begin(), login.begin() + 10));
  ASSERT_TRUE(waitBuffered(10));
  c.send(Bytes(login.begin() + 10, login.end()));
  EXPECT_EQ(c.read().header.msgType, static_cast<uint32_t>(LoginResp));
  EXPECT_TRUE(waitBuffered(0));
  // Handled twice, the login would be answered twice before the logout.
  c.send(PellorPdu::buildLogoutRqst());
  EXPECT_EQ(c.read().header.msgType, static_cast<uint32_t>(LogoutResp));
}

TEST_F(PellorSessionTest, AHeaderOnlyPduIsAWholePdu) {
  Client c(port_);
  c.login();
  c.send(PellorPdu::buildLogoutRqst());  // 28 bytes, bodyLen 0
  Pdu p = c.read();
  EXPECT_EQ(p.header.msgType, static_cast<uint32_t>(LogoutResp));
  EXPECT_EQ(p.bytes, PellorPdu::buildLogoutResp());
}

TEST_F(PellorSessionTest, AnOversizedPduClosesTheConnectionWholeOrSplit) {
  for (bool split : {false, true}) {
    ASSERT_TRUE(waitForSessions(0));
    Client c(port_);
    Bytes pdu(28 + 8165, 0);
    PellorPdu::encodeHeader(PellorPdu::makeHeader(SetupCallRqst, 8165), pdu.data(), pdu.size());
    if (split) {
      c.send(Bytes(pdu.begin(), pdu.begin() + 10));
      ASSERT_TRUE(waitBuffered(10));
      c.send(Bytes(pdu.begin() + 10, pdu.begin() + 40));
    } else {
      c.send(pdu);
    }
    EXPECT_TRUE(c.waitClosed()) << split;
    EXPECT_TRUE(waitForSessions(0));
  }
}

// --- idle timer and user ids ---------------------------------------------------

TEST_F(PellorSessionTest, AnIdleConnectionStaysOpenAfterFifteenSeconds) {
  Client c(port_);
  ASSERT_TRUE(waitForSessions(1));
  EXPECT_EQ(timers_.pending(15), 1);
  EXPECT_EQ(fire(15), 1);
  EXPECT_EQ(timers_.pending(15), 0) << "the idle timer fires once";
  EXPECT_EQ(sessionCount(), 1u) << "the connection stays open";
  EXPECT_EQ(c.login().result, 0);
  // A login cancels the idle timer of a fresh session.
  Client d(port_);
  ASSERT_TRUE(waitForSessions(2));
  EXPECT_EQ(timers_.pending(15), 1);
  d.login();
  EXPECT_EQ(timers_.pending(15), 0);
}

TEST_F(PellorSessionTest, UserIdsStartAt100AndGrowOverEverySession) {
  Client a(port_);
  Client b(port_);
  EXPECT_EQ(a.login().uid, 100u);
  EXPECT_EQ(b.login().uid, 101u);
  // A second login on one session replaces its uid: calls must carry the new one.
  EXPECT_EQ(a.login().uid, 102u);
  // Uid 100 was this session's own until its second login; now it is refused like a foreign one.
  EXPECT_EQ(a.callIn(100, 1).result, -14);
  EXPECT_EQ(a.callIn(102, 1).result, 0);
  // A dropped login (body too short) still takes an id.
  a.send(PellorPdu::buildCallIdPdu(LoginRqst, {1, 2}));
  // The dropped login had an 8-byte body in place of 384 and got no response, so the next answer
  // belongs to this one. Number 103 was used up on the way.
  EXPECT_EQ(a.login().uid, 104u);
  EXPECT_EQ(b.login().uid, 105u);
}

// --- login ---------------------------------------------------------------------

TEST_F(PellorSessionTest, LoginEdgeCases) {
  TraceCapture trace;  // for what must never be in it
  setAuthCode("open-sesame");
  struct Case {
    const char* label;
    const char* name;
    const char* auth;
    int32_t result;
  } cases[] = {
      {"empty name, right code", "", "open-sesame", 0},
      {"wrong code", "eve", "open-sesamE", -16},
      {"no code", "eve", "", -16},
      {"longer code", "eve", "open-sesame!", -16},
  };
  for (const Case& k : cases) {
    Client c(port_);
    c.send(PellorPdu::buildLoginRqst(k.name, k.auth));
    Pdu p = c.read();
    ASSERT_TRUE(p.valid) << k.label;
    EXPECT_EQ(p.header.result, 0) << k.label << ": the header result is always 0";
    PellorResultBlock block;
    ASSERT_EQ(PellorPdu::decodeResultBlock(p.body(), 132, &block), 0);
    EXPECT_EQ(block.result, k.result) << k.label;
    EXPECT_EQ(block.protocol, 3);
    // A refused login cannot call in.
    const int32_t want = k.result == 0 ? 0 : -14;
    EXPECT_EQ(c.callIn(block.uid, 1).result, want) << k.label;
    if (want != 0) {
      EXPECT_EQ(c.lastHeaderResult, -14);
    }
  }
  // Every login was answered, so its lines were traced; count() drains.
  EXPECT_EQ(trace.count("open-sesame"), 0) << "neither auth text is traced";
}

TEST_F(PellorSessionTest, TheAuthCodeIsReadAtEveryLogin) {
  Client c(port_);
  EXPECT_EQ(c.login("x", "").result, 0);
  setAuthCode("k1");
  // A refusal leaves the connection open, so the same client can try again with the right text.
  EXPECT_EQ(c.login("x", "").result, -16);
  EXPECT_EQ(c.login("x", "k1").result, 0);
}

TEST_F(PellorSessionTest, ALoginPassWhenSetIsTheAuthTextToCarry) {
  Client c(port_);
  setAuthCode("k1");
  ASSERT_EQ(settings_.setOption("login_pass", "pw-9"), 0);
  EXPECT_EQ(c.login("x", "k1").result, -16);
  // One character short and one too many are both refused: neither a prefix nor an extension is
  // enough.
  EXPECT_EQ(c.login("x", "pw-").result, -16);
  EXPECT_EQ(c.login("x", "pw-99").result, -16);
  EXPECT_EQ(c.login("x", "pw-9").result, 0);
  // Cleared again: the auth code decides as before.
  ASSERT_EQ(settings_.setOption("login_pass", ""), 0);
  EXPECT_EQ(c.login("x", "pw-9").result, -16);
  EXPECT_EQ(c.login("x", "k1").result, 0);
}

// --- call-in -------------------------------------------------------------------

TEST_F(PellorSessionTest, CallInIsRefusedWithoutLoginOrWithAnotherUidOrInLiveMode) {
  Client c(port_);
  PellorSetupCallResp r = c.callIn(0, 1);
  EXPECT_EQ(r.result, -14);
  EXPECT_EQ(c.lastHeaderResult, -14);
  // The refusal repeats the CallID of the request, so the sender can match it.
  EXPECT_EQ(r.callId.uid, 0u);
  EXPECT_EQ(r.callId.callSeq, 1u);
  const uint32_t uid = c.login().uid;
  EXPECT_EQ(c.callIn(uid + 1, 1).result, -14);
  EXPECT_EQ(c.callIn(uid, 2, kMediaDespLive).result, -14);
  // Each refused call-in was answered before this point, so there is nothing left to wait for.
  EXPECT_TRUE(user_.records().empty()) << "no refused call-in reaches the call manager";
}

TEST_F(PellorSessionTest, TheSendersAddressReplacesWhatTheOfferSays) {
  Client c(port_);
  uint32_t uid = 0;
  loginAndCall(c, &uid);
  auto records = user_.waitFor(1);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].desc.videoDesp.ipinfo.addr, 0x7F000001u);  // 127.0.0.1, not 198.51.100.5
  EXPECT_EQ(records[0].desc.audioDesp.ipinfo.addr, 0x7F000001u);
  // Only the addresses are replaced by that of the connection; the port stays as offered.
  EXPECT_EQ(records[0].desc.videoDesp.ipinfo.port, 5000);
  EXPECT_STREQ(records[0].host.ipAddr, "127.0.0.1");
  EXPECT_STREQ(records[0].host.hostName, "phone");
  EXPECT_EQ(records[0].call->callId().uid, uid);
}

TEST_F(PellorSessionTest, TheSetupBodyMustHoldItsWholeLayout) {
  // Several calls on one connection.
  ASSERT_EQ(settings_.setOption("max_channels_per_session", "32"), 0);
  Client c(port_);
  const uint32_t uid = c.login().uid;
  for (size_t bodyLen : {size_t{1907}, size_t{1908}, size_t{2000}}) {
    Bytes pdu = Client::setupRqst(uid, static_cast<uint32_t>(bodyLen));
    pdu.resize(28 + bodyLen, 0xEE);
    platform::storeBe32(pdu.data() + 24, static_cast<uint32_t>(bodyLen));
    c.send(pdu);
  }
  // The 1907-byte one is dropped without an answer.
  PellorSetupCallResp first = c.callIn(uid, 9);  // reads the first answer there is
  (void)first;
  auto records = user_.waitFor(3);
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[0].call->callId().callSeq, 1908u);
  EXPECT_EQ(records[1].call->callId().callSeq, 2000u);
  EXPECT_EQ(records[2].call->callId().callSeq, 9u);
}

TEST_F(PellorSessionTest, ACallInWithARunningCallIdEndsTheRunningCallFirst) {
  Client c(port_);
  uint32_t uid = 0;
  std::shared_ptr<Call> first = loginAndCall(c, &uid, 5);
  EXPECT_EQ(c.callIn(uid, 5).result, 0);
  auto records = user_.waitFor(3);
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[1].kind, CallRecord::kEnd);
  EXPECT_EQ(records[1].call, first);
  EXPECT_EQ(records[2].kind, CallRecord::kNew);
  // The new call has taken the place of the old one under the same CallID.
  runOnIo([&] { EXPECT_EQ(onlySession()->callMap().size(), 1u); });
}

TEST_F(PellorSessionTest, ASessionHoldsAtMost32Calls) {
  user_.answer = RecordingCallUser::Answer::kReject;  // refused calls stay held too
  Client c(port_);
  const uint32_t uid = c.login().uid;
  for (uint32_t seq = 1; seq <= PellorSession::kMaxCallsPerSession; ++seq)
    ASSERT_EQ(c.callIn(uid, seq).result, -14) << "refused by the call user";
  EXPECT_EQ(user_.records().size(), PellorSession::kMaxCallsPerSession);
  EXPECT_EQ(c.callIn(uid, 999).result, -14);
  EXPECT_EQ(user_.records().size(), PellorSession::kMaxCallsPerSession)
      << "the call beyond the limit does not reach the call user";
  // A call the session holds may still be called in again (it replaces itself).
  EXPECT_EQ(c.callIn(uid, 1).result, -14);
  EXPECT_EQ(user_.records().size(), PellorSession::kMaxCallsPerSession + 2u);
}

// --- connect, modify, hangup, key frame ------------------------------------------

TEST_F(PellorSessionTest, ConnectModifyAndHangupReachTheCallUserForHeldCallsOnly) {
  Client c(port_);
  uint32_t uid = 0;
  std::shared_ptr<Call> call = loginAndCall(c, &uid, 1);
  MediaDesp d{};
  d.videoDesp.width = -1;
  d.videoDesp.height = -1;
  c.send(PellorPdu::buildCallMediaPdu(ConnectCallRqst, {uid, 1}, d));
  c.send(PellorPdu::buildCallMediaPdu(ModifyCallRqst, {uid, 1}, d));
  c.send(PellorPdu::buildCallMediaPdu(ConnectCallRqst, {uid, 77}, d));  // no such call
  c.send(PellorPdu::buildCallIdPdu(IFrameRqst, {uid, 1}));
  c.send(PellorPdu::buildCallIdPdu(HangupCallRqst, {uid, 1}));
  c.send(PellorPdu::buildCallIdPdu(HangupCallRqst, {uid, 1}));  // already gone
  auto records = user_.waitFor(4);
  ASSERT_EQ(records.size(), 4u);
  EXPECT_EQ(records[1].kind, CallRecord::kConnect);
  EXPECT_EQ(records[1].desc.videoDesp.width, -1);
  EXPECT_EQ(records[2].kind, CallRecord::kUpdate);
  EXPECT_EQ(records[3].kind, CallRecord::kEnd);
  EXPECT_EQ(records[3].reason, 0);
  EXPECT_EQ(records[3].call, call);
  // A connect with a body too short for its layout is dropped.
  Bytes shortConnect = PellorPdu::buildCallMediaPdu(ConnectCallRqst, {uid, 1}, d);
  shortConnect.resize(28 + 1171);
  platform::storeBe32(shortConnect.data() + 24, 1171);
  c.send(shortConnect);
  // A round trip: everything before it has been handled, and none of the
  // key-frame request, the unknown call's connect, the second hangup or the
  // short connect was answered (the next PDU is the LoginResp).
  EXPECT_EQ(c.login().result, 0);
  EXPECT_EQ(user_.records().size(), 4u);
}

// --- bounds on logged-in senders -------------------------------------------------

TEST_F(PellorSessionTest, OneConnectionHoldsOneChannelUnlessMoreAreAllowed) {
  Client c(port_);
  uint32_t uid = 0;
  loginAndCall(c, &uid, 1);
  EXPECT_EQ(c.callIn(uid, 2).result, PellorPdu::kCallRefused);
  EXPECT_EQ(c.lastHeaderResult, PellorPdu::kCallRefused);
  EXPECT_EQ(user_.records().size(), 1u) << "the call manager never saw the second";
  // A refused call holds no channel; a hung-up one no longer does.
  c.send(PellorPdu::buildCallIdPdu(HangupCallRqst, {uid, 1}));
  user_.answer = RecordingCallUser::Answer::kReject;
  EXPECT_EQ(c.callIn(uid, 3).result, -14);
  user_.answer = RecordingCallUser::Answer::kAccept;
  EXPECT_EQ(c.callIn(uid, 4).result, 0);
  ASSERT_EQ(settings_.setOption("max_channels_per_session", "2"), 0);
  EXPECT_EQ(c.callIn(uid, 5).result, 0);
  EXPECT_EQ(c.callIn(uid, 6).result, PellorPdu::kCallRefused);
}

TEST_F(PellorSessionTest, LoginsBeyondMaxSessionsAreRefusedBusyAndClosed) {
  ASSERT_EQ(settings_.setOption("max_sessions", "2"), 0);
  Client a(port_);
  Client b(port_);
  EXPECT_EQ(a.login().result, 0);
  EXPECT_EQ(b.login().result, 0);
  EXPECT_EQ(b.login().result, 0) << "a second login of a held session is no newcomer";
  Client c(port_);
  EXPECT_EQ(c.login().result, PellorPdu::kLoginBusy);
  EXPECT_TRUE(c.waitClosed());
  ASSERT_TRUE(waitForSessions(2));
  a.send(PellorPdu::buildLogoutRqst());
  EXPECT_TRUE(a.waitClosed());
  ASSERT_TRUE(waitForSessions(1));
  Client d(port_);
  EXPECT_EQ(d.login().result, 0) << "a place became free";
}

TEST_F(PellorSessionTest, ALoggedInSessionWithoutACallIsClosedAfterItsIdleTimeout) {
  platform::ManualTickSource clock(5000);
  runOnIo([&] { manager_.loggedInSessions().setTickSource(&clock); });
  ASSERT_EQ(settings_.setOption("session_idle_timeout_ms", "1000"), 0);
  Client idle(port_);
  Client casting(port_);
  EXPECT_EQ(idle.login().result, 0);
  uint32_t uid = 0;
  loginAndCall(casting, &uid, 1);
  // Tenths of the timeout: the timer looks at each session every 100 ms.
  auto fireMs = [&](uint32_t ms) {
    int n = 0;
    runOnIo(
        [&] { n = timers_.fireWhere([ms](uint32_t delayMs, uint32_t) { return delayMs == ms; }); });
    return n;
  };
  for (int i = 0; i < 9; ++i) {
    clock.advance(100);
    EXPECT_EQ(fireMs(100), 1) << i;
  }
  EXPECT_EQ(sessionCount(), 2u) << "900 ms: both stay";
  clock.advance(100);
  EXPECT_EQ(fireMs(100), 1);
  EXPECT_TRUE(idle.waitClosed());
  ASSERT_TRUE(waitForSessions(1));
  // The one that casts stays; once its call ends it has a whole timeout.
  casting.send(PellorPdu::buildCallIdPdu(HangupCallRqst, {uid, 1}));
  casting.login();  // a round trip: the hangup is handled
  for (int i = 0; i < 10; ++i) {
    clock.advance(100);
    fireMs(100);
  }
  EXPECT_EQ(sessionCount(), 1u) << "a full timeout has not passed since its call ended";
  for (int i = 0; i < 3; ++i) {
    clock.advance(100);
    fireMs(100);
  }
  EXPECT_TRUE(casting.waitClosed());
  runOnIo([&] { manager_.loggedInSessions().setTickSource(nullptr); });
}

// --- heartbeat -------------------------------------------------------------------

TEST_F(PellorSessionTest, TheHeartbeatWatchdogEndsTheLastNamedCallSixSecondsLater) {
  // Several calls on one connection.
  ASSERT_EQ(settings_.setOption("max_channels_per_session", "32"), 0);
  Client c(port_);
  uint32_t uid = 0;
  std::shared_ptr<Call> a = loginAndCall(c, &uid, 1);
  EXPECT_EQ(c.callIn(uid, 2).result, 0);
  std::shared_ptr<Call> b = user_.waitFor(2)[1].call;
  // Without a heartbeat no call is watched.
  EXPECT_EQ(timers_.pending(6), 0);
  c.send(PellorPdu::buildCallIdPdu(HeartbeatRqst, {uid, 1}));
  c.send(PellorPdu::buildCallIdPdu(HeartbeatRqst, {uid, 1}));
  c.send(PellorPdu::buildCallIdPdu(HeartbeatRqst, {uid, 2}));  // moves the watchdog to B
  c.login();  // a round trip; the heartbeats are handled
  EXPECT_EQ(timers_.pending(6), 1) << "one watchdog, re-armed by each heartbeat";
  EXPECT_EQ(fire(6), 1);
  auto records = user_.waitFor(3);
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[2].kind, CallRecord::kEnd);
  EXPECT_EQ(records[2].call, b);
  EXPECT_EQ(records[2].reason, 0);
  runOnIo([&] {
    auto s = onlySession();
    ASSERT_TRUE(s);
    EXPECT_EQ(s->callMap().size(), 1u) << "A is still held";
    EXPECT_FALSE(s->heartbeatPending());
  });
  // A heartbeat for a call the session does not hold arms the watchdog too;
  // when it fires it finds nothing.
  c.send(PellorPdu::buildCallIdPdu(HeartbeatRqst, {uid, 9}));
  c.login();
  EXPECT_EQ(fire(6), 1);
  EXPECT_EQ(user_.records().size(), 3u);
  runOnIo([&] {
    EXPECT_EQ(onlySession()->callMap().size(), 1u) << "A is still held";
    EXPECT_FALSE(onlySession()->heartbeatPending());
  });
  EXPECT_EQ(c.login().result, 0) << "nothing was sent for the unknown call";
}

TEST_F(PellorSessionTest, AHangupOfAnyCallCancelsTheWatchdog) {
  Client c(port_);
  uint32_t uid = 0;
  loginAndCall(c, &uid, 1);
  c.send(PellorPdu::buildCallIdPdu(HeartbeatRqst, {uid, 1}));
  c.send(PellorPdu::buildCallIdPdu(HangupCallRqst, {uid, 42}));  // not held
  c.login();
  // The hangup names a call the session does not hold and still cancels the watchdog of call 1.
  EXPECT_EQ(timers_.pending(6), 0);
  EXPECT_EQ(user_.records().size(), 1u) << "call 1 lives on, unwatched";
}

// --- logout and close --------------------------------------------------------------

TEST_F(PellorSessionTest, LogoutEndsEveryCallBeforeItsResponseAndTheSessionGoes) {
  // Several calls on one connection.
  ASSERT_EQ(settings_.setOption("max_channels_per_session", "32"), 0);
  Client c(port_);
  uint32_t uid = 0;
  loginAndCall(c, &uid, 2);
  EXPECT_EQ(c.callIn(uid, 1).result, 0);
  c.send(PellorPdu::buildCallIdPdu(HeartbeatRqst, {uid, 1}));
  // A call-in behind the logout in the same read is not handled any more.
  c.send(join({PellorPdu::buildLogoutRqst(), Client::setupRqst(uid, 3)}));
  Pdu p = c.read();
  ASSERT_EQ(p.header.msgType, static_cast<uint32_t>(LogoutResp));
  // The ends were recorded on the IO thread before the response was sent.
  auto records = user_.records();
  ASSERT_EQ(records.size(), 4u);
  EXPECT_EQ(records[2].kind, CallRecord::kEnd);
  EXPECT_EQ(records[2].call->callId().callSeq, 1u) << "in CallID order";
  EXPECT_EQ(records[2].reason, 0);
  EXPECT_EQ(records[3].call->callId().callSeq, 2u);
  EXPECT_EQ(records[3].reason, 0);
  EXPECT_TRUE(c.waitClosed());
  EXPECT_TRUE(waitForSessions(0));
  EXPECT_EQ(timers_.pending(6), 0);
  EXPECT_EQ(user_.records().size(), 4u);
}

TEST_F(PellorSessionTest, ConnectionCloseEndsEveryCallWithMinus6) {
  Client c(port_);
  uint32_t uid = 0;
  std::shared_ptr<Call> call = loginAndCall(c, &uid, 1);
  call.reset();
  std::weak_ptr<PellorSession> session;
  runOnIo([&] { session = onlySession(); });
  ASSERT_FALSE(session.expired());
  c.closeNow();
  auto records = user_.waitFor(2);
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[1].kind, CallRecord::kEnd);
  EXPECT_EQ(records[1].reason, -6);
  EXPECT_TRUE(waitForSessions(0));
  // The leg held by the record keeps the closed session: its PDUs go
  // nowhere.
  runOnIo([&] { EXPECT_EQ(records[1].call->hangup(), -2); });
  EXPECT_FALSE(session.expired());
  // The last leg goes on the IO thread, and the session with it.
  runOnIo([&] {
    user_.clear();
    records.clear();
  });
  EXPECT_TRUE(session.expired());
}

// A send that fails (the server's side of the socket no longer writes)
// closes the session at once, inside a handler too, and ends its calls.
TEST_F(PellorSessionTest, AFailedSendClosesTheSessionAndEndsItsCallsWithMinus6) {
  for (bool insideAHandler : {false, true}) {
    ASSERT_TRUE(waitForSessions(0));
    user_.clear();
    Client c(port_);
    uint32_t uid = 0;
    std::shared_ptr<Call> call = loginAndCall(c, &uid, 1);
    ASSERT_TRUE(call);
    runOnIo([&] {
      auto s = onlySession();
      ASSERT_TRUE(s && s->tcpConnection());
      ::shutdown(s->tcpConnection()->get_handle(), SHUT_WR);
    });
    if (insideAHandler) {
      // Two logins in one read: the first answer fails and closes the
      // session; the second is not looked at.
      c.send(join(
          {PellorPdu::buildLoginRqst("first", ""), PellorPdu::buildLoginRqst("second-user", "")}));
    } else {
      runOnIo([&] { EXPECT_EQ(call->requestIFrame(), 0); });
    }
    auto records = user_.waitFor(2);
    ASSERT_EQ(records.size(), 2u) << insideAHandler;
    EXPECT_EQ(records[1].kind, CallRecord::kEnd);
    EXPECT_EQ(records[1].reason, -6);
    EXPECT_TRUE(waitForSessions(0));
    // Every login takes the next user id: a handled second login would have
    // taken one too.
    Client next(port_);
    EXPECT_EQ(next.login().uid, uid + (insideAHandler ? 2u : 1u)) << insideAHandler;
    // The leg outlives its session: its PDUs go nowhere.
    runOnIo([&] { EXPECT_EQ(call->requestIFrame(), -2); });
    next.closeNow();
    runOnIo([&] {
      call.reset();
      records.clear();
      user_.clear();
    });
  }
}

// --- the call leg ------------------------------------------------------------------

TEST_F(PellorSessionTest, TheLegAnswersAndAsksThroughItsSession) {
  // The call user stays silent so that the test can give the answers itself, through the leg.
  user_.answer = RecordingCallUser::Answer::kNone;
  Client c(port_);
  const uint32_t uid = c.login().uid;
  c.send(Client::setupRqst(uid, 3));
  std::shared_ptr<Call> leg = user_.waitFor(1)[0].call;
  ASSERT_TRUE(leg);
  MediaDesp answer{};
  answer.type = 3;
  answer.videoDesp.ipinfo.port = 26000;
  runOnIo([&] { EXPECT_EQ(leg->accept(answer), 0); });
  Pdu p = c.read();
  ASSERT_EQ(p.bytes.size(), 1204u);
  EXPECT_EQ(p.header.result, 0);
  EXPECT_EQ(p.bytes, PellorPdu::buildSetupCallResp({uid, 3}, 0, 0, &answer));

  // The leg does not remember that it has accepted: a rejection afterwards is sent all the same,
  // and the call stays held.
  runOnIo([&] { EXPECT_EQ(leg->reject(-14), 0); });
  p = c.read();
  EXPECT_EQ(p.bytes, PellorPdu::buildSetupCallResp({uid, 3}, -14, -14, nullptr));

  runOnIo([&] {
    EXPECT_EQ(leg->requestIFrame(), 0);
    // Requests are not merged; two of them give two PDUs.
    EXPECT_EQ(leg->requestIFrame(), 0);
  });
  EXPECT_EQ(c.read().bytes, PellorPdu::buildCallIdPdu(IFrameRqst, {uid, 3}));
  EXPECT_EQ(c.read().bytes, PellorPdu::buildCallIdPdu(IFrameRqst, {uid, 3}));

  runOnIo([&] {
    EXPECT_EQ(leg->hangup(), 0);
    // The call is gone from the map by the time hangup() returns, without waiting for the peer.
    EXPECT_TRUE(onlySession()->callMap().empty()) << "the leg leaves the session's calls";
  });
  EXPECT_EQ(c.read().bytes, PellorPdu::buildCallIdPdu(HangupCallRqst, {uid, 3}));
}

// --- trace lines -------------------------------------------------------------------
//
// The lines a user reads in the trace when a Pellor session refuses, drops or
// times out something, each checked here once; the tests above check what
// the sender and the call user see.

class PellorTraceLines;
using TraceLineCase = testing_support::TraceLineCase<PellorTraceLines>;

class PellorTraceLines : public PellorSessionTest,
                         public ::testing::WithParamInterface<TraceLineCase> {
 public:
  static std::vector<TraceLineCase> cases();
};

std::vector<TraceLineCase> PellorTraceLines::cases() {
  using T = PellorTraceLines;
  return {
      {"LoginAccepted",
       [](T& t) {
         Client c(t.port_);
         EXPECT_EQ(c.login("", "").result, 0);
       },
       {"user user100 login rt:0"}},
      {"LoginRefused",
       [](T& t) {
         t.setAuthCode("open-sesame");
         Client c(t.port_);
         EXPECT_EQ(c.login("eve", "open-sesamE").result, -16);
       },
       {"user eve login refused, wrong auth text"}},
      {"OversizedPdu",
       [](T& t) {
         Client c(t.port_);
         Bytes pdu(28 + 8165, 0);
         PellorPdu::encodeHeader(PellorPdu::makeHeader(SetupCallRqst, 8165), pdu.data(),
                                 pdu.size());
         c.send(pdu);
         EXPECT_TRUE(c.waitClosed());
       },
       {"session PDU of 8193 bytes exceeds the 8192-byte receive buffer"}},
      {"UnknownCall",
       [](T& t) {
         Client c(t.port_);
         const uint32_t uid = c.login().uid;
         c.send(PellorPdu::buildCallMediaPdu(ConnectCallRqst, {uid, 77}, MediaDesp{}));
         c.login();
       },
       {"can't find call of CallID:[100:77]"}},
      {"KeyFrameRequestFromTheSender",
       [](T& t) {
         Client c(t.port_);
         uint32_t uid = 0;
         t.loginAndCall(c, &uid, 1);
         c.send(PellorPdu::buildCallIdPdu(IFrameRqst, {uid, 1}));
         c.login();
       },
       {"user sender handleIFrameRqst not process in this case"}},
      {"ChannelLimit",
       [](T& t) {
         Client c(t.port_);
         uint32_t uid = 0;
         t.loginAndCall(c, &uid, 1);
         EXPECT_EQ(c.callIn(uid, 2).result, PellorPdu::kCallRefused);
       },
       {"callin [100:2] refused, the connection holds 1 channel(s) already"}},
      {"SessionLimit",
       [](T& t) {
         ASSERT_EQ(t.settings_.setOption("max_sessions", "1"), 0);
         Client a(t.port_);
         Client b(t.port_);
         EXPECT_EQ(a.login().result, 0);
         EXPECT_EQ(b.login().result, PellorPdu::kLoginBusy);
       },
       {"Pellor login from 127.0.0.1:", "refused: 1 sessions logged in, the most this port holds"}},
      {"IdleLoggedInSession",
       [](T& t) {
         platform::ManualTickSource clock(5000);
         t.runOnIo([&] { t.manager_.loggedInSessions().setTickSource(&clock); });
         ASSERT_EQ(t.settings_.setOption("session_idle_timeout_ms", "1000"), 0);
         Client c(t.port_);
         EXPECT_EQ(c.login().result, 0);
         for (int i = 0; i < 10; ++i) {
           clock.advance(100);
           t.runOnIo([&] {
             t.timers_.fireWhere([](uint32_t delayMs, uint32_t) { return delayMs == 100; });
           });
         }
         EXPECT_TRUE(c.waitClosed());
         t.runOnIo([&] { t.manager_.loggedInSessions().setTickSource(nullptr); });
       },
       {"Pellor session from 127.0.0.1:", "closed: no call for 1000 ms"}},
      {"HeartbeatTimeout",
       [](T& t) {
         Client c(t.port_);
         uint32_t uid = 0;
         t.loginAndCall(c, &uid, 1);
         c.send(PellorPdu::buildCallIdPdu(HeartbeatRqst, {uid, 1}));
         c.login();
         EXPECT_EQ(t.fire(6), 1);
       },
       {"heartbeat timeout...."}},
      {"IdleBeforeLogin",
       [](T& t) {
         Client c(t.port_);
         ASSERT_TRUE(t.waitForSessions(1));
         EXPECT_EQ(t.fire(15), 1);
       },
       {"session idle timeout 0 m_tidIdle1."}},
      {"LegAfterItsSessionClosed",
       [](T& t) {
         Client c(t.port_);
         uint32_t uid = 0;
         t.loginAndCall(c, &uid, 1);
         c.closeNow();
         auto records = t.user_.waitFor(2);
         ASSERT_EQ(records.size(), 2u);
         t.runOnIo([&] { EXPECT_EQ(records[1].call->hangup(), -2); });
         t.runOnIo([&] { records.clear(); });
       },
       {"session send, no connection!", "Hangup call [100:1], result=-2"}},
      {"SessionDestroyed",
       [](T& t) {
         Client c(t.port_);
         ASSERT_TRUE(t.waitForSessions(1));
         c.closeNow();
         EXPECT_TRUE(t.waitForSessions(0));
       },
       {"Session destroyed"}},
  };
}

TEST_P(PellorTraceLines, AreWritten) { testing_support::expectTraceLines(GetParam(), *this); }

INSTANTIATE_TEST_SUITE_P(Pellor, PellorTraceLines, ::testing::ValuesIn(PellorTraceLines::cases()),
                         testing_support::traceLineCaseName<PellorTraceLines>);

}  // namespace
}  // namespace cm
