// A Pravik2 sender casting to the receiver library over loopback. The test is
// the host application: it uses only the exported functions and records what
// the four callbacks deliver. The sender encodes real H.264 (libx264) and
// AAC-LD (fdk-aac), packetises them (FU-A for large NAL units, a 4-byte AU
// header section for audio) and sends them over UDP or framed over TCP.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "pravik/pravik.h"
#include "pravik/pravik_defaults.h"
#include "sender/sender.h"
#include "support/e2e_receiver.h"
#include "support/pravik2_peer.h"

namespace {

using testing_support::Bytes;
using testing_support::CastEvents;
using testing_support::Clock;

constexpr int kWaitMs = 5000;
constexpr int kWidth = 640;
constexpr int kHeight = 480;
constexpr uint32_t kVideoTicksPerFrame = 3000;  // 30 fps on the 90 kHz clock
constexpr int kAudioBlockBytes = 2048;          // 512 stereo 16-bit samples

// One sender: control connection, encoders, packetiser and the two media
// sinks.
class Caster {
 public:
  explicit Caster(int gopFrames = 1000)
      : video_(sender::kH264PayloadType, 0x1111), audio_(sender::kAacPayloadType, 0x2222) {
    sender::H264EncoderConfig cfg;
    cfg.width = kWidth;
    cfg.height = kHeight;
    cfg.fps = 30;
    cfg.bitrateKbps = 6000;  // large enough for key frames beyond one packet
    cfg.gopFrames = gopFrames;
    encoderOk_ = encoder_.open(cfg) && aac_.open();
  }

  bool encoderOk() const { return encoderOk_; }
  sender::Pravik2Client& control() { return control_; }

  // Connects (retrying while the listener is not open yet) and logs in.
  bool connectAndLogin(uint16_t port) {
    return testing_support::connectAndLogin(&control_, port, kWaitMs);
  }

  // Sends "setup" and opens the media sinks on the ports of the answer.
  bool setup(int transport, int playerMode, sender::Pravik2Message* rsp) {
    const sender::Pravik2SetupRequest req =
        testing_support::setupRequest("e2e-sender", transport, playerMode);
    if (!control_.setup(req, kWaitMs, rsp)) return false;
    if (rsp->error != 0) return true;
    setupAt_ = Clock::now();
    if (transport == 0) {
      auto v = std::make_unique<sender::UdpPacketSender>();
      auto a = std::make_unique<sender::UdpPacketSender>();
      if (!v->open("127.0.0.1", static_cast<uint16_t>(rsp->vport)) ||
          !a->open("127.0.0.1", static_cast<uint16_t>(rsp->aport)))
        return false;
      videoSink_ = std::move(v);
      audioSink_ = std::move(a);
    } else {
      auto v = std::make_unique<sender::TcpPacketSender>(0);
      auto a = std::make_unique<sender::TcpPacketSender>(1);
      if (!v->open("127.0.0.1", static_cast<uint16_t>(rsp->vport), kWaitMs) ||
          !a->open("127.0.0.1", static_cast<uint16_t>(rsp->aport), kWaitMs))
        return false;
      videoSink_ = std::move(v);
      audioSink_ = std::move(a);
    }
    return true;
  }

  // Encodes the next picture. Returns its access unit (empty on failure).
  Bytes encodeNext(bool forceIdr = false) {
    if (forceIdr) encoder_.forceIdr();
    sender::YuvFrame pic;
    pattern_.render(static_cast<uint64_t>(frame_), &pic);
    std::vector<sender::EncodedAccessUnit> out;
    if (!encoder_.encode(pic, frame_, &out) || out.empty()) return {};
    ++frame_;
    encoded_.push_back(out.front().data);
    return out.front().data;
  }

