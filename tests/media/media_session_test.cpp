/*
 * Runs a MediaSession against real loopback sockets and checks what comes out at the application
 * callbacks. The fixture starts an IO thread, and the tests reach the session there through run(),
 * while packets are sent from the test thread. The callbacks write into g_app, which the tests
 * wait on or copy. A test usually calls make(), then setup(), sends hand-built RTP packets of one
 * key frame, and then closes the session or just deletes it. Ports are mostly asked for as 0, so
 * they have to be read back after setup() before anything can be sent.
 */
#include "media/media_session.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

#include "core/callback_registry.h"
#include "core/event.h"
#include "core/io_thread.h"
#include "media/jitter_buffer.h"
#include "media/tcp_media_session.h"
#include "media/udp_session.h"
#include "pravik/pravik_defaults.h"
#include "support/run_on_thread.h"
#include "support/trace_capture.h"

namespace {

using cm::MediaSession;
using Bytes = std::vector<uint8_t>;

// What the application callbacks saw; they run on the IO thread.
struct AppRecord {
  // Guards both vectors: the callbacks append on the IO thread while the test thread waits, copies
  // or clears.
  std::mutex lock;
  std::condition_variable cv;
  std::vector<std::string> events;  // "start <id> <addr>", "stop <id>", "video <id> <len>"
  // Unit contents in order of arrival; the matching event string carries only the length.
  std::vector<Bytes> video;

