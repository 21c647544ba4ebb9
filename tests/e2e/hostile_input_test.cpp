// Hostile peers against a running receiver, through the exported functions
// only: junk at the name service, garbage and abrupt ends at the Pravik2
// and Pellor ports, lies in RTP and in TCP media frames at a call's media
// ports. After
// each attack a well-behaved sender must still be served, and UninitPravik
// must end every channel promptly. Everything stays on 127.0.0.1.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "platform/byte_io.h"
#include "pravik/pravik.h"
#include "pravik/pravik_defaults.h"
#include "sender/sender.h"
#include "support/e2e_receiver.h"
#include "support/loopback.h"
#include "support/pellor_peer.h"
#include "support/pravik2_peer.h"

namespace {

using testing_support::Bytes;
using testing_support::CastEvents;
using testing_support::Clock;
using testing_support::closedByPeer;
using testing_support::loopback;
using testing_support::PellorPeer;
using testing_support::resetClose;
using testing_support::sendAll;
using Udp = testing_support::UdpPeer;

constexpr int kWaitMs = 3000;
constexpr const char* kMediaPortMin = "28600";
constexpr const char* kMediaPortMax = "28800";

int tcpConnect(uint16_t port) { return testing_support::tcpConnect(port, kWaitMs); }

Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }

Bytes randomBytes(std::mt19937& rng, size_t n) {
  Bytes b(n);
  for (auto& x : b) x = static_cast<uint8_t>(rng());
  return b;
}

// ---- RTP ----

// An RTP packet: V=2, payload type, marker, sequence, timestamp; `first`
// overrides byte 0 (padding, extension, CSRC count).
Bytes rtp(int pt, uint16_t seq, uint32_t ts, bool marker, const Bytes& payload,
          uint8_t first = 0x80) {
  Bytes b = {first,
             static_cast<uint8_t>((marker ? 0x80 : 0) | pt),
             static_cast<uint8_t>(seq >> 8),
             static_cast<uint8_t>(seq),
             static_cast<uint8_t>(ts >> 24),
             static_cast<uint8_t>(ts >> 16),
             static_cast<uint8_t>(ts >> 8),
             static_cast<uint8_t>(ts),
             0x12,
             0x34,
             0x56,
             0x78};
  b.insert(b.end(), payload.begin(), payload.end());
  return b;
}

// The three NAL units of one key picture: SPS, PPS, IDR slice whose body
// carries `tag`, so that the test recognises the unit it sent.
std::vector<Bytes> keyUnitNals(uint8_t tag) {
  return {{0x67, 0x42, 0x00, 0x1E, 0x8D, 0x68, 0x0A, 0x03},
          {0x68, 0xCE, 0x3C, 0x80},
          {0x65, 0x88, 0x84, tag, 0x21, tag, 0x5A, 0xA5, tag}};
}

// One sender's media: a key picture as single-NAL packets, either as UDP
// datagrams or as TCP media frames.
struct MediaSender {
  uint16_t seq = 100;
  uint32_t ts = 90000;

  std::vector<Bytes> keyUnitPackets(uint8_t tag) {
    ts += 3000;
    std::vector<Bytes> out;
    auto nals = keyUnitNals(tag);
    for (size_t i = 0; i < nals.size(); ++i)
      out.push_back(rtp(96, seq++, ts, i + 1 == nals.size(), nals[i]));
    return out;
  }
  // A hostile packet on the video payload type that keeps the sequence
  // going, so that later good packets are not taken as late.
  Bytes next(const Bytes& payload, bool marker = false, uint8_t first = 0x80) {
    return rtp(96, seq++, ts, marker, payload, first);
  }
};

Bytes tcpFrame(uint32_t type, uint32_t length, const Bytes& body) {
  Bytes b = {static_cast<uint8_t>(type >> 24),   static_cast<uint8_t>(type >> 16),
             static_cast<uint8_t>(type >> 8),    static_cast<uint8_t>(type),
             static_cast<uint8_t>(length >> 24), static_cast<uint8_t>(length >> 16),
             static_cast<uint8_t>(length >> 8),  static_cast<uint8_t>(length)};
  b.insert(b.end(), body.begin(), body.end());
  return b;
}

Bytes rimoRequest(uint32_t magic, uint32_t type, uint32_t seq) {
  Bytes b(80, 0);
  auto put = [&](size_t off, uint32_t v) {
    b[off] = static_cast<uint8_t>(v >> 24);
    b[off + 1] = static_cast<uint8_t>(v >> 16);
    b[off + 2] = static_cast<uint8_t>(v >> 8);
    b[off + 3] = static_cast<uint8_t>(v);
  };
  put(0, magic);
  put(4, type);
  put(8, seq);
  std::memcpy(&b[16], "hostile", 7);
  return b;
}

// Waits until `done` holds for what the application got.
bool waitUntil(const std::function<bool(const CastEvents&)>& done, int ms = kWaitMs) {
  return testing_support::CastRecorder::instance().waitFor(done, ms);
}
bool videoWith(const Bytes& needle, int ms = kWaitMs) {
  return waitUntil([&](const CastEvents& e) { return e.hasVideoWith(needle); }, ms);
}
bool stopsReach(size_t n) {
  return waitUntil([n](const CastEvents& e) { return e.stops.size() == n; });
}

class HostileInputTest : public testing_support::ReceiverTest {
 protected:
  void SetUp() override {
    testing_support::ReceiverOptions o;
    o.name = "hostile test";
    o.freeNameServicePort = true;
    o.mediaPortMin = kMediaPortMin;
    o.mediaPortMax = kMediaPortMax;
    o.recordTrace = true;
    startReceiver(o);
  }
  void TearDown() override {
    if (running()) stopPromptly(0);
    ReceiverTest::TearDown();
  }

  // A proper sender: connect, login, setup with the given transport.
  // Connects, retrying while the listener is not open yet.
  bool connectClient(sender::Pravik2Client* c) {
    return testing_support::connectPravik2(c, pravik2Port(), kWaitMs);
  }

  bool loginAndSetup(sender::Pravik2Client* c, int transport, sender::Pravik2Message* rsp) {
    if (!testing_support::connectAndLogin(c, pravik2Port(), kWaitMs)) return false;
    return c->setup(testing_support::setupRequest("hostile-test", transport), kWaitMs, rsp) &&
           rsp->error == 0;
  }

