// A receiver on a shared network, probed as another machine on it would:
// media injected into a running cast (UDP from another socket, TCP from
// another connection), channels set up and never fed, a sender that
// freezes, one connection trying to hold two channels, a thousand idle
// logged-in connections, credentials, and a stranger flood around a sender
// in mid-login. This test is the host application (public API only); the
// victims are pravik_cast children or scripted senders of the sender
// library. Another machine is played from 127.0.0.2, which is loopback too.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "pravik/pravik.h"
#include "pravik/pravik_defaults.h"
#include "sender/sender.h"
#include "support/child_process.h"
#include "support/e2e_receiver.h"
#include "support/loopback.h"
#include "support/pellor_peer.h"
#include "support/pravik2_peer.h"
#include "support/waiting.h"

namespace {

using testing_support::Bytes;
using testing_support::CastEvents;
using testing_support::ChildProcess;
using testing_support::picturesSent;
using testing_support::ScopedOption;

constexpr int kWaitMs = 5000;
constexpr char kOtherMachine[] = "127.0.0.2";
constexpr char kSenderMachine[] = "127.0.0.1";

sockaddr_in address(const char* ip, uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  ::inet_pton(AF_INET, ip, &a.sin_addr);
  return a;
}

// A UDP socket bound to `ip` (a free port).
int udpFrom(const char* ip) {
  const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in a = address(ip, 0);
  if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

void sendDatagram(int fd, uint16_t port, const Bytes& bytes) {
  sockaddr_in to = address(kSenderMachine, port);
  ::sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof(to));
}

// A TCP connection from `ip` to 127.0.0.1:port; -1 when it fails.
int tcpFrom(const char* ip, uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in local = address(ip, 0);
  sockaddr_in to = address(kSenderMachine, port);
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof(local)) != 0 ||
      ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof(to)) != 0) {
    if (fd >= 0) ::close(fd);
    return -1;
  }
  return fd;
}

// One key picture (SPS, PPS, an IDR slice carrying `tag`) as single-NAL RTP
// packets of payload type 96.
struct KeyPictures {
  uint16_t seq = 1000;
  uint32_t ts = 0;
  std::vector<Bytes> next(uint8_t tag) {
    ts += 3000;
    const std::vector<Bytes> nals = {{0x67, 0x42, 0x00, 0x1E, 0x8D, 0x68, 0x0A, 0x03},
                                     {0x68, 0xCE, 0x3C, 0x80},
                                     {0x65, 0x88, 0x84, tag, 0x21, tag, 0x5A, 0xA5, tag}};
    std::vector<Bytes> out;
    for (size_t i = 0; i < nals.size(); ++i) {
      const bool last = i + 1 == nals.size();
      Bytes p = {0x80,
                 static_cast<uint8_t>((last ? 0x80 : 0) | 96),
                 static_cast<uint8_t>(seq >> 8),
                 static_cast<uint8_t>(seq),
                 static_cast<uint8_t>(ts >> 24),
                 static_cast<uint8_t>(ts >> 16),
                 static_cast<uint8_t>(ts >> 8),
                 static_cast<uint8_t>(ts),
                 0xAB,
                 0xCD,
                 0xEF,
                 0x01};
      ++seq;
      p.insert(p.end(), nals[i].begin(), nals[i].end());
      out.push_back(p);
    }
    return out;
  }
  // The same as TCP media frames of type 0 (video).
  Bytes framed(uint8_t tag) {
    Bytes out;
    for (const Bytes& p : next(tag)) {
      const uint32_t n = static_cast<uint32_t>(p.size());
      const Bytes header = {0,
                            0,
                            0,
                            0,
                            static_cast<uint8_t>(n >> 24),
                            static_cast<uint8_t>(n >> 16),
                            static_cast<uint8_t>(n >> 8),
                            static_cast<uint8_t>(n)};
      out.insert(out.end(), header.begin(), header.end());
      out.insert(out.end(), p.begin(), p.end());
    }
    return out;
  }
};

Bytes tagged(uint8_t tag) { return {tag, 0x21, tag}; }

int intAfter(const std::string& line, const std::string& key) {
  const size_t at = line.find(key);
  return at == std::string::npos ? -1 : std::atoi(line.c_str() + at + key.size());
}

PravikChannelStats statsOf(int session) {
  PravikChannelStats s{};
  s.size = sizeof(s);
  EXPECT_EQ(PravikGetChannelStats(session, &s), 0);
  return s;
}