  void add(const std::string& e) {
    std::lock_guard<std::mutex> l(lock);
    events.push_back(e);
    cv.notify_all();
  }
  // Searches the whole history, so an event that arrived before the call counts too, and a second
  // wait for the same string returns at once. Order and surplus events go unnoticed here; tests
  // that care about them compare snapshot(). Returns false once `ms` has passed without a match.
  bool waitFor(const std::string& e, int ms = 3000) {
    std::unique_lock<std::mutex> l(lock);
    return cv.wait_for(l, std::chrono::milliseconds(ms), [&] {
      for (const auto& x : events)
        if (x == e) return true;
      return false;
    });
  }
  // Returns a copy, so the caller can compare it without holding the lock.
  std::vector<std::string> snapshot() {
    std::lock_guard<std::mutex> l(lock);
    return events;
  }
  void clear() {
    std::lock_guard<std::mutex> l(lock);
    events.clear();
    video.clear();
  }
};

// Global because the callbacks are plain functions with no context argument. It outlives each
// test, which is why SetUp clears it.
AppRecord g_app;

int onStart(int id, const char* address) {
  g_app.add("start " + std::to_string(id) + " " + address);
  return 0;
}
int onAudio(int, const uint8_t*, int, int64_t) { return 0; }
int onVideo(int id, const uint8_t* data, int length, int64_t) {
  {
    // The bytes are stored before the event is added, so a test woken by "video ..." finds its
    // unit in g_app.video. The inner scope must end first: add() takes the same mutex, which is
    // not recursive.
    std::lock_guard<std::mutex> l(g_app.lock);
    g_app.video.emplace_back(data, data + length);
  }
  g_app.add("video " + std::to_string(id) + " " + std::to_string(length));
  return 0;
}
void onStop(int id) { g_app.add("stop " + std::to_string(id)); }

// One NAL unit as one RTP packet (single NAL unit mode), network order.
Bytes nalPacket(uint16_t seq, const Bytes& nal, bool marker, uint8_t payloadType = 96) {
  // The fixed 12-byte header with no CSRC list and no extension, so the NAL unit starts at offset
  // 12. Sequence 0x0102 becomes the bytes 01 02. The timestamp is the same for every packet, as
  // the parts of one access unit require; only sequence number, marker, payload type and payload
  // vary.
  Bytes p = {0x80,
             uint8_t((marker ? 0x80 : 0x00) | payloadType),  // V=2; marker, PT
             uint8_t(seq >> 8),
             uint8_t(seq),  // sequence number
             0x00,
             0x00,
             0x10,
             0x00,  // timestamp
             0x12,
             0x34,
             0x56,
             0x78};  // SSRC
  p.insert(p.end(), nal.begin(), nal.end());
  return p;
}

// The units are 4, 4 and 6 bytes long and carry no start code, as single NAL unit mode sends them.
const Bytes kSps = {0x67, 0x42, 0x00, 0x1F};
const Bytes kPps = {0x68, 0xCE, 0x3C, 0x80};
const Bytes kIdr = {0x65, 0x88, 0x84, 0x00, 0x33, 0xFF};

// A key frame (SPS, PPS, IDR; the marker on the last) from sequence `seq` on.
std::vector<Bytes> keyFramePackets(uint16_t seq, uint8_t payloadType = 96) {
  // Sequence 4 yields packets 4, 5 and 6. The marker tells the receiver that the access unit is
  // complete, so it must sit on the last packet alone.
  return {nalPacket(seq, kSps, false, payloadType), nalPacket(seq + 1, kPps, false, payloadType),
          nalPacket(seq + 2, kIdr, true, payloadType)};
}

// The access unit the application gets for keyFramePackets: Annex B.
const Bytes kKeyFrameUnit = {0, 0, 0,    1,    0x67, 0x42, 0x00, 0x1F, 0,
                             0, 0, 1,    0x68, 0xCE, 0x3C, 0x80, 0,    0,
                             0, 1, 0x65, 0x88, 0x84, 0x00, 0x33, 0xFF};

// One TCP media frame: media type and length (32-bit big-endian), packet.
Bytes tcpFrame(uint32_t type, const Bytes& packet) {
  // The length counts the packet without this 8-byte header. The IDR packet has 12 + 6 = 18 bytes,
  // so its length field is 0 0 0 18 and the whole frame takes 26 bytes.
  uint32_t n = static_cast<uint32_t>(packet.size());
  Bytes f = {uint8_t(type >> 24), uint8_t(type >> 16), uint8_t(type >> 8), uint8_t(type),
             uint8_t(n >> 24),    uint8_t(n >> 16),    uint8_t(n >> 8),    uint8_t(n)};
  f.insert(f.end(), packet.begin(), packet.end());
  return f;
}

// Reads back the port the system chose when 0 was asked for; 0 here means there is no endpoint.
// Callers run it on the IO thread, like other access to the session.
uint16_t boundUdpPort(cm::UdpSession* s) { return s != nullptr ? s->localPort() : 0; }

// From one socket, as a sender sends: a receive port keeps the first source
// port it hears.
void sendUdp(uint16_t port, const Bytes& b) {
  static const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::sendto(fd, b.data(), b.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a);
}

// Owns the IO thread, the environment and the session under test. The environment holds raw
// pointers to the other members, so the session has to be gone before they are; TearDown sees to
// that.
class MediaSessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(io_.start(true), 0);
    udp_ = std::make_unique<cm::UdpSessionManager>(io_.reactor());
    env_.udpSessions = udp_.get();
    env_.ioThread = &io_;
    env_.timers = &io_;
    config_ = PravikConfig{};
    config_.onStart = onStart;
    config_.onAudio = onAudio;
    config_.onVideo = onVideo;
    config_.onStop = onStop;
    env_.callbacks = &callbacks_;
    g_app.clear();
  }
  void TearDown() override {
    // The session is deleted on its own thread, which must still be running to execute this; only
    // then is the thread stopped and joined. If a test has already reset the session, this does
    // nothing.
    run([&] { session_.reset(); });
    io_.stop();
    io_.join();
  }

  // Tests capture locals by reference and read them on the next line, so this depends on
  // runOnThread returning only after `fn` has finished.
  void run(std::function<void()> fn) { testing_support::runOnThread(io_, std::move(fn)); }
  void make(int id) {
    run([&] {
      // The environment is passed in here, so a test that changes env_ does so before make(). If a
      // session is still present, the new one is built first and the old one then deleted, both on
      // the IO thread.
      session_ = std::make_unique<MediaSession>(id, nullptr, env_);
      // The sender's control connection, whose address alone may send media.
      session_->setHostFields(0, "test sender", "127.0.0.1");
    });
  }
  int setup(const cm::ChannelSetup& setup) {
    // 99 is a result no test expects, so a setup that never ran cannot pass for success or for one
    // of the expected error codes.
    int r = 99;
    run([&] { r = session_->setup(setup); });
    return r;
  }

  cm::IOThread io_;
  std::unique_ptr<cm::UdpSessionManager> udp_;
  cm::MediaSessionEnv env_;
  PravikConfig config_;
  cm::CursorCallbacks cursor_;
  // Takes the addresses of config_ and cursor_, so both are declared before it.
  cm::CallbackRegistry callbacks_{&config_, &cursor_};
  std::unique_ptr<MediaSession> session_;
};