  // Packetises and sends one access unit; with `drop`, its packets are
  // numbered but never sent (lost on the way). Two AAC frames go along.
  bool sendUnit(const Bytes& au, bool drop = false) {
    const uint32_t ts = videoTs_;
    videoTs_ += kVideoTicksPerFrame;
    for (const auto& p : packetizer_.packetize(au.data(), au.size())) {
      if ((p.bytes[0] & 0x1F) == sender::kNalTypeFuA) ++fuaPackets_;
      Bytes rtp = video_.build(p.bytes.data(), p.bytes.size(), ts, p.marker);
      if (!drop && !videoSink_->sendPacket(rtp.data(), rtp.size())) return false;
    }
    for (int i = 0; i < 2; ++i) {
      int16_t pcm[sender::kAacFrameSamples * sender::kAacChannels];
      tone_.next(pcm);
      std::vector<uint8_t> unit;
      if (!aac_.encode(pcm, &unit)) return false;
      if (unit.empty()) continue;
      Bytes payload = sender::aacRtpPayload(unit.data(), unit.size());
      Bytes rtp = audio_.build(payload.data(), payload.size(), audioTs_, true);
      audioTs_ += sender::kAacFrameSamples;
      if (!audioSink_->sendPacket(rtp.data(), rtp.size())) return false;
      ++audioSent_;
    }
    return true;
  }

  // Waits up to `ms` for a receiver message of type `type`.
  bool waitMessage(const std::string& type, int ms, sender::Pravik2Message* out) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(ms);
    while (true) {
      const int left = static_cast<int>(
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count());
      if (left <= 0) return false;
      if (!control_.poll(left, out)) return false;
      if (out->msg == type) return true;
    }
  }

  void closeMedia() {
    videoSink_.reset();
    audioSink_.reset();
  }

  // Takes `videoPackets` video and `audioPackets` audio sequence numbers (and
  // their timestamps) for packets sent by someone else: the cast goes on
  // after them. Returns where each range starts.
  struct Reserved {
    uint16_t videoSeq;
    uint32_t videoTs;
    uint16_t audioSeq;
    uint32_t audioTs;
  };
  Reserved reserve(int videoPackets, int audioPackets, uint32_t videoTsStep) {
    Reserved r{video_.nextSequence(), videoTs_, audio_.nextSequence(), audioTs_};
    const uint8_t byte = 0;
    for (int i = 0; i < videoPackets; ++i) video_.build(&byte, 1, 0, false);
    for (int i = 0; i < audioPackets; ++i) audio_.build(&byte, 1, 0, false);
    videoTs_ += static_cast<uint32_t>(videoPackets) * videoTsStep;
    audioTs_ += static_cast<uint32_t>(audioPackets) * sender::kAacFrameSamples;
    return r;
  }
  // One encoded AAC unit of the tone, as the payload of an audio packet.
  Bytes audioPayload() {
    std::vector<uint8_t> unit;
    while (unit.empty()) {
      int16_t pcm[sender::kAacFrameSamples * sender::kAacChannels];
      tone_.next(pcm);
      if (!aac_.encode(pcm, &unit)) return {};
    }
    return sender::aacRtpPayload(unit.data(), unit.size());
  }

  const std::vector<Bytes>& encoded() const { return encoded_; }
  int fuaPackets() const { return fuaPackets_; }
  int audioSent() const { return audioSent_; }
  Clock::time_point setupAt() const { return setupAt_; }

 private:
  sender::Pravik2Client control_;
  sender::H264Encoder encoder_;
  sender::AacEncoder aac_;
  sender::ToneGenerator tone_;
  sender::TestPattern pattern_{kWidth, kHeight};
  sender::H264Packetizer packetizer_;
  sender::RtpPacketBuilder video_;
  sender::RtpPacketBuilder audio_;
  std::unique_ptr<sender::IPacketSink> videoSink_;
  std::unique_ptr<sender::IPacketSink> audioSink_;
  std::vector<Bytes> encoded_;
  bool encoderOk_ = false;
  int64_t frame_ = 0;
  uint32_t videoTs_ = 1000;
  uint32_t audioTs_ = 500;
  int fuaPackets_ = 0;
  int audioSent_ = 0;
  Clock::time_point setupAt_;
};

bool isIdrUnit(const Bytes& au) {
  for (size_t i = 0; i + 4 < au.size(); ++i) {
    if (au[i] == 0 && au[i + 1] == 0 && au[i + 2] == 1 && (au[i + 3] & 0x1F) == 5) return true;
  }
  return false;
}

class Pravik2CastTest : public testing_support::ReceiverTest {
 protected:
  void SetUp() override {
    testing_support::ReceiverOptions o;
    o.mediaPortMin = "27000";
    o.mediaPortMax = "27400";
    startReceiver(o);
  }

  // Waits until `done` holds for what the application got.
  bool waitUntil(const std::function<bool(const CastEvents&)>& done) {
    return recorder().waitFor(done, kWaitMs);
  }