class SecurityEndToEnd : public testing_support::ReceiverTest {
 protected:
  void SetUp() override { startOnPortBlock("Security test receiver", true); }
  void TearDown() override {
    // The channels still running end at the stop.
    if (running()) stopPromptly(recorder().startCount() - recorder().stopCount());
    ReceiverTest::TearDown();
  }

  std::vector<std::string> castArgs(std::vector<std::string> extra) {
    std::vector<std::string> a = {"127.0.0.1", "--port",    std::to_string(basePort()),
                                  "--size",    "320x240",   "--bitrate",
                                  "500",       "--timeout", "3"};
    a.insert(a.end(), extra.begin(), extra.end());
    return a;
  }

  // The receive ports of pravik_cast's accepted set-up, as it prints them
  // ("cast: session N, video to HOST:PORT (udp), audio to HOST:PORT ...").
  static bool answerPorts(ChildProcess* cast, uint16_t* video, uint16_t* audio) {
    if (!cast->waitForOutput("cast: session", kWaitMs)) return false;
    const std::string out = cast->output();
    *video = static_cast<uint16_t>(intAfter(out, "video to 127.0.0.1:"));
    *audio = static_cast<uint16_t>(intAfter(out, "audio to 127.0.0.1:"));
    return *video != 0 && *audio != 0;
  }
  // Starts pravik_cast with `args` and waits until its one channel runs
  // (five units in) and it has named the media ports of the answer; false
  // when any of that does not happen in time.
  bool castRunning(ChildProcess* cast, const std::vector<std::string>& args, int* session,
                   uint16_t* video, uint16_t* audio) {
    if (!cast->start(PRAVIK_CAST_PATH, args, true)) return false;
    if (!waitFor([](const CastEvents& e) { return e.starts.size() == 1 && e.videoCount >= 5; }))
      return false;
    *session = recorder().read([](const CastEvents& e) { return e.starts[0].session; });
    return answerPorts(cast, video, audio);
  }

  // A scripted Pravik2 sender with an accepted set-up on `transport`.
  bool scriptedSender(sender::Pravik2Client* c, int transport, sender::Pravik2Message* rsp) {
    if (!testing_support::connectAndLogin(c, pravik2Port(), kWaitMs)) return false;
    return c->setup(testing_support::setupRequest("scripted", transport), kWaitMs, rsp) &&
           rsp->error == 0;
  }

  bool waitFor(const std::function<bool(const CastEvents&)>& done, int ms = kWaitMs) {
    return recorder().waitFor(done, ms);
  }
};

// UDP datagrams from another machine, and from another socket on the
// sender's own, never reach a running cast, which stays frame-exact; they
// are counted.
TEST_F(SecurityEndToEnd, InjectedDatagramsNeverReachARunningCast) {
  ChildProcess cast;
  int session = -1;
  uint16_t vport = 0;
  uint16_t aport = 0;
  ASSERT_TRUE(
      castRunning(&cast, castArgs({"--duration", "3", "--gop", "1"}), &session, &vport, &aport))
      << cast.output();
  const int other = udpFrom(kOtherMachine);
  const int sameMachine = udpFrom(kSenderMachine);
  ASSERT_GE(other, 0);
  ASSERT_GE(sameMachine, 0);
  KeyPictures attacker;
  for (int round = 0; round < 40; ++round) {
    for (int fd : {other, sameMachine}) {
      for (const Bytes& p : attacker.next(0xA7)) sendDatagram(fd, vport, p);
      sendDatagram(fd, aport, {0x80, 37, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 0x00, 0x10, 0x01, 0x00});
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));  // pacing, as a stream would
  }
  ASSERT_TRUE(testing_support::pollUntil([&] { return statsOf(session).foreignDatagrams >= 320; },
                                         testing_support::deadlineIn(kWaitMs)))
      << statsOf(session).foreignDatagrams;
  ASSERT_EQ(cast.wait(20000), 0) << cast.output();
  const int sent = picturesSent(cast.output());
  ASSERT_GT(sent, 30) << cast.output();
  ASSERT_TRUE(waitFor([](const CastEvents& e) { return e.stops.size() == 1; }));
  const CastEvents got = recorder().snapshot();
  EXPECT_EQ(got.videoCount, static_cast<size_t>(sent)) << "frame-exact";
  EXPECT_FALSE(got.hasVideoWith(tagged(0xA7)));
  ::close(other);
  ::close(sameMachine);
}