using cm::JitterBufferStart;
using cm::MediaTransport;

// A channel as a Pellor call has it: video and audio over UDP on one port,
// cursor messages on another, at `address` (port 0: the endpoints pick free
// ones).
cm::ChannelSetup sharedPortSetup(uint32_t address, JitterBufferStart jitter) {
  cm::ChannelSetup s;
  s.address = address;
  s.video = {MediaTransport::kUdp, 0, cm::kDefaultVideoPayloadType};
  s.audio = {MediaTransport::kUdp, 0, cm::kDefaultAudioPayloadType};
  s.audioOnVideoPort = true;
  s.cursor = {MediaTransport::kUdp, 0, cm::kCursorPayloadType};
  s.jitterBuffer = jitter;
  return s;
}

// A channel as a Pravik2 call has it: one endpoint per medium on every
// interface, no cursor, player mode 0 (no buffering).
cm::ChannelSetup perMediumSetup(MediaTransport video, MediaTransport audio) {
  // The address keeps its default, which the tests see announced as 0.0.0.0. Tests that need
  // buffering overwrite jitterBuffer and playerMode afterwards.
  cm::ChannelSetup s;
  s.video = {video, 0, cm::kDefaultVideoPayloadType};
  s.audio = {audio, 0, cm::kDefaultAudioPayloadType};
  s.jitterBuffer = JitterBufferStart::kOff;
  s.playerMode = 0;
  return s;
}

// The buffer's span comes from what the session is given, nothing else.
TEST_F(MediaSessionTest, JitterBufferSpanIsTheGivenOne) {
  // Milliseconds go in and microseconds come out: 700 becomes 700000. The default is widened to 64
  // bits before it is multiplied.
  const struct {
    int32_t ms;
    int64_t spanUs;
  } cases[] = {{PRAVIK_DEFAULT_JITTER_BUFFER_MS, int64_t{PRAVIK_DEFAULT_JITTER_BUFFER_MS} * 1000},
               {700, 700000}};
  for (const auto& c : cases) {
    env_.jitterBufferMs = c.ms;
    make(40);
    int64_t span = 0;
    // Read without a setup(), so no player mode has had a chance to set its own figure.
    run([&] { span = session_->jitterBuffer()->maxAudioSpan(); });
    EXPECT_EQ(c.spanUs, span) << c.ms;
    run([&] { session_.reset(); });
  }
}