  // Sends one unit and waits until the application has `expect` units.
  void sendAndAwait(Caster& c, const Bytes& au, size_t expect) {
    ASSERT_FALSE(au.empty());
    ASSERT_TRUE(c.sendUnit(au));
    ASSERT_TRUE(waitUntil([&](const CastEvents& e) { return e.video.size() >= expect; }))
        << "unit " << expect << " never arrived";
  }

  // Streams `frames` pictures (the first an IDR) and checks that exactly
  // those access units arrive, byte for byte, in order, with non-decreasing
  // timestamps, and that audio arrives as 2048-byte PCM blocks.
  void streamAndCheck(Caster& c, int frames) {
    for (int i = 0; i < frames; ++i) {
      Bytes au = c.encodeNext(i == 0);
      sendAndAwait(c, au, static_cast<size_t>(i + 1));
    }
    // Audio has a short decoder delay: wait until most blocks are out.
    const int expectAudio = c.audioSent() - 4;
    EXPECT_TRUE(waitUntil(
        [&](const CastEvents& e) { return static_cast<int>(e.audio.size()) >= expectAudio; }));
    const CastEvents got = recorder().snapshot();
    ASSERT_EQ(got.video.size(), c.encoded().size());
    for (size_t i = 0; i < got.video.size(); ++i) {
      EXPECT_EQ(got.video[i].bytes, c.encoded()[i]) << "access unit " << i;
      if (i > 0) {
        EXPECT_GE(got.video[i].timestamp, got.video[i - 1].timestamp) << "timestamp " << i;
      }
    }
    EXPECT_GT(c.fuaPackets(), 0) << "no NAL unit was large enough for FU-A";
    EXPECT_FALSE(got.audio.empty());
    for (const auto& block : got.audio) EXPECT_EQ(block.length, kAudioBlockBytes);
  }
};

struct TransportCase {
  const char* name;
  int transport;  // 0 = UDP, 1 = framed over TCP
  bool hangup;    // end by "hangup" (else by closing the control connection)
};

// Cases print as their names in test listings.
void PrintTo(const TransportCase& c, std::ostream* os) { *os << c.name; }

class Pravik2CastTransports : public Pravik2CastTest,
                              public ::testing::WithParamInterface<TransportCase> {};

TEST_P(Pravik2CastTransports, StreamsEncodedUnitsAndStopsOnEnd) {
  const TransportCase& tc = GetParam();
  Caster c(10);
  ASSERT_TRUE(c.encoderOk());
  ASSERT_TRUE(c.connectAndLogin(pravik2Port()));
  sender::Pravik2Message rsp;
  ASSERT_TRUE(c.setup(tc.transport, 0, &rsp));
  ASSERT_EQ(rsp.error, 0);
  EXPECT_GE(rsp.vport, 27000);
  EXPECT_LE(rsp.aport, 27400);
  EXPECT_NE(rsp.vport, rsp.aport);
  ASSERT_TRUE(waitUntil([](const CastEvents& e) { return !e.starts.empty(); }));

  streamAndCheck(c, 25);

  if (tc.hangup) {
    ASSERT_TRUE(c.control().hangup());
  } else {
    c.control().close();
  }
  ASSERT_TRUE(waitUntil([](const CastEvents& e) { return !e.stops.empty(); }));
  const CastEvents got = recorder().snapshot();
  ASSERT_EQ(got.starts.size(), 1u);
  EXPECT_EQ(got.starts[0].session, got.stops[0].session);
  EXPECT_EQ(got.starts[0].address, "0.0.0.0");
  EXPECT_EQ(got.stops.size(), 1u);
  for (const auto& unit : got.video) EXPECT_EQ(unit.session, got.stops[0].session);
}

INSTANTIATE_TEST_SUITE_P(Ends, Pravik2CastTransports,
                         ::testing::Values(TransportCase{"UdpHangup", 0, true},
                                           TransportCase{"UdpConnectionClosed", 0, false},
                                           TransportCase{"TcpHangup", 1, true},
                                           TransportCase{"TcpConnectionClosed", 1, false}),
                         [](const ::testing::TestParamInfo<TransportCase>& i) {
                           return std::string(i.param.name);
                         });