// A TCP media connection from another machine, and a second one from the
// sender's own while its connection is open, are closed at once; the cast
// goes on frame-exact.
TEST_F(SecurityEndToEnd, InjectedTcpMediaConnectionsAreClosedAndReplaceNothing) {
  ChildProcess cast;
  int session = -1;
  uint16_t vport = 0;
  uint16_t aport = 0;
  ASSERT_TRUE(castRunning(&cast, castArgs({"--transport", "tcp", "--duration", "3", "--gop", "1"}),
                          &session, &vport, &aport))
      << cast.output();
  KeyPictures attacker;
  for (const char* ip : {kOtherMachine, kSenderMachine, kOtherMachine}) {
    for (uint16_t port : {vport, aport}) {
      const int fd = tcpFrom(ip, port);
      ASSERT_GE(fd, 0) << ip;
      testing_support::sendAll(fd, attacker.framed(0xB7));
      EXPECT_TRUE(testing_support::closedByPeer(fd, kWaitMs)) << ip << ":" << port;
      ::close(fd);
    }
  }
  EXPECT_EQ(statsOf(session).foreignConnections, 6u);
  ASSERT_EQ(cast.wait(20000), 0) << cast.output();
  const int sent = picturesSent(cast.output());
  ASSERT_GT(sent, 30) << cast.output();
  ASSERT_TRUE(waitFor([](const CastEvents& e) { return e.stops.size() == 1; }));
  const CastEvents got = recorder().snapshot();
  EXPECT_EQ(got.videoCount, static_cast<size_t>(sent)) << "frame-exact";
  EXPECT_FALSE(got.hasVideoWith(tagged(0xB7)));
  EXPECT_EQ(cast.output().find("vanished"), std::string::npos) << cast.output();
}

// "media_source" "any": media from anywhere are taken, as for senders
// behind address translation (and as before the check existed).
TEST_F(SecurityEndToEnd, MediaSourceAnyTakesMediaFromAnywhere) {
  ScopedOption any("media_source", "any", PRAVIK_DEFAULT_MEDIA_SOURCE);
  {
    sender::Pravik2Client c;
    sender::Pravik2Message rsp;
    ASSERT_TRUE(scriptedSender(&c, 0, &rsp));
    const int other = udpFrom(kOtherMachine);
    KeyPictures pictures;
    for (const Bytes& p : pictures.next(0xC7)) sendDatagram(other, rsp.vport, p);
    EXPECT_TRUE(waitFor([](const CastEvents& e) { return e.hasVideoWith(tagged(0xC7)); }));
    ::close(other);
    const int session =
        recorder().read([](const CastEvents& e) { return e.starts.back().session; });
    EXPECT_EQ(statsOf(session).foreignDatagrams, 0u);
    ASSERT_TRUE(c.hangup());
    ASSERT_TRUE(waitFor([](const CastEvents& e) { return e.stops.size() == 1; }));
  }
  sender::Pravik2Client c;
  sender::Pravik2Message rsp;
  ASSERT_TRUE(scriptedSender(&c, 1, &rsp));
  KeyPictures pictures;
  const int first = tcpFrom(kOtherMachine, static_cast<uint16_t>(rsp.vport));
  ASSERT_GE(first, 0);
  const int second = tcpFrom(kOtherMachine, static_cast<uint16_t>(rsp.vport));
  ASSERT_GE(second, 0);
  EXPECT_TRUE(testing_support::closedByPeer(first, kWaitMs)) << "the newcomer replaces it";
  testing_support::sendAll(second, pictures.framed(0xD7));
  EXPECT_TRUE(waitFor([](const CastEvents& e) { return e.hasVideoWith(tagged(0xD7)); }));
  ::close(first);
  ::close(second);
}