TEST_F(MediaSessionTest, PellorSetupRoutesVideoPortAndAnnouncesAddress) {
  make(11);
  ASSERT_EQ(setup(sharedPortSetup(0x7F000001, JitterBufferStart::kOff)), 0);
  ASSERT_TRUE(g_app.waitFor("start 11 127.0.0.1"));
  uint16_t videoPort = 0, cursorPort = 0;
  run([&] {
    // 96 and 37 on the video port, 0 alone on the cursor port.
    EXPECT_NE(session_->udpSessionVideo()->channel(96), nullptr);
    EXPECT_NE(session_->udpSessionVideo()->channel(37), nullptr);
    EXPECT_EQ(session_->udpSessionVideo()->channel(0), nullptr);
    EXPECT_NE(session_->udpSessionCursor()->channel(0), nullptr);
    EXPECT_EQ(session_->udpSessionCursor()->channel(96), nullptr);
    // Audio has no endpoint of its own here: its type, 37, was found on the video port above.
    EXPECT_EQ(session_->udpSessionAudio(), nullptr);
    EXPECT_FALSE(session_->jitterBufferFlag());
    EXPECT_FALSE(session_->jitterBuffer()->pendingEnable());
    videoPort = boundUdpPort(session_->udpSessionVideo());
    cursorPort = boundUdpPort(session_->udpSessionCursor());
  });
  // Video on the cursor port is dropped; on the video port it reaches the
  // application as an Annex B unit.
  for (const Bytes& p : keyFramePackets(1)) sendUdp(cursorPort, p);
  // These packets carry 4 to 6, the ones sent to the cursor port 1 to 3. Had the cursor port
  // passed its frame on as well, the exact event list at the end would hold a second video entry.
  for (const Bytes& p : keyFramePackets(4)) sendUdp(videoPort, p);
  // 26 bytes: three 4-byte start codes plus NAL units of 4, 4 and 6.
  ASSERT_TRUE(g_app.waitFor("video 11 26"));
  {
    std::lock_guard<std::mutex> l(g_app.lock);
    // Fatal on purpose, since the next line indexes the first element; the guard still releases
    // the lock on the early return.
    ASSERT_EQ(g_app.video.size(), 1u);
    EXPECT_EQ(g_app.video[0], kKeyFrameUnit);
  }
  int r = 99;
  run([&] { r = session_->closeSession(); });
  EXPECT_EQ(r, 0);
  // Closing drops the endpoints but keeps the session and its jitter buffer, so both can still be
  // queried.
  run([&] {
    EXPECT_EQ(session_->udpSessionVideo(), nullptr);
    EXPECT_EQ(session_->udpSessionCursor(), nullptr);
    EXPECT_FALSE(session_->jitterBuffer()->isEnable());
    EXPECT_EQ(session_->jitterBuffer()->timerId(), -1);
  });
  run([&] { session_->closeSession(); });  // a second close changes nothing
  // Compares the full list, so two closes must have given a single stop. There is no wait before
  // it: onStop has to have run by the time run() returned.
  EXPECT_EQ((std::vector<std::string>{"start 11 127.0.0.1", "video 11 26", "stop 11"}),
            g_app.snapshot());
}

// Other payload types: the video port takes those, not 96 and 37, and video
// of type 97 reaches the application.
TEST_F(MediaSessionTest, PellorSetupTakesTheGivenPayloadTypes) {
  make(13);
  cm::ChannelSetup s = sharedPortSetup(0x7F000001, JitterBufferStart::kOff);
  // Both types are replaced before setup(), which is when the channels are registered.
  s.video.payloadType = 97;
  s.audio.payloadType = 100;
  ASSERT_EQ(setup(s), 0);
  uint16_t videoPort = 0;
  run([&] {
    cm::UdpSession* v = session_->udpSessionVideo();
    EXPECT_NE(v->channel(97), nullptr);
    EXPECT_NE(v->channel(100), nullptr);
    EXPECT_EQ(v->channel(96), nullptr);
    EXPECT_EQ(v->channel(37), nullptr);
    videoPort = boundUdpPort(v);
  });
  // With type 97 the second header byte is 0x61, or 0xE1 on the last packet, where the marker is
  // set.
  for (const Bytes& p : keyFramePackets(4, 97)) sendUdp(videoPort, p);
  ASSERT_TRUE(g_app.waitFor("video 13 26"));
}

TEST_F(MediaSessionTest, PellorRemoteWithVideoKeepsBuffering) {
  make(12);
  ASSERT_EQ(setup(sharedPortSetup(0, JitterBufferStart::kOn)), 0);
  ASSERT_TRUE(g_app.waitFor("start 12 0.0.0.0"));
  // No packet has been sent yet, so the buffer's enabled state comes from the setup alone.
  run([&] {
    EXPECT_TRUE(session_->jitterBufferFlag());
    EXPECT_TRUE(session_->jitterBuffer()->pendingEnable());
    EXPECT_TRUE(session_->jitterBuffer()->isEnable());
  });
}