  // The receiver still takes a login and a setup, and video reaches onVideo.
  void checkProperCastWorks() {
    sender::Pravik2Client c;
    sender::Pravik2Message rsp;
    ASSERT_TRUE(loginAndSetup(&c, 0, &rsp));
    Udp media;
    MediaSender ms;
    for (const Bytes& p : ms.keyUnitPackets(0xC1))
      media.sendTo(static_cast<uint16_t>(rsp.vport), p);
    EXPECT_TRUE(videoWith({0xC1, 0x21, 0xC1}));
    const size_t stops = recorder().stopCount();
    ASSERT_TRUE(c.hangup());
    EXPECT_TRUE(stopsReach(stops + 1));
  }

  // A proper Pellor sender: connect, login, call-in `seq` (accepted),
  // connect the call.
  bool pellorCall(PellorPeer* p, uint32_t seq, cm::PellorSetupCallResp* resp) {
    if (p->fd() < 0 && !p->connect(basePort(), kWaitMs)) return false;
    if (p->uid == 0 && p->login().result != 0) return false;
    *resp = p->callIn(seq);
    if (resp->result != 0) return false;
    return p->send(cm::PellorPdu::buildCallMediaPdu(cm::ConnectCallRqst, {p->uid, seq},
                                                    PellorPeer::offer(p->uid, seq).offer));
  }
  static uint16_t videoPort(const cm::PellorSetupCallResp& resp) {
    return static_cast<uint16_t>(resp.desc.videoDesp.ipinfo.port);
  }
  static Bytes pellorHangup(const PellorPeer& p, uint32_t seq) {
    return cm::PellorPdu::buildCallIdPdu(cm::HangupCallRqst, {p.uid, seq});
  }

  // The base port still takes a Pellor call, whose video reaches onVideo.
  void checkProperPellorCastWorks() {
    PellorPeer p;
    cm::PellorSetupCallResp resp;
    const size_t starts = recorder().startCount();
    ASSERT_TRUE(pellorCall(&p, 1, &resp));
    // A Pellor channel is announced.
    EXPECT_TRUE(waitUntil([&](const CastEvents& e) { return e.starts.size() == starts + 1; }));
    Udp media;
    MediaSender ms;
    for (const Bytes& pkt : ms.keyUnitPackets(0xE1)) media.sendTo(videoPort(resp), pkt);
    EXPECT_TRUE(videoWith({0xE1, 0x21, 0xE1}));
    const size_t stops = recorder().stopCount();
    ASSERT_TRUE(p.send(pellorHangup(p, 1)));
    EXPECT_TRUE(stopsReach(stops + 1));
  }
};

// Random, truncated and oversized datagrams get no answer and leave the
// name service answering proper requests, each exactly once.
TEST_F(HostileInputTest, NameServiceSurvivesJunkDatagrams) {
  std::mt19937 rng(1);
  Udp u;
  const Bytes good = rimoRequest(0xFFFEFDFC, 2, 77);
  std::vector<Bytes> junk = {
      {},                                      // empty datagram
      {0xFF},                                  // one byte
      Bytes(good.begin(), good.begin() + 4),   // magic only
      Bytes(good.begin(), good.begin() + 11),  // cut inside the sequence
      rimoRequest(0xFCFDFEFF, 2, 1),           // magic in the wrong byte order
      Bytes(80, 0x00),
      Bytes(1500, 0xFF),
      Bytes(9000, 0xAB),  // larger than the service reads
  };
  for (int i = 0; i < 100; ++i) junk.push_back(randomBytes(rng, rng() % 1200));
  for (const Bytes& j : junk) {
    if (j.size() >= 12 && j[0] == 0xFF && j[1] == 0xFE && j[2] == 0xFD && j[3] == 0xFC)
      continue;  // a valid magic: that one would be answered
    u.sendTo(nameServicePort(), j);
  }
  // Requests cut after the sequence and inside the version are answered
  // from the bytes received; one with 2000 bytes of tail as if it had 80.
  Bytes longReq = good;
  longReq.resize(2000, 0xEE);
  const Bytes cut12(good.begin(), good.begin() + 12);
  const Bytes cut79(good.begin(), good.begin() + 79);
  for (const Bytes& req : {good, cut12, cut79, longReq}) {
    u.sendTo(nameServicePort(), req);
    Bytes answer = u.receive(kWaitMs);
    ASSERT_EQ(answer.size(), 384u) << "junk was answered, or the proper request was not";
    EXPECT_EQ(answer[0], 0xAB);
    EXPECT_EQ(answer[11], 77);  // sequence echoed
    EXPECT_EQ((answer[372] << 8) | answer[373], pravik2Port());
  }
  EXPECT_TRUE(u.receive(100).empty()) << "an answer too many";
}

// Garbage of every kind on the Pravik2 port: each connection is either
// kept or closed, the receiver never stalls, and a proper sender is served
// afterwards.
TEST_F(HostileInputTest, Pravik2PortSurvivesGarbage) {
  std::mt19937 rng(2);
  std::string deepArray(5000, '[');
  std::string deepObject;
  for (int i = 0; i < 600; ++i) deepObject += "{\"a\":";
  struct Case {
    const char* name;
    Bytes bytes;
    bool mustClose;  // the receiver must end this connection
  };
  std::vector<Case> cases = {
      {"text without NUL above the buffer", Bytes(5000, 'x'), true},
      {"2048 bytes without NUL", Bytes(2048, '{'), true},
      {"NUL storm", Bytes(20000, 0), false},
      {"deep array", text(deepArray.substr(0, 2000) + std::string(1, '\0')), false},
      {"deep object", text(deepObject + std::string(1, '\0')), false},
      {"invalid UTF-8",
       text(std::string("{\"msg\":\"login\",\"user\":\"\xC3\x28\xFF\xFE\",\"seq\":1}\n") + '\0'),
       false},
      {"wrong types",
       text(std::string("{\"msg\":\"login\",\"user\":5,\"pass\":[1],\"seq\":\"x\"}\n") + '\0' +
            "{\"msg\":\"setup\",\"tokon\":{},\"vport\":1e300,\"aport\":-1e300,\"seq\":1e20}\n" +
            '\0'),
       false},
      {"setup without login",
       text(std::string("{\"msg\":\"setup\",\"tokon\":\"nope\",\"seq\":1,\"vport\":1,"
                        "\"aport\":2,\"vtran_type\":1,\"atran_type\":1}\n") +
            '\0'),
       false},
      {"hangup and update of unknown calls",
       text(std::string("{\"msg\":\"hangup\",\"tokon\":\"\",\"session\":-5}\n") + '\0' +
            "{\"msg\":\"update\",\"session\":2147483647,\"ctrl\":2}\n" + '\0'),
       false},
      {"not an object", text(std::string("[1,2,3]\n") + '\0' + "\"msg\"" + '\0' + "null" + '\0'),
       false},
      {"random bytes", randomBytes(rng, 1500), false},
  };
  for (int i = 0; i < 20; ++i) {
    Bytes r = randomBytes(rng, 1 + rng() % 3000);
    cases.push_back({"random", r, false});
  }
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    int fd = tcpConnect(pravik2Port());
    ASSERT_GE(fd, 0);
    sendAll(fd, tc.bytes);
    if (tc.mustClose) {
      EXPECT_TRUE(closedByPeer(fd, kWaitMs));
    }
    resetClose(fd);
  }
  checkProperCastWorks();
}