// Four set-ups that never send media hold every channel only until
// "media_start_timeout_ms": then each ends (onStop, the sender gets a
// hangup) and a fifth sender is served.
TEST_F(SecurityEndToEnd, ChannelsWithoutMediaEndAndTheNextSenderIsServed) {
  ScopedOption start("media_start_timeout_ms", "1000",
                     std::to_string(PRAVIK_DEFAULT_MEDIA_START_TIMEOUT_MS));
  std::vector<std::unique_ptr<sender::Pravik2Client>> holders;
  for (int i = 0; i < 4; ++i) {
    holders.push_back(std::make_unique<sender::Pravik2Client>());
    sender::Pravik2Message rsp;
    ASSERT_TRUE(scriptedSender(holders.back().get(), 0, &rsp)) << i;
  }
  const auto lastSetUp = testing_support::Clock::now();
  sender::Pravik2Client fifth;
  ASSERT_TRUE(testing_support::connectAndLogin(&fifth, pravik2Port(), kWaitMs));
  sender::Pravik2Message refused;
  ASSERT_TRUE(fifth.setup(testing_support::setupRequest("fifth", 0), kWaitMs, &refused));
  EXPECT_NE(refused.error, 0) << "four channels are held";
  ASSERT_TRUE(waitFor([](const CastEvents& e) { return e.stops.size() == 4; }, 8000));
  EXPECT_GE(testing_support::Clock::now() - lastSetUp, std::chrono::milliseconds(900));
  for (auto& h : holders) {
    sender::Pravik2Message m;
    bool hungUp = false;
    const auto deadline = testing_support::deadlineIn(kWaitMs);
    while (!hungUp && h->poll(testing_support::msLeft(deadline), &m)) hungUp = m.msg == "hangup";
    EXPECT_TRUE(hungUp) << "the sender is told";
  }
  sender::Pravik2Message rsp;
  ASSERT_TRUE(fifth.setup(testing_support::setupRequest("fifth", 0), kWaitMs, &rsp));
  ASSERT_EQ(rsp.error, 0);
  const int media = udpFrom(kSenderMachine);
  KeyPictures pictures;
  for (const Bytes& p : pictures.next(0xE7)) sendDatagram(media, rsp.vport, p);
  EXPECT_TRUE(waitFor([](const CastEvents& e) { return e.hasVideoWith(tagged(0xE7)); }));
  ::close(media);
}

// A sender that stops sending (frozen, its connection still open) loses its
// channel after "media_idle_timeout_ms".
TEST_F(SecurityEndToEnd, AFrozenSendersChannelEndsAfterTheIdleTimeout) {
  ScopedOption idle("media_idle_timeout_ms", "1500",
                    std::to_string(PRAVIK_DEFAULT_MEDIA_IDLE_TIMEOUT_MS));
  sender::Pravik2Client c;
  sender::Pravik2Message rsp;
  ASSERT_TRUE(scriptedSender(&c, 0, &rsp));
  const int media = udpFrom(kSenderMachine);
  KeyPictures pictures;
  for (uint8_t tag = 0x10; tag < 0x15; ++tag) {
    for (const Bytes& p : pictures.next(tag)) sendDatagram(media, rsp.vport, p);
    ASSERT_TRUE(waitFor([tag](const CastEvents& e) { return e.hasVideoWith(tagged(tag)); }));
  }
  const auto lastPacket = testing_support::Clock::now();
  ASSERT_TRUE(waitFor([](const CastEvents& e) { return e.stops.size() == 1; }, 8000));
  EXPECT_GE(testing_support::Clock::now() - lastPacket, std::chrono::milliseconds(1400));
  sender::Pravik2Message m;
  bool hungUp = false;
  const auto deadline = testing_support::deadlineIn(kWaitMs);
  while (!hungUp && c.poll(testing_support::msLeft(deadline), &m)) hungUp = m.msg == "hangup";
  EXPECT_TRUE(hungUp);
  ::close(media);
}

// One Pellor connection holds one channel: its second call-in is refused
// with -14 while the first runs; four channels take four connections.
TEST_F(SecurityEndToEnd, OneConnectionCannotHoldTwoChannels) {
  testing_support::PellorPeer p;
  ASSERT_TRUE(p.connect(pellorPort()));
  ASSERT_EQ(p.login().result, 0);
  EXPECT_EQ(p.callIn(1).result, 0);
  EXPECT_EQ(p.callIn(2).result, -14);
  EXPECT_EQ(p.callIn(3).result, -14);
  EXPECT_EQ(recorder().startCount(), 1u);
  // A Pravik2 connection carries one call: a second setup replaces it.
  sender::Pravik2Client c;
  sender::Pravik2Message rsp;
  ASSERT_TRUE(scriptedSender(&c, 0, &rsp));
  ASSERT_TRUE(c.setup(testing_support::setupRequest("again", 0), kWaitMs, &rsp));
  EXPECT_EQ(rsp.error, 0);
  EXPECT_TRUE(
      waitFor([](const CastEvents& e) { return e.starts.size() == 3 && e.stops.size() == 1; }));
}