// Loss of a picture stops video until a key frame. The receiver asks for one
// with "update" ctrl 2, but never within 3 s of the channel's set-up or of
// its last request; the sender answers with an IDR and video resumes there.
TEST_F(Pravik2CastTest, LossAsksForKeyFrameAtMostEveryThreeSeconds) {
  Caster c;  // no periodic IDR: key frames come only when asked for
  ASSERT_TRUE(c.encoderOk());
  ASSERT_TRUE(c.connectAndLogin(pravik2Port()));
  sender::Pravik2Message rsp;
  ASSERT_TRUE(c.setup(0, 0, &rsp));
  ASSERT_EQ(rsp.error, 0);

  size_t delivered = 0;
  for (int i = 0; i < 3; ++i) sendAndAwait(c, c.encodeNext(i == 0), ++delivered);

  // Lose one picture; the reorder list gives up on it once 10 later packets
  // are queued, then the first later picture reveals the gap.
  auto loseOneAndFollow = [&](int following) {
    ASSERT_TRUE(c.sendUnit(c.encodeNext(), true));
    for (int i = 0; i < following; ++i) ASSERT_TRUE(c.sendUnit(c.encodeNext()));
  };
  loseOneAndFollow(12);
  sender::Pravik2Message msg;
  EXPECT_FALSE(c.waitMessage("update", 300, &msg)) << "asked within 3 s of set-up";
  // At most the picture that revealed the gap got through (when it came in
  // one packet); everything after it waits for a key frame.
  EXPECT_LE(recorder().videoCount(), delivered + 1);
  delivered = recorder().videoCount();

  // Past 3 s from set-up the next picture that needs a key frame asks.
  const auto due = c.setupAt() + std::chrono::milliseconds(3050);
  const int waitMs = static_cast<int>(
      std::chrono::duration_cast<std::chrono::milliseconds>(due - Clock::now()).count());
  EXPECT_FALSE(c.waitMessage("update", waitMs > 0 ? waitMs : 0, &msg));
  ASSERT_TRUE(c.sendUnit(c.encodeNext()));
  ASSERT_TRUE(c.waitMessage("update", kWaitMs, &msg));
  EXPECT_EQ(msg.ctrl, 2);
  EXPECT_EQ(msg.value, 0);
  EXPECT_EQ(recorder().videoCount(), delivered) << "video went on without a key frame";

  // The answer: an IDR, and video resumes with it.
  Bytes idr = c.encodeNext(true);
  ASSERT_TRUE(isIdrUnit(idr));
  sendAndAwait(c, idr, ++delivered);
  sendAndAwait(c, c.encodeNext(), ++delivered);
  EXPECT_EQ(recorder().snapshot().video[delivered - 2].bytes, idr);

  // A second loss right away: no second request within 3 s.
  loseOneAndFollow(12);
  EXPECT_FALSE(c.waitMessage("update", 500, &msg)) << "asked twice within 3 s";
  EXPECT_LE(recorder().videoCount(), delivered + 1);
  delivered = recorder().videoCount();
  Bytes idr2 = c.encodeNext(true);
  sendAndAwait(c, idr2, ++delivered);
  const std::vector<Bytes> video = recorder().snapshot().videoBytes();
  EXPECT_EQ(video.back(), idr2);
  // Every delivered unit is one that was encoded, in encoding order.
  size_t next = 0;
  for (const Bytes& got : video) {
    while (next < c.encoded().size() && c.encoded()[next] != got) ++next;
    ASSERT_LT(next, c.encoded().size()) << "a unit arrived that was not sent in this order";
    ++next;
  }
}

// One RTP packet: the fixed header (sequence number, timestamp, SSRC) before
// `payload`.
Bytes rtpPacket(uint8_t payloadType, bool marker, uint16_t seq, uint32_t ts, uint32_t ssrc,
                const Bytes& payload) {
  Bytes p = {0x80,
             static_cast<uint8_t>(payloadType | (marker ? 0x80 : 0)),
             static_cast<uint8_t>(seq >> 8),
             static_cast<uint8_t>(seq),
             static_cast<uint8_t>(ts >> 24),
             static_cast<uint8_t>(ts >> 16),
             static_cast<uint8_t>(ts >> 8),
             static_cast<uint8_t>(ts),
             static_cast<uint8_t>(ssrc >> 24),
             static_cast<uint8_t>(ssrc >> 16),
             static_cast<uint8_t>(ssrc >> 8),
             static_cast<uint8_t>(ssrc)};
  p.insert(p.end(), payload.begin(), payload.end());
  return p;
}