// Reads one NUL-ended text from a raw control connection within `ms`.
std::string readText(int fd, int ms) {
  std::string out;
  const auto deadline = Clock::now() + std::chrono::milliseconds(ms);
  char c;
  while (Clock::now() < deadline) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 50) <= 0) continue;
    if (::recv(fd, &c, 1, 0) != 1) break;
    if (c == '\0') return out;
    out.push_back(c);
  }
  return out;
}

std::string loginText(size_t padTo) {
  std::string t = "{\"msg\":\"login\",\"user\":\"mavel\",\"pass\":\"\",\"seq\":1}";
  if (t.size() + 1 < padTo) t.append(padTo - t.size() - 1, ' ');
  return t + "\n";
}

// A text of 2047 bytes is the longest the receiver takes; 2048 bytes with no
// end in sight close the connection.
TEST_F(HostileInputTest, Pravik2TextLengthLimit) {
  int fd = tcpConnect(pravik2Port());
  ASSERT_GE(fd, 0);
  const std::string longest = loginText(2047);
  ASSERT_EQ(longest.size(), 2047u);
  ASSERT_TRUE(sendAll(fd, text(longest + '\0')));
  EXPECT_NE(readText(fd, kWaitMs).find("\"login_rsp\""), std::string::npos);
  ASSERT_TRUE(sendAll(fd, text(loginText(2048))));
  EXPECT_TRUE(closedByPeer(fd, kWaitMs));
  ::close(fd);
  checkProperCastWorks();
}