// 1,100 connections that log in and stay idle, under the default
// descriptor limit: the port holds "max_sessions" (64) of them, refuses the
// rest with the busy code and closes them, a legitimate sender casts
// meanwhile, and the idle ones are closed after "session_idle_timeout_ms".
TEST_F(SecurityEndToEnd, AThousandIdleLoggedInConnectionsAreBounded) {
  ScopedOption idle("session_idle_timeout_ms", "2500",
                    std::to_string(PRAVIK_DEFAULT_SESSION_IDLE_TIMEOUT_MS));
  constexpr int kConnections = 1100;
  std::vector<std::unique_ptr<sender::Pravik2Client>> held;
  int refused = 0;
  for (int i = 0; i < kConnections; ++i) {
    auto c = std::make_unique<sender::Pravik2Client>();
    ASSERT_TRUE(testing_support::connectPravik2(c.get(), pravik2Port(), kWaitMs)) << i;
    sender::Pravik2Message rsp;
    ASSERT_TRUE(c->login(PRAVIK_DEFAULT_LOGIN_USER, "", kWaitMs, &rsp)) << i;
    if (rsp.error == 0) {
      held.push_back(std::move(c));
      continue;
    }
    EXPECT_EQ(rsp.error, -15) << i;
    ++refused;
    sender::Pravik2Message m;
    EXPECT_FALSE(c->poll(kWaitMs, &m));
    EXPECT_FALSE(c->isConnected()) << "a refused login is closed";
  }
  EXPECT_EQ(held.size(), static_cast<size_t>(PRAVIK_DEFAULT_MAX_SESSIONS));
  EXPECT_EQ(refused, kConnections - PRAVIK_DEFAULT_MAX_SESSIONS);
  // The other control port has its own bound: a Pellor sender casts.
  testing_support::ChildRun pellor = testing_support::runChild(
      PRAVIK_CAST_PATH, castArgs({"--protocol", "pellor", "--duration", "1.5"}), 30000);
  EXPECT_EQ(pellor.status, 0) << pellor.output;
  EXPECT_TRUE(
      waitFor([](const CastEvents& e) { return e.stops.size() == 1 && e.videoCount > 20; }));
  // The idle ones go after their timeout, and a Pravik2 sender casts.
  for (auto& c : held) {
    sender::Pravik2Message m;
    const auto deadline = testing_support::deadlineIn(8000);
    while (c->poll(testing_support::msLeft(deadline), &m)) {
    }
    EXPECT_FALSE(c->isConnected());
  }
  testing_support::ChildRun pravik2 =
      testing_support::runChild(PRAVIK_CAST_PATH, castArgs({"--duration", "1.5"}), 30000);
  EXPECT_EQ(pravik2.status, 0) << pravik2.output;
  EXPECT_TRUE(waitFor([](const CastEvents& e) { return e.stops.size() == 2; }));
}

// Credentials the operator switches on: "login_pass" on both protocols, and
// "auth_code" with "auth_code_devices" "all" on Pravik2 (on Pellor the code
// is the auth text anyway). Wrong or missing ones are refused (status 1),
// right ones cast.
TEST_F(SecurityEndToEnd, PasswordsAndAuthCodesAreAskedOfEverySender) {
  struct Case {
    const char* what;
    std::vector<std::string> args;
    int status;
  };
  auto runCase = [&](const Case& c) {
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"--duration", "1", "--no-audio"});
    testing_support::ChildRun run = testing_support::runChild(PRAVIK_CAST_PATH, castArgs(args));
    EXPECT_EQ(run.status, c.status) << c.what << "\n" << run.output;
  };
  {
    ScopedOption pass("login_pass", "pw-7", "");
    const Case cases[] = {
        {"Pravik2 without a pass", {}, 1},
        {"Pravik2 with a wrong pass", {"--pass", "pw-8"}, 1},
        {"Pravik2 with the pass", {"--pass", "pw-7"}, 0},
        {"Pellor without the pass", {"--protocol", "pellor"}, 1},
        {"Pellor with a wrong pass", {"--protocol", "pellor", "--auth", "pw"}, 1},
        {"Pellor with the pass", {"--protocol", "pellor", "--auth", "pw-7"}, 0},
    };
    for (const Case& c : cases) runCase(c);
  }
  ScopedOption code("auth_code", "4711", "");
  ScopedOption all("auth_code_devices", "all", PRAVIK_DEFAULT_AUTH_CODE_DEVICES);
  const Case cases[] = {
      {"Pravik2 of device type 0 without a pin", {}, 1},
      {"Pravik2 with a wrong pin", {"--pin", "4712"}, 1},
      {"Pravik2 with the pin", {"--pin", "4711"}, 0},
      {"Pellor without the code", {"--protocol", "pellor"}, 1},
      {"Pellor with the code", {"--protocol", "pellor", "--auth", "4711"}, 0},
  };
  for (const Case& c : cases) runCase(c);
  EXPECT_TRUE(waitFor([](const CastEvents& e) { return e.stops.size() == 4; }));
  EXPECT_TRUE(trace().drain());
  size_t tokens = 0;
  for (const std::string& l : trace().lines()) {
    EXPECT_EQ(l.find("pw-7"), std::string::npos) << l;
    EXPECT_EQ(l.find("4711"), std::string::npos) << l;
    // Tokens show by their last 4 characters only.
    for (size_t at = l.find("\"tokon\":\""); at != std::string::npos;
         at = l.find("\"tokon\":\"", at + 1)) {
      const std::string value = l.substr(at + 9, 7);
      EXPECT_TRUE(value.rfind("***", 0) == 0 || value[0] == '"') << l;
      ++tokens;
    }
  }
  EXPECT_GT(tokens, 0u) << "the answers to the logins are traced";
}