// Sends packet `i` of a range for every i = first, first + step, ... below
// `count`, as fast as the socket takes them (batches of 32), until the
// deadline.
void blast(uint16_t port, int first, int step, int count, Clock::time_point deadline,
           const std::function<Bytes(int)>& packet) {
  const int fd = socket(AF_INET, SOCK_DGRAM, 0);
  if (fd < 0) return;
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  constexpr int kBatch = 32;
  std::vector<Bytes> batch(kBatch);
  mmsghdr msgs[kBatch];
  iovec iov[kBatch];
  for (int i = first; i < count && Clock::now() < deadline;) {
    int n = 0;
    for (; n < kBatch && i < count; ++n, i += step) {
      batch[n] = packet(i);
      iov[n] = {batch[n].data(), batch[n].size()};
      msgs[n] = mmsghdr{};
      msgs[n].msg_hdr.msg_name = &to;
      msgs[n].msg_hdr.msg_namelen = sizeof to;
      msgs[n].msg_hdr.msg_iov = &iov[n];
      msgs[n].msg_hdr.msg_iovlen = 1;
    }
    sendmmsg(fd, msgs, static_cast<unsigned>(n), 0);  // what does not fit is lost
  }
  close(fd);
}

// A burst far above what the receiver can take (four senders flat out, video
// and audio at hundreds of times their pace; the kernel drops most of it)
// must leave a receiver that delivers again as soon as the burst is over:
// the cast's next key frame and its audio come out within a second.
TEST_F(Pravik2CastTest, OverloadBurstIsSurvivedAndDeliveryResumesWithinASecond) {
  // The burst comes from four sockets besides the cast's own: media from
  // every source port of the address are taken.
  testing_support::ScopedOption any("media_source", "any", PRAVIK_DEFAULT_MEDIA_SOURCE);
  Caster c(1000);
  ASSERT_TRUE(c.encoderOk());
  ASSERT_TRUE(c.connectAndLogin(pravik2Port()));
  sender::Pravik2Message rsp;
  ASSERT_TRUE(c.setup(0, 0, &rsp));
  ASSERT_EQ(rsp.error, 0);
  ASSERT_TRUE(waitUntil([](const CastEvents& e) { return !e.starts.empty(); }));
  const int session = recorder().snapshot().starts[0].session;
  for (int i = 0; i < 3; ++i) sendAndAwait(c, c.encodeNext(i == 0), static_cast<size_t>(i + 1));

  // The burst: one-packet slices of 1,200 bytes and audio units, numbered
  // on from the cast and interleaved over four sending threads.
  constexpr int kVideoPackets = 120000;
  constexpr int kAudioPackets = 30000;
  constexpr int kSenders = 4;
  const Caster::Reserved r = c.reserve(kVideoPackets, kAudioPackets, 1500);
  Bytes slice(1200, 0x5A);
  slice[0] = 0x41;
  const Bytes audio = c.audioPayload();
  ASSERT_FALSE(audio.empty());
  PravikChannelStats before{};
  before.size = sizeof before;
  ASSERT_EQ(PravikGetChannelStats(session, &before), 0);
  const auto burstStart = Clock::now();
  const auto deadline = burstStart + std::chrono::seconds(2);
  std::vector<std::thread> senders;
  for (int t = 0; t < kSenders; ++t) {
    senders.emplace_back(
        blast, static_cast<uint16_t>(rsp.vport), t, kSenders, kVideoPackets, deadline, [&](int i) {
          return rtpPacket(96, true, static_cast<uint16_t>(r.videoSeq + i),
                           r.videoTs + 1500u * static_cast<uint32_t>(i), 0x1111, slice);
        });
    senders.emplace_back(
        blast, static_cast<uint16_t>(rsp.aport), t, kSenders, kAudioPackets, deadline, [&](int i) {
          return rtpPacket(37, true, static_cast<uint16_t>(r.audioSeq + i),
                           r.audioTs + 512u * static_cast<uint32_t>(i), 0x2222, audio);
        });
  }
  for (auto& t : senders) t.join();
  const auto burstEnd = Clock::now();
  recorder().clear();

  // The cast goes on at its own pace, a key frame every fourth picture (the
  // first may meet a socket buffer still full of the burst).
  std::vector<Bytes> keys;
  auto resumed = [&](const CastEvents& e) {
    if (e.audioCount == 0) return false;
    for (const Bytes& k : keys)
      if (e.hasVideoWith(k)) return true;
    return false;
  };
  const auto resumeBy = burstEnd + std::chrono::seconds(1);
  for (int i = 0; Clock::now() < resumeBy; ++i) {
    const Bytes au = c.encodeNext(i % 4 == 0);
    if (i % 4 == 0) keys.push_back(au);
    ASSERT_TRUE(c.sendUnit(au));
    if (recorder().waitFor(resumed, 33)) break;
  }
  EXPECT_TRUE(recorder().waitUntil(resumed, resumeBy))
      << "no key frame and audio within 1 s of the burst's end";
  PravikChannelStats after{};
  after.size = sizeof after;
  ASSERT_EQ(PravikGetChannelStats(session, &after), 0);
  std::printf(
      "burst of %d packets in %lld ms; the receiver took in %llu\n", kVideoPackets + kAudioPackets,
      static_cast<long long>(
          std::chrono::duration_cast<std::chrono::milliseconds>(burstEnd - burstStart).count()),
      static_cast<unsigned long long>(after.rtpPacketsReceived - before.rtpPacketsReceived));
  // And it stays a working cast: the next pictures follow the key frame.
  const size_t now = recorder().videoCount();
  ASSERT_TRUE(c.sendUnit(c.encodeNext()));
  EXPECT_TRUE(waitUntil([&](const CastEvents& e) { return e.videoCount > now; }));
}