TEST_F(MediaSessionTest, FailedSetupsAnnounceNothing) {
  // Occupy a UDP port and a TCP port so the session cannot have them.
  int udpFd = ::socket(AF_INET, SOCK_DGRAM, 0);
  int tcpFd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  // Bound on every interface, these sockets clash with the session whichever local address it
  // binds.
  a.sin_addr.s_addr = htonl(INADDR_ANY);
  // Port 0 lets the system pick. Both binds must come before the first getsockname, which writes
  // the UDP port into `a`; the TCP bind would then ask for that number instead of a free one.
  ASSERT_EQ(::bind(udpFd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(::bind(tcpFd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(::listen(tcpFd, 1), 0);
  socklen_t len = sizeof a;
  ::getsockname(udpFd, reinterpret_cast<sockaddr*>(&a), &len);
  const int busyUdp = ntohs(a.sin_port);
  // getsockname overwrites the length, so it is set again for the second call.
  len = sizeof a;
  ::getsockname(tcpFd, reinterpret_cast<sockaddr*>(&a), &len);
  const int busyTcp = ntohs(a.sin_port);

  const auto udp = MediaTransport::kUdp;
  const auto tcp = MediaTransport::kTcp;
  // For the shared-port row the transports are not used, only the ports. The rows with busy audio
  // give video port 0, so that only audio can fail. The result tells the failures apart: -1 for a
  // UDP port, -7 for TCP video, -8 for TCP audio.
  struct {
    const char* name;
    bool sharedPort;
    MediaTransport video;
    int videoPort;
    MediaTransport audio;
    int audioPort;
    int result;
  } cases[] = {
      {"pellor video port busy", true, udp, busyUdp, udp, 0, -1},
      {"pravik2 udp video busy", false, udp, busyUdp, udp, 0, -1},
      {"pravik2 udp audio busy", false, udp, 0, udp, busyUdp, -1},
      {"pravik2 tcp video busy", false, tcp, busyTcp, tcp, 0, -7},
      {"pravik2 tcp audio busy", false, tcp, 0, tcp, busyTcp, -8},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    make(20);
    cm::ChannelSetup s = c.sharedPort ? sharedPortSetup(0x7F000001, JitterBufferStart::kOn)
                                      : perMediumSetup(c.video, c.audio);
    s.video.port = static_cast<uint16_t>(c.videoPort);
    s.audio.port = static_cast<uint16_t>(c.audioPort);
    // perMediumSetup turns buffering off; it is turned on again so that every case fails with
    // buffering requested.
    if (!c.sharedPort) {
      s.jitterBuffer = JitterBufferStart::kOn;
      s.playerMode = 1;
    }
    EXPECT_EQ(setup(s), c.result);
    run([&] {
      EXPECT_FALSE(session_->started());
      session_.reset();  // the agent deletes a failed session without closing it
    });
  }
  // Checked after all cases, and it covers stops as well: a session that was never announced must
  // not be reported as stopped when deleted.
  EXPECT_TRUE(g_app.snapshot().empty());
  ::close(udpFd);
  ::close(tcpFd);
}

struct TransportCase {
  // Becomes the suffix of the test's name, so it may hold only letters, digits and underscores.
  const char* name;
  MediaTransport videoTransport;
  MediaTransport audioTransport;
};

// Cases print as their names in test listings.
void PrintTo(const TransportCase& c, std::ostream* os) { *os << c.name; }

class Pravik2Transports : public MediaSessionTest,
                          public ::testing::WithParamInterface<TransportCase> {};

TEST_P(Pravik2Transports, OneEndpointPerMediumOfTheAskedKind) {
  const TransportCase& c = GetParam();
  make(30);
  ASSERT_EQ(setup(perMediumSetup(c.videoTransport, c.audioTransport)), 0);
  ASSERT_TRUE(g_app.waitFor("start 30 0.0.0.0"));
  run([&] {
    // Each medium is checked for both kinds, so an endpoint of the wrong kind fails as surely as a
    // missing one. TcpVideoUdpAudio, for example, needs a null UDP video session and a non-null
    // TCP one.
    EXPECT_EQ(session_->udpSessionVideo() != nullptr, c.videoTransport == MediaTransport::kUdp);
    EXPECT_EQ(session_->tcpVideoSession() != nullptr, c.videoTransport == MediaTransport::kTcp);
    EXPECT_EQ(session_->udpSessionAudio() != nullptr, c.audioTransport == MediaTransport::kUdp);
    EXPECT_EQ(session_->tcpAudioSession() != nullptr, c.audioTransport == MediaTransport::kTcp);
    EXPECT_EQ(session_->udpSessionCursor(), nullptr);
    // The pointer is null when the medium uses the other transport, so each block runs only in the
    // cases it applies to. Unlike the shared port, each port here takes its own payload type and
    // not the other's.
    if (session_->udpSessionVideo() != nullptr) {
      EXPECT_NE(session_->udpSessionVideo()->channel(96), nullptr);
      EXPECT_EQ(session_->udpSessionVideo()->channel(37), nullptr);
    }
    if (session_->udpSessionAudio() != nullptr) {
      EXPECT_NE(session_->udpSessionAudio()->channel(37), nullptr);
      EXPECT_EQ(session_->udpSessionAudio()->channel(96), nullptr);
    }
    if (session_->tcpVideoSession() != nullptr) {
      EXPECT_EQ(session_->tcpVideoSession()->state(), cm::TcpMediaSession::kListening);
      // 0 stands for video and 1 for audio, the same numbers that a TCP frame carries in its type
      // field.
      EXPECT_EQ(session_->tcpVideoSession()->mediaType(), 0);
    }
    if (session_->tcpAudioSession() != nullptr) {
      EXPECT_EQ(session_->tcpAudioSession()->mediaType(), 1);
    }
  });
  run([&] { session_->closeSession(); });
  EXPECT_TRUE(g_app.waitFor("stop 30"));
  run([&] {
    EXPECT_EQ(session_->tcpVideoSession(), nullptr);
    EXPECT_EQ(session_->tcpAudioSession(), nullptr);
    EXPECT_EQ(session_->udpSessionVideo(), nullptr);
    EXPECT_EQ(session_->udpSessionAudio(), nullptr);
  });
}

// All four pairings of UDP and TCP for the two media; the lambda names each test after its case,
// such as BothUdp.
INSTANTIATE_TEST_SUITE_P(
    Kinds, Pravik2Transports,
    ::testing::Values(TransportCase{"BothUdp", MediaTransport::kUdp, MediaTransport::kUdp},
                      TransportCase{"BothTcp", MediaTransport::kTcp, MediaTransport::kTcp},
                      TransportCase{"TcpVideoUdpAudio", MediaTransport::kTcp, MediaTransport::kUdp},
                      TransportCase{"UdpVideoTcpAudio", MediaTransport::kUdp,
                                    MediaTransport::kTcp}),
    [](const ::testing::TestParamInfo<TransportCase>& i) { return std::string(i.param.name); });

TEST_F(MediaSessionTest, TcpVideoFramesReachTheApplication) {
  make(31);
  ASSERT_EQ(setup(perMediumSetup(MediaTransport::kTcp, MediaTransport::kTcp)), 0);
  uint16_t port = 0;
  run([&] { port = session_->tcpVideoSession()->listenPort(); });
  ASSERT_NE(port, 0);
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  // A frame of an unknown media type is ignored; type 0 goes to video.
  Bytes bytes;
  // An ignored frame must still be skipped by its full length, or the frames behind it would be
  // read from the wrong offset. The packets are a valid key frame, so passing them to video would
  // show up as an extra unit.
  for (const Bytes& p : keyFramePackets(1)) {
    Bytes f = tcpFrame(7, p);
    bytes.insert(bytes.end(), f.begin(), f.end());
  }
  for (const Bytes& p : keyFramePackets(4)) {
    Bytes f = tcpFrame(0, p);
    bytes.insert(bytes.end(), f.begin(), f.end());
  }
  // Six frames go out in one send: each key frame takes 24 + 24 + 26 = 74 bytes, 148 together. The
  // receiver has to find the borders from the length fields. MSG_NOSIGNAL turns a closed
  // connection into an error return instead of a SIGPIPE that would end the test program.
  ASSERT_EQ(::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL),
            static_cast<ssize_t>(bytes.size()));
  EXPECT_TRUE(g_app.waitFor("video 31 26"));
  ::close(fd);
  run([&] { session_->closeSession(); });
  EXPECT_EQ((std::vector<std::string>{"start 31 0.0.0.0", "video 31 26", "stop 31"}),
            g_app.snapshot());
}

struct ModeCase {
  int mode;
  JitterBufferStart jitter;
  bool flagAfter;
  // Both spans are in microseconds.
  int64_t minVideoSpan;  // the jitter buffer's figures for the mode
  int64_t maxAudioSpan;
};

// The jitter buffer starts as the set-up says and takes its player mode's
// figures.
TEST_F(MediaSessionTest, SetupDecidesBufferingAndPlayerMode) {
  // kUnchanged leaves the session's flag as it starts, which is set, so mode 3 expects true
  // without asking for it. Modes 2 and 3 share the same figures.
  const ModeCase cases[] = {{0, JitterBufferStart::kOff, false, 100000, 500000},
                            {1, JitterBufferStart::kOn, true, 200000, 500000},
                            {2, JitterBufferStart::kOn, true, 500000, 1000000},
                            {3, JitterBufferStart::kUnchanged, true, 500000, 1000000}};
  for (const ModeCase& c : cases) {
    SCOPED_TRACE(c.mode);
    make(40 + c.mode);
    cm::ChannelSetup s = perMediumSetup(MediaTransport::kUdp, MediaTransport::kUdp);
    s.jitterBuffer = c.jitter;
    s.playerMode = c.mode;
    ASSERT_EQ(setup(s), 0);
    // The state is read before closeSession(), because closing disables the buffer.
    run([&] {
      EXPECT_EQ(session_->jitterBufferFlag(), c.flagAfter);
      EXPECT_EQ(session_->jitterBuffer()->pendingEnable(), c.flagAfter);
      EXPECT_EQ(session_->jitterBuffer()->minVideoSpan(), c.minVideoSpan);
      EXPECT_EQ(session_->jitterBuffer()->maxAudioSpan(), c.maxAudioSpan);
      session_->closeSession();
    });
  }
}

// A change of the switch reaches the jitter buffer as its pending state; a
// call that changes nothing (the flag starts set) leaves the buffer alone.
TEST_F(MediaSessionTest, EnableJitterBufferPassesOnlyChanges) {
  make(50);
  run([&] {
    ASSERT_TRUE(session_->jitterBufferFlag());
    // Makes the buffer disagree with the session's flag, which is still set. If the next call were
    // passed on although it changes nothing, the pending state would turn true and give it away.
    session_->jitterBuffer()->setPendingEnable(false);
    session_->enableJitterBuffer(true);
    EXPECT_TRUE(session_->jitterBufferFlag());
    EXPECT_FALSE(session_->jitterBuffer()->pendingEnable());
    session_->enableJitterBuffer(false);
    EXPECT_FALSE(session_->jitterBufferFlag());
    EXPECT_FALSE(session_->jitterBuffer()->pendingEnable());
    // A real change from off to on, and the step that proves forwarding: the pending state was
    // false before it.
    session_->enableJitterBuffer(true);
    EXPECT_TRUE(session_->jitterBufferFlag());
    EXPECT_TRUE(session_->jitterBuffer()->pendingEnable());
  });
}

// No control channel takes the commands: tracing them is all the session
// does with them (the known ones at DEBUG, an unknown one refused).
TEST_F(MediaSessionTest, ControlCommandsAreTraced) {
  make(60);
  // Created before the commands are sent, so that their traces are captured.
  testing_support::TraceCapture t;
  run([&] {
    for (int command : {0, 1, 2, 3, 4, -1}) session_->control(command, 9);
  });
  for (int command : {0, 1, 3, 4}) {
    EXPECT_TRUE(t.waitFor("control without channel command:" + std::to_string(command) +
                          " value:9 sessionId:60"))
        << command;
  }
  for (int command : {2, -1}) {
    EXPECT_TRUE(t.waitFor("control invalid command:" + std::to_string(command) + " sessionId:60"))
        << command;
    // The trailing space ends the number, so command 2 could not match a longer one such as 20. By
    // now the refusal has been seen.
    EXPECT_EQ(0, t.count("control without channel command:" + std::to_string(command) + " "));
  }
}

// The application's pointer callbacks get the channel's cursor events only
// while the channel is announced: from its onStart to its onStop.
std::vector<std::string> gPointerEvents;
// The pointer callbacks append without a lock. The session calls that lead to them are made inside
// run(), and the test thread touches the list only before and after.
void pointerPosition(int id, int x, int y) {
  gPointerEvents.push_back(std::to_string(id) + " at " + std::to_string(x) + "," +
                           std::to_string(y));
}
// Records the length and the first byte, so `image` must hold at least one byte and is not kept
// after the call.
void pointerImage(int id, const uint8_t* image, int length) {
  gPointerEvents.push_back(std::to_string(id) + " image of " + std::to_string(length) +
                           " starting " + std::to_string(image[0]));
}
void pointerHidden(int id) { gPointerEvents.push_back(std::to_string(id) + " hidden"); }

TEST_F(MediaSessionTest, PointerCallbacksFollowTheAnnouncedChannel) {
  gPointerEvents.clear();
  cursor_.set(pointerPosition, pointerImage, pointerHidden);
  make(61);
  const uint8_t img[3] = {7, 8, 9};
  run([&] { session_->onCursorPosition(1, 2); });  // before onStart: not given
  ASSERT_EQ(setup(perMediumSetup(MediaTransport::kUdp, MediaTransport::kUdp)), 0);
  run([&] {
    session_->onCursorShape(img, 3);
    session_->onCursorPosition(3, 4);
    session_->onCursorNoImage();
    // Closing and the late position share one run(), so the event comes directly after the channel
    // ends.
    session_->closeSession();
    session_->onCursorPosition(5, 6);  // after onStop: not given
  });
  cursor_.set(nullptr, nullptr, nullptr);
  EXPECT_EQ(gPointerEvents,
            (std::vector<std::string>{"61 image of 3 starting 7", "61 at 3,4", "61 hidden"}));
}

TEST_F(MediaSessionTest, DestructorReleasesEndpointsOfAnOpenSession) {
  make(70);
  // One endpoint of each kind, so a single deletion covers the release of both.
  ASSERT_EQ(setup(perMediumSetup(MediaTransport::kTcp, MediaTransport::kUdp)), 0);
  uint16_t tcpPort = 0;
  uint16_t udpPort = 0;
  run([&] {
    // The ports are read before the reset, which destroys the endpoints that know them. There is
    // no closeSession(), so the release is left to the destructor.
    tcpPort = session_->tcpVideoSession()->listenPort();
    udpPort = boundUdpPort(session_->udpSessionAudio());
    session_.reset();
  });
  // Both ports are free again.
  int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(udpPort);
  a.sin_addr.s_addr = htonl(INADDR_ANY);
  // Binding succeeds only if the session's UDP socket no longer holds the port.
  EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ::close(fd);
  fd = ::socket(AF_INET, SOCK_STREAM, 0);
  a.sin_port = htons(tcpPort);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // For TCP the proof is the reverse: with the listener gone, a connection to its port must fail.
  EXPECT_NE(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ::close(fd);
}

}  // namespace