// A flood of strangers at each control port while a sender is in the middle
// of its login: the silent strangers give way, the sender's login
// completes.
TEST_F(SecurityEndToEnd, AStrangerFloodDisplacesSilentConnectionsNotASenderInMidLogin) {
  ScopedOption cap("max_pending_logins", "16", std::to_string(PRAVIK_DEFAULT_MAX_PENDING_LOGINS));
  // Pellor: half a LoginRqst, the flood, the other half.
  testing_support::PellorPeer honest;
  ASSERT_TRUE(honest.connect(pellorPort()));
  const Bytes login = cm::PellorPdu::buildLoginRqst("honest", "");
  ASSERT_TRUE(honest.send(Bytes(login.begin(), login.begin() + 100)));
  ASSERT_TRUE(trace().waitFor("session recv 100 bytes"));
  std::vector<int> flood;
  for (int i = 0; i < 100; ++i) {
    const int fd = testing_support::tcpConnect(pellorPort(), kWaitMs);
    ASSERT_GE(fd, 0);
    flood.push_back(fd);
  }
  EXPECT_TRUE(testing_support::closedByPeer(flood[0], kWaitMs)) << "the oldest silent one";
  ASSERT_TRUE(honest.send(Bytes(login.begin() + 100, login.end())));
  testing_support::PellorReply reply = honest.readType(cm::LoginResp, kWaitMs);
  ASSERT_TRUE(reply.valid) << "the sender in mid-login was displaced";
  for (int fd : flood) ::close(fd);
  flood.clear();

  // Pravik2: the login text without its end, the flood, the end.
  const int sender = testing_support::tcpConnect(pravik2Port(), kWaitMs);
  ASSERT_GE(sender, 0);
  timeval wait{5, 0};  // the answer's read below gives up after 5 s
  ::setsockopt(sender, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof(wait));
  const std::string head = R"({"msg":"login","user":"mavel",)";
  const std::string tail = std::string(R"("pass":"","seq":1})") + '\0';
  ASSERT_TRUE(testing_support::sendAll(sender, Bytes(head.begin(), head.end())));
  // A logged-in connection's round trip: the part sent before has been read.
  sender::Pravik2Client sync;
  ASSERT_TRUE(testing_support::connectAndLogin(&sync, pravik2Port(), kWaitMs));
  for (int i = 0; i < 100; ++i) {
    const int fd = testing_support::tcpConnect(pravik2Port(), kWaitMs);
    ASSERT_GE(fd, 0);
    flood.push_back(fd);
  }
  EXPECT_TRUE(testing_support::closedByPeer(flood[0], kWaitMs));
  ASSERT_TRUE(testing_support::sendAll(sender, Bytes(tail.begin(), tail.end())));
  std::string answer;
  char ch = 1;
  while (::recv(sender, &ch, 1, 0) == 1 && ch != '\0') answer += ch;
  EXPECT_NE(answer.find("\"login_rsp\""), std::string::npos) << answer;
  EXPECT_NE(answer.find("\"error\":0"), std::string::npos) << answer;
  ::close(sender);
  for (int fd : flood) ::close(fd);
}

}  // namespace