// A sender that never reads while it fires logins, and a datagram flood at a
// media port: the receiver stays responsive to a proper sender meanwhile.
TEST_F(HostileInputTest, FloodsDoNotStarveAProperSender) {
  sender::Pravik2Client victim;
  sender::Pravik2Message rsp;
  ASSERT_TRUE(loginAndSetup(&victim, 0, &rsp));

  int greedy = ::socket(AF_INET, SOCK_STREAM, 0);
  int small = 4096;
  ::setsockopt(greedy, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  sockaddr_in a = loopback(pravik2Port());
  ASSERT_EQ(::connect(greedy, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  std::string burst;
  for (int i = 0; i < 200; ++i) burst += loginText(0) + '\0';
  std::thread flooder([&] {
    Udp u;
    const Bytes junk = rtp(96, 0, 0, true, Bytes(1400, 0x7C));
    for (int i = 0; i < 20; ++i) {
      sendAll(greedy, text(burst));  // never reads an answer
      for (int j = 0; j < 40; ++j) u.sendTo(static_cast<uint16_t>(rsp.vport), junk);
    }
  });
  flooder.join();
  // While the receiver works through the backlog (its answers to the
  // greedy peer pile up unread), a second sender logs in and is answered.
  sender::Pravik2Client other;
  ASSERT_TRUE(connectClient(&other));
  sender::Pravik2Message login;
  const auto t0 = Clock::now();
  EXPECT_TRUE(other.login("mavel", "", kWaitMs, &login));
  EXPECT_LT(Clock::now() - t0, std::chrono::seconds(2));
  resetClose(greedy);
  other.close();
  victim.close();
  EXPECT_TRUE(stopsReach(1));
  checkProperCastWorks();
}

// Many connections at once, some left half-open, some reset mid-text, some
// closed after a partial message; then a proper sender still gets through.
TEST_F(HostileInputTest, ManyConnectionsHalfOpenAndReset) {
  constexpr int kConnections = 200;
  std::vector<int> fds;
  for (int i = 0; i < kConnections; ++i) {
    const uint16_t port =
        (i % 4 == 3) ? basePort() : pravik2Port();  // a quarter at the Pellor port
    int fd = tcpConnect(port);
    ASSERT_GE(fd, 0) << "connection " << i;
    switch (i % 5) {
      case 0: break;  // idle
      case 1:
        sendAll(fd, text("{\"msg\":\"login\",\"user\":\"mav"));  // partial text
        break;
      case 2:
        ::shutdown(fd, SHUT_WR);  // half-open: the sender stops writing
        break;
      case 3: sendAll(fd, Bytes(1000, 'y')); break;
      case 4:
        sendAll(fd, text(std::string("{\"msg\":\"login\",\"user\":\"mavel\",\"seq\":1}\n") + '\0'));
        break;
    }
    fds.push_back(fd);
  }
  // Reset every other one while the rest stay open.
  for (size_t i = 0; i < fds.size(); i += 2) resetClose(fds[i]);
  checkProperCastWorks();
  for (size_t i = 1; i < fds.size(); i += 2) ::close(fds[i]);
  // Every session is freed once its connection has gone (150 hostile ones
  // and the proper sender's), before the library stops; likewise every
  // connection object, the 50 held at the other port included.
  EXPECT_TRUE(trace().waitForCount("~Pravik2ServerSession", 151));
  EXPECT_TRUE(trace().waitForCount("~TcpConnection", kConnections + 1));
}

// Lies in RTP at a call's UDP media ports: junk of every size, extension
// lengths past the end, CSRC counts, FU-A and STAP-A units that contradict
// themselves. The call still delivers a proper key picture afterwards.
TEST_F(HostileInputTest, UdpMediaPortsSurviveLyingRtp) {
  sender::Pravik2Client c;
  sender::Pravik2Message rsp;
  ASSERT_TRUE(loginAndSetup(&c, 0, &rsp));
  const uint16_t vport = static_cast<uint16_t>(rsp.vport);
  const uint16_t aport = static_cast<uint16_t>(rsp.aport);
  Udp media;
  MediaSender ms;
  std::mt19937 rng(3);

  // The channel starts with a proper picture.
  for (const Bytes& p : ms.keyUnitPackets(0xA1)) media.sendTo(vport, p);
  ASSERT_TRUE(videoWith({0xA1, 0x21, 0xA1}));

  const Bytes filler(40, 0x55);
  auto withExtension = [&](uint16_t words, size_t bodyBytes) {
    Bytes payload = {0xBE, 0xDE, static_cast<uint8_t>(words >> 8), static_cast<uint8_t>(words)};
    payload.insert(payload.end(), bodyBytes, 0x41);
    return ms.next(payload, true, 0x90);
  };
  std::vector<Bytes> lies = {
      ms.next({}),                                    // header only
      Bytes{0x80},                                    // one byte
      Bytes{0x80, 0x60, 0x00},                        // cut in the sequence number
      withExtension(0xFFFF, 8),                       // extension far past the end
      withExtension(3, 12),                           // extension ends exactly at the end
      withExtension(2, 9),                            // extension leaves one payload byte
      ms.next(filler, true, 0x8F),                    // 15 CSRCs claimed, fewer present
      ms.next({0x7C}, false),                         // FU-A without its FU header
      ms.next({0x7C, 0x45}, false),                   // FU-A end without a start
      ms.next({0x7C, 0x85, 1, 2, 3}),                 // FU-A start ...
      ms.next({0x7C, 0x85, 4, 5, 6}),                 // ... a second start
      ms.next({0x7C, 0x05, 7}),                       // ... a middle
      ms.next({0x5C, 0x45, 8}, true),                 // ... an end of another NRI, marker
      ms.next({0x78, 0xFF, 0xFF, 0x65}, true),        // STAP-A size past the end
      ms.next({0x78, 0x00, 0x00, 0x00, 0x00}, true),  // STAP-A sizes 0
      ms.next({0x78, 0x00}, true),                    // STAP-A cut in a size
      ms.next({0x78, 0x00, 0x02, 0x65, 0x88, 0x00}, true),
      ms.next({0x79, 0x00, 0x00, 0x02, 0x65, 0x88}, true),  // STAP-B
      ms.next({0x7A, 1, 2, 3}, true),                       // MTAP16
      ms.next({0x7D, 0x85, 0, 0, 1, 2}, true),              // FU-B
      ms.next({0x00, 1, 2}, true),                          // NAL type 0
      ms.next({0x1F, 1, 2}, true),                          // NAL type 31
      ms.next(Bytes(1488, 0x65), true),                     // exactly 1500 bytes
      ms.next(Bytes(2500, 0x65), true),                     // beyond one buffer
      ms.next(Bytes(60000, 0x7C), true),
  };
  for (int i = 0; i < 60; ++i) lies.push_back(ms.next(randomBytes(rng, rng() % 1600), rng() & 1));
  for (const Bytes& p : lies) media.sendTo(vport, p);
  // Audio port: AU header sections that lie, and random payloads.
  std::vector<Bytes> audioLies = {
      rtp(37, 1, 500, true, {}),
      rtp(37, 2, 1524, true, {0x00}),
      rtp(37, 3, 2548, true, {0xFF, 0xFF, 0x01, 0x00}),        // AU headers longer than the packet
      rtp(37, 4, 3572, true, {0x00, 0x10, 0xFF, 0xF8, 1, 2}),  // AU size past the end
      rtp(37, 5, 4596, true, {0x00, 0x00}),                    // no AU header
      rtp(37, 6, 5620, true, Bytes(3000, 0x21)),
  };
  for (int i = 0; i < 30; ++i)
    audioLies.push_back(rtp(37, static_cast<uint16_t>(7 + i), 6644u + 1024u * i, true,
                            randomBytes(rng, rng() % 1400)));
  for (const Bytes& p : audioLies) media.sendTo(aport, p);
  // Unregistered payload types and pure noise on both ports.
  for (int i = 0; i < 40; ++i) {
    Bytes noise = randomBytes(rng, rng() % 1600);
    if (noise.size() > 1) noise[1] = static_cast<uint8_t>(0x60 | (rng() % 0x10));  // PT 96..111
    if (noise.size() > 1 && (noise[1] & 0x7F) == 96) noise[1] = 97;
    media.sendTo(i % 2 ? vport : aport, noise);
  }

  // Proper pictures after the lies are delivered (four of them, so that a
  // datagram lost to the size check is given up on by the reorder list).
  for (uint8_t tag : {0xA2, 0xA3, 0xA4, 0xA5})
    for (const Bytes& p : ms.keyUnitPackets(tag)) media.sendTo(vport, p);
  EXPECT_TRUE(videoWith({0xA5, 0x21, 0xA5}));
  // The lies were counted as malformed.
  const int session = recorder().read([](const CastEvents& e) { return e.starts.back().session; });
  PravikChannelStats stats{};
  stats.size = sizeof(stats);
  ASSERT_EQ(PravikGetChannelStats(session, &stats), 0);
  EXPECT_GT(stats.rtpPacketsMalformed, 0u);
  c.close();
  EXPECT_TRUE(stopsReach(1));
  checkProperCastWorks();
}

// Media frames over TCP with lengths 0, 1, 2000, 2001 and 65535, a peer that
// disconnects mid-frame and one that resets; the media listener takes a new
// connection each time and delivers the proper frames that follow.
TEST_F(HostileInputTest, TcpMediaFramesThatLie) {
  // Connection after connection from this one address, each while the one
  // before may still be open, and a crowd where each newcomer replaces the
  // one held: the replacing behaviour of "media_source" "any". (With the
  // default only the sender's first connection is served, see
  // MediaInjection.)
  testing_support::ScopedOption any("media_source", "any", PRAVIK_DEFAULT_MEDIA_SOURCE);
  sender::Pravik2Client c;
  sender::Pravik2Message rsp;
  ASSERT_TRUE(loginAndSetup(&c, 1, &rsp));
  const uint16_t vport = static_cast<uint16_t>(rsp.vport);
  const uint16_t aport = static_cast<uint16_t>(rsp.aport);
  MediaSender ms;

  auto properUnit = [&](uint8_t tag) {
    Bytes out;
    for (const Bytes& p : ms.keyUnitPackets(tag)) {
      Bytes f = tcpFrame(0, static_cast<uint32_t>(p.size()), p);
      out.insert(out.end(), f.begin(), f.end());
    }
    return out;
  };
  struct Case {
    const char* name;
    Bytes bytes;
    bool mustClose;
  };
  Bytes max = ms.next(Bytes(1988, 0x65), true);  // a 2000-byte RTP packet
  const std::vector<Case> cases = {
      {"length 0", tcpFrame(0, 0, {}), false},
      {"length 1", tcpFrame(0, 1, {0x80}), false},
      {"length 2000", tcpFrame(0, 2000, max), false},
      {"unknown media type", tcpFrame(7, 13, ms.next({0x65})), false},
      {"length 2001", tcpFrame(0, 2001, Bytes(2001, 0x80)), true},
      {"length 65535", tcpFrame(0, 65535, Bytes(100, 0x80)), true},
      {"length 0xFFFFFFFF", tcpFrame(1, 0xFFFFFFFFu, {}), true},
  };
  int tag = 0xB0;
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    int fd = tcpConnect(vport);
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(sendAll(fd, tc.bytes));
    if (tc.mustClose) {
      EXPECT_TRUE(closedByPeer(fd, kWaitMs));
      ::close(fd);
      fd = tcpConnect(vport);
      ASSERT_GE(fd, 0);
    }
    const uint8_t t = static_cast<uint8_t>(tag++);
    ASSERT_TRUE(sendAll(fd, properUnit(t)));
    EXPECT_TRUE(videoWith({t, 0x21, t}));
    ::close(fd);
  }
  // Disconnect mid-header and mid-payload, then reset mid-payload.
  for (int cut : {3, 6, 50}) {
    int fd = tcpConnect(vport);
    ASSERT_GE(fd, 0);
    Bytes f = tcpFrame(0, 100, Bytes(100, 0x80));
    f.resize(static_cast<size_t>(cut));
    sendAll(fd, f);
    if (cut == 50) {
      resetClose(fd);
    } else {
      ::close(fd);
    }
  }
  // Junk at the audio listener too.
  {
    std::mt19937 rng(4);
    int fd = tcpConnect(aport);
    ASSERT_GE(fd, 0);
    sendAll(fd, randomBytes(rng, 5000));
    resetClose(fd);
  }
  // A crowd at the media listener: each newcomer replaces the connection
  // held before it, which is closed; the last one is served.
  std::vector<int> crowd;
  for (int i = 0; i < 50; ++i) {
    int cfd = tcpConnect(vport);
    ASSERT_GE(cfd, 0);
    sendAll(cfd, tcpFrame(0, 100, Bytes(30, 0x80)));  // a frame left unfinished
    crowd.push_back(cfd);
  }
  for (size_t i = 0; i + 1 < crowd.size(); ++i) EXPECT_TRUE(closedByPeer(crowd[i], kWaitMs));
  for (int cfd : crowd) ::close(cfd);
  int fd = tcpConnect(vport);
  ASSERT_GE(fd, 0);
  ASSERT_TRUE(sendAll(fd, properUnit(0xBF)));
  EXPECT_TRUE(videoWith({0xBF, 0x21, 0xBF}));
  ::close(fd);
  c.close();
  EXPECT_TRUE(stopsReach(1));
}

// Calls set up and ended every way a sender can (hangup, dropped control
// connection, a second setup on the same session, a TCP media connection
// left open) many times over a small port range: every call gets its one
// onStop and nothing runs out.
TEST_F(HostileInputTest, CallsEndedEveryWayReleaseTheirChannels) {
  constexpr int kCycles = 40;
  int calls = 0;
  for (int i = 0; i < kCycles; ++i) {
    SCOPED_TRACE(i);
    sender::Pravik2Client c;
    sender::Pravik2Message rsp;
    const int transport = i % 2;
    ASSERT_TRUE(loginAndSetup(&c, transport, &rsp));
    ++calls;
    int mediaFd = -1;
    if (transport == 1) {
      mediaFd = tcpConnect(static_cast<uint16_t>(rsp.vport));
      ASSERT_GE(mediaFd, 0);
      sendAll(mediaFd, tcpFrame(0, 50, Bytes(20, 0x80)));  // left unfinished
    }
    switch (i % 4) {
      case 0: ASSERT_TRUE(c.hangup()); break;
      case 1: c.close(); break;
      case 2: {
        // A second setup ends the first call and starts another.
        sender::Pravik2SetupRequest req;
        req.vport = 40000;
        req.aport = 40002;
        sender::Pravik2Message again;
        ASSERT_TRUE(c.setup(req, kWaitMs, &again));
        ASSERT_EQ(again.error, 0);
        ++calls;
        c.close();
        break;
      }
      case 3:
        resetClose(mediaFd);  // the media connection goes first, abruptly
        mediaFd = -1;
        ASSERT_TRUE(c.hangup());
        break;
    }
    ASSERT_TRUE(stopsReach(static_cast<size_t>(calls)))
        << recorder().stopCount() << " stops for " << calls << " calls";
    if (mediaFd >= 0) ::close(mediaFd);
  }
  checkProperCastWorks();
}

// Set-ups whose values are out of every range: each is answered, and each
// accepted one ends with its onStop at hangup.
TEST_F(HostileInputTest, SetupsWithOutlandishValuesAreAnsweredAndEnded) {
  const std::string badName(1500, '\xFF');
  const std::vector<std::string> fields = {
      "\"vport\":-1,\"aport\":70000,\"device_type\":0",
      "\"vport\":1,\"aport\":1,\"device_type\":-7,\"vtran_type\":2,\"atran_type\":-1",
      "\"vport\":1,\"aport\":1,\"device_type\":6,\"vtran_type\":2147483647,"
      "\"atran_type\":-2147483648,\"player_mode\":99",
      "\"vport\":1,\"aport\":1,\"device_type\":0,\"player_mode\":-5,\"name\":\"" + badName + "\"",
      "\"vport\":1.5,\"aport\":true,\"device_type\":\"x\"",
  };
  size_t expectStops = 0;
  for (const std::string& f : fields) {
    SCOPED_TRACE(f.substr(0, 120));
    sender::Pravik2Client c;
    ASSERT_TRUE(connectClient(&c));
    sender::Pravik2Message login;
    ASSERT_TRUE(c.login("mavel", "", kWaitMs, &login));
    ASSERT_TRUE(c.sendText("{\"msg\":\"setup\",\"tokon\":\"" + c.token() +
                           "\",\"seq\":2,\"pin\":\"\"," + f + "}\n"));
    sender::Pravik2Message rsp;
    bool answered = false;
    while (c.poll(kWaitMs, &rsp)) {
      if (rsp.msg == "setup_rsp") {
        answered = true;
        break;
      }
    }
    if (!answered) {
      // A set-up that cannot be read is not answered; the session goes on.
      sender::Pravik2Message again;
      EXPECT_TRUE(c.login("mavel", "", kWaitMs, &again));
      continue;
    }
    if (rsp.error == 0) {
      ++expectStops;
      EXPECT_GE(rsp.vport, 28600);
      EXPECT_LE(rsp.aport, 28800);
      c.close();
      EXPECT_TRUE(stopsReach(expectStops));
    }
  }
  checkProperCastWorks();
}

// Passwords, pins and the auth code never reach the trace, not even from
// texts that cannot be parsed or that carry them in odd places.
TEST_F(HostileInputTest, SecretsNeverReachTheTrace) {
  ASSERT_EQ(PravikSetOption("auth_code", "zqauth731"), 0);
  const std::vector<std::string> texts = {
      "{\"msg\":\"login\",\"user\":\"mavel\",\"pass\":\"zqpass482\",\"seq\":1}\n",
      "{\"msg\":\"login\",\"user\":\"mavel\",\"pass\":\"zqpass482\",",  // cut short
      "{\"pass\":\"zqpass482\",\"msg\":\"login\",\"user\":\"nobody\",\"seq\":1}\n",
      "{\"msg\":\"setup\",\"tokon\":\"x\",\"pin\":\"zqpin913\",\"seq\":1}\n",
      "{\"msg\":\"setup\",\"pin\":\"zqauth731\",\"pin\":\"zqpin913\"}\n",  // key twice
      "{\"msg\":\"login\",\"pass\":[\"zqpass482\"],\"user\":\"mavel\",\"seq\":1}\n",
      "{\"msg\":\"login\",\"pass\":{\"a\":\"zqpass482\"},\"user\":\"mavel\"}\n",
      "{\"msg\" : \"login\" , \"pass\" : \"zqpass482\" }\n",  // spaces around
  };
  {
    int fd = tcpConnect(pravik2Port());
    ASSERT_GE(fd, 0);
    for (const std::string& t : texts) ASSERT_TRUE(sendAll(fd, text(t + '\0')));
    readText(fd, 200);
    ::close(fd);
  }
  // A proper sender with the auth code: first a wrong pin, then the code.
  sender::Pravik2Client c;
  ASSERT_TRUE(connectClient(&c));
  sender::Pravik2Message login;
  ASSERT_TRUE(c.login("mavel", "zqpass482", kWaitMs, &login));
  sender::Pravik2SetupRequest req;
  req.vport = 40000;
  req.aport = 40002;
  req.deviceType = 6;
  req.pin = "zqpin913";
  sender::Pravik2Message rsp;
  ASSERT_TRUE(c.setup(req, kWaitMs, &rsp));
  EXPECT_NE(rsp.error, 0);
  req.pin = "zqauth731";
  ASSERT_TRUE(c.setup(req, kWaitMs, &rsp));
  EXPECT_EQ(rsp.error, 0);
  c.close();
  EXPECT_TRUE(stopsReach(1));
  EXPECT_TRUE(trace().waitFor("DEBUG", "onPravik2Message"));
  PravikSetOption("auth_code", "");
  ASSERT_TRUE(trace().drain());
  for (const std::string& line : trace().lines()) {
    for (const char* secret : {"zqpass482", "zqpin913", "zqauth731"})
      EXPECT_EQ(line.find(secret), std::string::npos) << line;
  }
}

// "update" with every control number and extreme values during a call:
// the channel keeps delivering and ends normally.
TEST_F(HostileInputTest, UpdatesWithAnyControlAndValue) {
  sender::Pravik2Client c;
  sender::Pravik2Message rsp;
  ASSERT_TRUE(loginAndSetup(&c, 0, &rsp));
  Udp media;
  MediaSender ms;
  for (const Bytes& p : ms.keyUnitPackets(0xD1)) media.sendTo(static_cast<uint16_t>(rsp.vport), p);
  ASSERT_TRUE(videoWith({0xD1, 0x21, 0xD1}));
  for (int ctrl = -3; ctrl <= 20; ++ctrl)
    for (int value : {0, 1, -1, 2147483647, -2147483647 - 1})
      ASSERT_TRUE(c.sendUpdate(ctrl, value));
  // Foreign session numbers too.
  ASSERT_TRUE(c.sendText("{\"msg\":\"update\",\"tokon\":\"" + c.token() +
                         "\",\"seq\":9,\"session\":-1,\"ctrl\":1,\"value\":0}\n"));
  for (uint8_t tag : {0xD2, 0xD3, 0xD4, 0xD5})
    for (const Bytes& p : ms.keyUnitPackets(tag)) media.sendTo(static_cast<uint16_t>(rsp.vport), p);
  EXPECT_TRUE(videoWith({0xD5, 0x21, 0xD5}, 5000));
  ASSERT_TRUE(c.hangup());
  EXPECT_TRUE(stopsReach(1));
  checkProperCastWorks();
}

// Connections still open, a call mid-stream and hostile leftovers do not
// hold up the stop: UninitPravik returns promptly with one onStop per call.
TEST_F(HostileInputTest, UninitEndsCallsPromptlyWithHostilePeersAround) {
  std::vector<int> idle;
  for (int i = 0; i < 20; ++i) {
    int fd = tcpConnect(i % 2 ? basePort() : pravik2Port());
    ASSERT_GE(fd, 0);
    sendAll(fd, Bytes(100, 'z'));
    idle.push_back(fd);
  }
  sender::Pravik2Client udpCall, tcpCall;
  sender::Pravik2Message rsp1, rsp2;
  ASSERT_TRUE(loginAndSetup(&udpCall, 0, &rsp1));
  ASSERT_TRUE(loginAndSetup(&tcpCall, 1, &rsp2));
  int mediaFd = tcpConnect(static_cast<uint16_t>(rsp2.vport));
  ASSERT_GE(mediaFd, 0);
  sendAll(mediaFd, tcpFrame(0, 100, Bytes(10, 0x80)));  // a frame left unfinished
  stopPromptly(2);
  for (int fd : idle) EXPECT_TRUE(closedByPeer(fd, kWaitMs));
  EXPECT_TRUE(closedByPeer(mediaFd, kWaitMs));
  for (int fd : idle) ::close(fd);
  ::close(mediaFd);
}

// The library stops while peers keep hammering every port, and starts
// again: the stop is prompt and the restarted receiver serves a sender.
TEST_F(HostileInputTest, StopAndRestartUnderFire) {
  sender::Pravik2Client c;
  sender::Pravik2Message rsp;
  ASSERT_TRUE(loginAndSetup(&c, 0, &rsp));
  const uint16_t vport = static_cast<uint16_t>(rsp.vport);
  std::atomic<bool> stop{false};
  std::atomic<int> rounds{0};
  // Lets the hammer run `n` more rounds.
  auto letItRun = [&](int n) {
    const int target = rounds + n;
    while (rounds < target) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  };
  std::thread hammer([&] {
    std::mt19937 rng(5);
    Udp u;
    while (!stop) {
      int fd = ::socket(AF_INET, SOCK_STREAM, 0);
      sockaddr_in a = loopback(pravik2Port());
      if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
        sendAll(fd, text(loginText(0) + '\0' + "{\"msg\":\"setup\""));
        resetClose(fd);
      } else {
        ::close(fd);
      }
      u.sendTo(vport, randomBytes(rng, 200));
      u.sendTo(nameServicePort(), rimoRequest(0xFFFEFDFC, 2, 1));
      ++rounds;
    }
  });
  letItRun(50);
  stopPromptly(1);
  // Restart on the same ports while the hammering goes on.
  recorder().clear();
  trace().clear();
  ASSERT_EQ(restartReceiver(), 0);
  letItRun(50);
  stop = true;
  hammer.join();
  checkProperCastWorks();
}

// ---- the Pellor port ----

// A PDU of any type with `bodyLen` body bytes from `rng`.
Bytes anyPdu(std::mt19937& rng, uint32_t msgType, uint32_t bodyLen) {
  Bytes b(cm::PellorPdu::kHeaderSize);
  cm::PellorPdu::encodeHeader(cm::PellorPdu::makeHeader(msgType, bodyLen), b.data(), b.size());
  Bytes body = randomBytes(rng, bodyLen);
  b.insert(b.end(), body.begin(), body.end());
  return b;
}

// Junk, truncated and oversized PDUs, and every message type out of order
// (before a login, with bodies too short and long enough): each connection
// is kept or closed, nothing is answered but a refused call-in, and a
// proper Pellor sender is served afterwards.
TEST_F(HostileInputTest, PellorPortSurvivesGarbage) {
  std::mt19937 rng(12);
  // Random bytes: most announce bodies past 8192 bytes and are closed.
  for (int i = 0; i < 20; ++i) {
    int fd = tcpConnect(basePort());
    ASSERT_GE(fd, 0);
    sendAll(fd, randomBytes(rng, 1 + rng() % 3000));
    if (i % 2)
      resetClose(fd);
    else
      ::close(fd);
  }
  // Truncated PDUs, the connection ended before the rest.
  const Bytes setup = cm::PellorPdu::buildSetupCallRqst(PellorPeer::offer(100, 1));
  for (size_t cut : {size_t{10}, size_t{27}, size_t{28}, size_t{1000}, setup.size() - 1}) {
    int fd = tcpConnect(basePort());
    ASSERT_GE(fd, 0);
    sendAll(fd, Bytes(setup.begin(), setup.begin() + static_cast<long>(cut)));
    if (cut % 2)
      resetClose(fd);
    else
      ::close(fd);
  }
  // Oversized, whole and announced only.
  for (uint32_t bodyLen : {8165u, 0xFFFFFFFFu}) {
    PellorPeer p;
    ASSERT_TRUE(p.connect(basePort()));
    Bytes big = anyPdu(rng, cm::SetupCallRqst, bodyLen == 8165u ? bodyLen : 100);
    platform::storeBe32(big.data() + 24, bodyLen);
    p.send(big);
    EXPECT_TRUE(p.waitClosed(kWaitMs)) << bodyLen;
  }
  // Every type, out of order, with bodies of several sizes: only the
  // call-ins are answered (refused: no login), the rest is dropped.
  PellorPeer p;
  ASSERT_TRUE(p.connect(basePort()));
  std::vector<uint32_t> types = {0, 1, 0x15000, 0x15010, 0x15100, 0xFFFFFFFF};
  for (uint32_t t = 0x15002; t <= 0x1500F; ++t)
    if (t != cm::LogoutRqst) types.push_back(t);
  int callIns = 0;
  for (uint32_t t : types) {
    for (uint32_t len : {0u, 4u, 8u, 383u, 1171u, 1172u, 1907u, 1908u}) {
      ASSERT_TRUE(p.send(anyPdu(rng, t, len)));
      callIns += t == cm::SetupCallRqst && len >= 1908;
    }
  }
  for (int i = 0; i < callIns; ++i) {
    testing_support::PellorReply r = p.read(kWaitMs);
    ASSERT_TRUE(r.valid);
    EXPECT_EQ(r.header.msgType, static_cast<uint32_t>(cm::SetupCallResp));
    EXPECT_EQ(r.header.result, -14);
  }
  // The connection that got all this still logs in and calls in.
  EXPECT_EQ(p.login().result, 0);
  cm::PellorSetupCallResp resp;
  ASSERT_TRUE(pellorCall(&p, 5, &resp));
  EXPECT_FALSE(p.read(200).valid) << "nothing was answered that should not be";
  ASSERT_TRUE(p.send(pellorHangup(p, 5)));
  EXPECT_TRUE(stopsReach(1));
  checkProperPellorCastWorks();
}

// Logins in floods, from readers and from a peer that never reads: every
// reader gets its own id, and a proper sender is answered within 2 s.
TEST_F(HostileInputTest, PellorLoginFlood) {
  constexpr int kPeers = 10;
  constexpr int kLogins = 50;
  int greedy = ::socket(AF_INET, SOCK_STREAM, 0);
  int small = 4096;
  ::setsockopt(greedy, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  sockaddr_in a = loopback(basePort());
  ASSERT_EQ(::connect(greedy, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  Bytes burst;
  for (int i = 0; i < 2000; ++i) {
    const Bytes l = cm::PellorPdu::buildLoginRqst("greedy", "");
    burst.insert(burst.end(), l.begin(), l.end());
  }
  sendAll(greedy, burst);
  std::vector<std::unique_ptr<PellorPeer>> peers;
  for (int i = 0; i < kPeers; ++i) {
    peers.push_back(std::make_unique<PellorPeer>());
    ASSERT_TRUE(peers.back()->connect(basePort()));
    Bytes logins;
    for (int j = 0; j < kLogins; ++j) {
      const Bytes l = cm::PellorPdu::buildLoginRqst(j % 2 ? "" : "flood", "");
      logins.insert(logins.end(), l.begin(), l.end());
    }
    ASSERT_TRUE(peers.back()->send(logins));
  }
  std::vector<uint32_t> uids;
  for (auto& peer : peers) {
    for (int j = 0; j < kLogins; ++j) {
      testing_support::PellorReply r = peer->read(kWaitMs);
      ASSERT_TRUE(r.valid);
      cm::PellorResultBlock block;
      ASSERT_EQ(cm::PellorPdu::decodeResultBlock(r.body(), r.bodyLen(), &block), 0);
      EXPECT_EQ(block.result, 0);
      uids.push_back(block.uid);
    }
  }
  std::sort(uids.begin(), uids.end());
  EXPECT_EQ(std::adjacent_find(uids.begin(), uids.end()), uids.end()) << "an id given twice";
  EXPECT_GE(uids.front(), 100u);
  const auto t0 = Clock::now();
  PellorPeer other;
  ASSERT_TRUE(other.connect(basePort()));
  EXPECT_EQ(other.login().result, 0);
  EXPECT_LT(Clock::now() - t0, std::chrono::seconds(2));
  resetClose(greedy);
  checkProperPellorCastWorks();
}

// Pellor calls ended every way: the sender's hangup, logout (with two
// calls), close, reset, a call-in that replaces a running call; each
// accepted call gives exactly one onStop.
TEST_F(HostileInputTest, PellorCallsEndedEveryWay) {
  // Two calls on one connection (the logout case).
  testing_support::ScopedOption two("max_channels_per_session", "2", "1");
  constexpr int kCycles = 24;
  size_t calls = 0;
  for (int i = 0; i < kCycles; ++i) {
    SCOPED_TRACE(i);
    PellorPeer p;
    cm::PellorSetupCallResp resp;
    ASSERT_TRUE(pellorCall(&p, 1, &resp));
    ++calls;
    ASSERT_TRUE(p.send(cm::PellorPdu::buildCallIdPdu(cm::HeartbeatRqst, {p.uid, 1})));
    switch (i % 6) {
      case 0: ASSERT_TRUE(p.send(pellorHangup(p, 1))); break;
      case 1: {
        ASSERT_TRUE(pellorCall(&p, 2, &resp));
        ++calls;
        ASSERT_TRUE(p.send(cm::PellorPdu::buildLogoutRqst()));
        EXPECT_EQ(p.readType(cm::LogoutResp, kWaitMs).header.msgType,
                  static_cast<uint32_t>(cm::LogoutResp));
        EXPECT_TRUE(p.waitClosed(kWaitMs));
        break;
      }
      case 2: p.close(); break;
      case 3: p.reset(); break;
      case 4:
        // The same CallID again: the running call ends, a new one starts.
        ASSERT_TRUE(pellorCall(&p, 1, &resp));
        ++calls;
        ASSERT_TRUE(p.send(pellorHangup(p, 1)));
        break;
      case 5:
        // A hangup for a call it does not hold, then the connection goes.
        ASSERT_TRUE(p.send(pellorHangup(p, 99)));
        p.close();
        break;
    }
    ASSERT_TRUE(stopsReach(calls)) << recorder().stopCount() << " stops for " << calls;
  }
  checkProperPellorCastWorks();
}

// UninitPravik with Pellor calls, a Pravik2 call and idle Pellor
// connections: each Pellor sender is told with a HangupCallRqst, every
// channel gets its onStop, every connection is closed.
TEST_F(HostileInputTest, UninitEndsPellorCallsAndSessions) {
  PellorPeer a, b, idle, loggedIn;
  cm::PellorSetupCallResp ra, rb;
  ASSERT_TRUE(pellorCall(&a, 1, &ra));
  ASSERT_TRUE(pellorCall(&b, 7, &rb));
  ASSERT_TRUE(idle.connect(basePort()));
  ASSERT_TRUE(loggedIn.connect(basePort()));
  EXPECT_EQ(loggedIn.login().result, 0);
  sender::Pravik2Client c;
  sender::Pravik2Message rsp;
  ASSERT_TRUE(loginAndSetup(&c, 0, &rsp));
  stopPromptly(3);
  for (auto* peer : {&a, &b}) {
    testing_support::PellorReply r = peer->readType(cm::HangupCallRqst, kWaitMs);
    ASSERT_TRUE(r.valid);
    cm::CallID id;
    ASSERT_EQ(cm::PellorPdu::decodeCallId(r.body(), r.bodyLen(), &id), 0);
    EXPECT_EQ(id.uid, peer->uid);
    EXPECT_EQ(id.callSeq, peer == &a ? 1u : 7u);
  }
  for (auto* peer : {&a, &b, &idle, &loggedIn}) EXPECT_TRUE(peer->waitClosed(kWaitMs));
}

// Neither the expected nor a received auth text reaches the trace.
TEST_F(HostileInputTest, PellorAuthTextsNeverReachTheTrace) {
  ASSERT_EQ(PravikSetOption("auth_code", "zqpellor551"), 0);
  PellorPeer p;
  ASSERT_TRUE(p.connect(basePort()));
  EXPECT_EQ(p.login("zq-user", "zqguess208").result, -16);
  EXPECT_EQ(p.callIn(1).result, -14) << "a refused login cannot call in";
  EXPECT_EQ(p.login("zq-user", "zqpellor551").result, 0);
  cm::PellorSetupCallResp resp;
  ASSERT_TRUE(pellorCall(&p, 2, &resp));
  ASSERT_TRUE(p.send(pellorHangup(p, 2)));
  EXPECT_TRUE(stopsReach(1));
  PravikSetOption("auth_code", "");
  EXPECT_TRUE(trace().waitFor("ERROR", "user zq-user login refused, wrong auth text"));
  ASSERT_TRUE(trace().drain());
  for (const std::string& line : trace().lines()) {
    for (const char* secret : {"zqpellor551", "zqguess208"})
      EXPECT_EQ(line.find(secret), std::string::npos) << line;
  }
}

}  // namespace