// Four casts run at once; a fifth setup is refused with -14.
TEST_F(Pravik2CastTest, FifthConcurrentCallIsRefused) {
  std::vector<std::unique_ptr<Caster>> casts;
  for (int i = 0; i < 4; ++i) {
    casts.push_back(std::make_unique<Caster>());
    Caster& c = *casts.back();
    ASSERT_TRUE(c.encoderOk());
    ASSERT_TRUE(c.connectAndLogin(pravik2Port()));
    sender::Pravik2Message rsp;
    ASSERT_TRUE(c.setup(0, 0, &rsp));
    ASSERT_EQ(rsp.error, 0) << "cast " << i;
    sendAndAwait(c, c.encodeNext(true), static_cast<size_t>(i + 1));
  }
  Caster fifth;
  ASSERT_TRUE(fifth.connectAndLogin(pravik2Port()));
  sender::Pravik2Message rsp;
  ASSERT_TRUE(fifth.setup(0, 0, &rsp));
  EXPECT_EQ(rsp.error, -14);
  EXPECT_EQ(rsp.vport, 0);
  EXPECT_EQ(rsp.aport, 0);

  EXPECT_EQ(recorder().startCount(), 4u);
  EXPECT_EQ(recorder().stopCount(), 0u);
  // Every running cast still delivers.
  for (auto& c : casts) ASSERT_TRUE(c->sendUnit(c->encodeNext()));
  EXPECT_TRUE(waitUntil([](const CastEvents& e) { return e.video.size() >= 8; }));
  for (auto& c : casts) ASSERT_TRUE(c->control().hangup());
  EXPECT_TRUE(waitUntil([](const CastEvents& e) { return e.stops.size() == 4; }));
}

// Stopping the library ends a running cast: the sender is told "hangup" and
// the application gets its onStop before UninitPravik returns.
TEST_F(Pravik2CastTest, UninitEndsRunningCalls) {
  Caster c;
  ASSERT_TRUE(c.encoderOk());
  ASSERT_TRUE(c.connectAndLogin(pravik2Port()));
  sender::Pravik2Message rsp;
  ASSERT_TRUE(c.setup(0, 0, &rsp));
  ASSERT_EQ(rsp.error, 0);
  sendAndAwait(c, c.encodeNext(true), 1);

  EXPECT_EQ(stopReceiver(), 0);
  EXPECT_EQ(recorder().startCount(), 1u);
  EXPECT_EQ(recorder().stopCount(), 1u);
  sender::Pravik2Message msg;
  EXPECT_TRUE(c.waitMessage("hangup", kWaitMs, &msg));
}

}  // namespace
