// Casts from encoders and packetisers other than pravik_cast, through the
// public API only. The video streams are made when the test runs, by the
// FFmpeg command line (libx264 behind FFmpeg's RTP muxer, captured from a
// loopback UDP socket) and by gst-launch-1.0 (x264enc or openh264enc behind
// rtph264pay, written with rtpstreampay's 2-byte lengths), each next to the
// encoder's own elementary stream. The test plays the sender: it sets up a
// Pravik2 or Pellor channel and sends the packets paced in real time (in
// decode order, one picture every 1/30 s) together with AAC-LD sound from
// fdk-aac. What onVideo delivers must equal the elementary stream access unit
// for access unit, NAL unit for NAL unit; sound and timestamps are checked
// against the cast's own time line.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "pellor/pellor_pdu.h"
#include "platform/byte_io.h"
#include "pravik/pravik.h"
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
using testing_support::Clock;

constexpr int kWaitMs = 8000;
constexpr int kFps = 30;
constexpr int64_t kFrameUs = 1000000 / kFps;
constexpr uint32_t kVideoTicksPerFrame = 90000 / kFps;
constexpr int64_t kAudioBlockUs = 1000000LL * 512 / 48000;  // 10666
constexpr int64_t kAudioStepUs = 10666;                     // as the receiver counts it

// ------------------------------------------------------------ H.264 units

// The NAL units of an Annex B byte stream, without start codes (and without
// the zero bytes a 4-byte start code puts at the end of the unit before).
std::vector<Bytes> nalUnits(const Bytes& s) {
  std::vector<Bytes> out;
  size_t i = 0;
  size_t start = std::string::npos;
  while (i + 2 < s.size()) {
    if (s[i] == 0 && s[i + 1] == 0 && s[i + 2] == 1) {
      if (start != std::string::npos) out.emplace_back(s.begin() + start, s.begin() + i);
      i += 3;
      start = i;
      continue;
    }
    ++i;
  }
  if (start != std::string::npos) out.emplace_back(s.begin() + start, s.end());
  for (Bytes& n : out) {
    while (!n.empty() && n.back() == 0) n.pop_back();
  }
  out.erase(std::remove_if(out.begin(), out.end(), [](const Bytes& n) { return n.empty(); }),
            out.end());
  return out;
}

bool isVcl(const Bytes& nal) { return (nal[0] & 0x1F) == 1 || (nal[0] & 0x1F) == 5; }

// The access units of an elementary stream: a unit begins at an access unit
// delimiter, at SPS, PPS or SEI after a picture's slices, and at a slice
// whose first_mb_in_slice is 0 (ue(v) "1") after a picture's slices.
std::vector<std::vector<Bytes>> accessUnits(const Bytes& es) {
  std::vector<std::vector<Bytes>> units;
  bool haveVcl = false;
  for (Bytes& nal : nalUnits(es)) {
    const int type = nal[0] & 0x1F;
    const bool firstSlice = isVcl(nal) && nal.size() > 1 && (nal[1] & 0x80) != 0;
    const bool begins = units.empty() || type == 9 ||
                        (haveVcl && (type == 6 || type == 7 || type == 8 || firstSlice));
    if (begins) {
      units.emplace_back();
      haveVcl = false;
    }
    haveVcl = haveVcl || isVcl(nal);
    units.back().push_back(std::move(nal));
  }
  return units;
}

// ------------------------------------------------------------ making streams

struct MadeStream {
  std::vector<Bytes> rtp;                 // in sending order, network byte order
  std::vector<std::vector<Bytes>> units;  // the encoder's access units
  std::string log;                        // what the tools said, for failures
};

Bytes readFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

class TempDir {
 public:
  TempDir() {
    char name[] = "/tmp/pravik-interop-XXXXXX";
    if (::mkdtemp(name) != nullptr) path_ = name;
  }
  ~TempDir() {
    if (!path_.empty()) testing_support::runChild("/bin/rm", {"-rf", path_}, 10000);
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// Two loopback UDP sockets on neighbouring ports, RTP and RTCP, that keep
// every datagram of the RTP one (RTCP is read and dropped).
class RtpCapture {
 public:
  RtpCapture() {
    for (int attempt = 0; attempt < 50 && port_ == 0; ++attempt) {
      const uint16_t p = static_cast<uint16_t>(testing_support::freePort(SOCK_DGRAM) & ~1u);
      if (p < 1024) continue;
      const int a = bound(p);
      const int b = a >= 0 ? bound(static_cast<uint16_t>(p + 1)) : -1;
      if (a >= 0 && b >= 0) {
        rtp_ = a;
        rtcp_ = b;
        port_ = p;
      } else {
        if (a >= 0) ::close(a);
      }
    }
    if (port_ != 0) reader_ = std::thread([this] { run(); });
  }
  ~RtpCapture() {
    stop();
    if (rtp_ >= 0) ::close(rtp_);
    if (rtcp_ >= 0) ::close(rtcp_);
  }
  uint16_t port() const { return port_; }
  // Ends the capture once the socket has stayed quiet for a moment.
  std::vector<Bytes> finish() {
    stop();
    return std::move(got_);
  }

 private:
  static int bound(uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    const int size = 32 << 20;
    // As root the buffer may pass the system's limit; otherwise as large as
    // allowed.
    if (::setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &size, sizeof size) != 0) {
      ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    }
    sockaddr_in a = testing_support::loopback(port);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
      ::close(fd);
      return -1;
    }
    return fd;
  }
  void run() {
    uint8_t buf[65536];
    while (true) {
      pollfd p[2] = {{rtp_, POLLIN, 0}, {rtcp_, POLLIN, 0}};
      const int n = ::poll(p, 2, 50);
      if (n == 0 && stopping_) return;
      if (p[0].revents & POLLIN) {
        const ssize_t len = ::recv(rtp_, buf, sizeof buf, 0);
        // RTCP on the RTP port (payload types 200..204 with the marker) is
        // not media.
        if (len >= 12 && !(buf[1] >= 200 && buf[1] <= 204)) got_.emplace_back(buf, buf + len);
      }
      if (p[1].revents & POLLIN) (void)::recv(rtcp_, buf, sizeof buf, 0);
    }
  }
  void stop() {
    stopping_ = true;
    if (reader_.joinable()) reader_.join();
  }

  int rtp_ = -1;
  int rtcp_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread reader_;
  std::vector<Bytes> got_;
};

enum class Tool { kFfmpeg, kGstX264, kGstOpenh264 };

// What makes a stream worth casting, checked on the stream itself.
enum class Feature {
  kNone,
  kBFrames,       // RTP timestamps that step back (presentation order), AUD and SEI
  kFourSlices,    // pictures of four slices
  kIntraRefresh,  // one IDR picture only, the others refresh in stripes
  kMaxStap,       // STAP-A and FU-A packets of at most 400 bytes
};

struct StreamSpec {
  const char* name;
  Tool tool;
  const char* options;  // x264 parameters for FFmpeg; the payloader's for GStreamer
  int bFrames;          // FFmpeg only
  int frames;
  int payloadType;
  Feature feature;
};

void PrintTo(const StreamSpec& s, std::ostream* os) { *os << s.name; }

MadeStream makeStream(const StreamSpec& s) {
  MadeStream m;
  TempDir dir;
  if (dir.path().empty()) return m;
  const std::string es = dir.path() + "/es.h264";
  const std::string pt = std::to_string(s.payloadType);
  const std::string frames = std::to_string(s.frames);
  const std::string caps = "video/x-raw,format=I420,width=320,height=240,framerate=30/1";
  testing_support::ChildRun run;
  if (s.tool == Tool::kFfmpeg) {
    RtpCapture capture;
    if (capture.port() == 0) return m;
    const std::string url = "[f=h264]" + es + "|[f=rtp:payload_type=" + pt +
                            "]rtp://127.0.0.1:" + std::to_string(capture.port()) +
                            "?rtcpport=" + std::to_string(capture.port() + 1);
    run = testing_support::runChild("/usr/bin/ffmpeg",
                                    {"-hide_banner",
                                     "-nostdin",
                                     "-loglevel",
                                     "error",
                                     "-f",
                                     "lavfi",
                                     "-i",
                                     "testsrc2=size=320x240:rate=30",
                                     "-frames:v",
                                     frames,
                                     "-c:v",
                                     "libx264",
                                     "-preset",
                                     "veryfast",
                                     "-pix_fmt",
                                     "yuv420p",
                                     "-g",
                                     "30",
                                     "-bf",
                                     std::to_string(s.bFrames),
                                     "-x264-params",
                                     s.options,
                                     "-threads",
                                     "1",
                                     "-map",
                                     "0:v",
                                     "-f",
                                     "tee",
                                     url},
                                    60000);
    m.rtp = capture.finish();
  } else {
    const std::string rtpFile = dir.path() + "/stream.rtp";
    const std::string encoder = s.tool == Tool::kGstX264
                                    ? "x264enc speed-preset=veryfast key-int-max=30 bframes=0 "
                                      "aud=false threads=1"
                                    : "openh264enc gop-size=30 bitrate=400000";
    const std::string pipeline =
        "videotestsrc num-buffers=" + frames + " pattern=ball ! " + caps + " ! " + encoder +
        " ! video/x-h264,stream-format=byte-stream,alignment=au ! tee name=t ! queue ! "
        "filesink location=" +
        es + " t. ! queue ! rtph264pay pt=" + pt + " " + s.options +
        " ! rtpstreampay ! filesink location=" + rtpFile;
    run = testing_support::runChild("/bin/sh", {"-c", "gst-launch-1.0 -q " + pipeline}, 60000);
    const Bytes framed = readFile(rtpFile);
    for (size_t i = 0; i + 2 <= framed.size();) {
      const size_t n = platform::loadBe16(framed.data() + i);
      if (i + 2 + n > framed.size()) break;
      m.rtp.emplace_back(framed.begin() + i + 2, framed.begin() + i + 2 + n);
      i += 2 + n;
    }
  }
  m.log = run.output + run.errors;
  if (run.status != 0) m.rtp.clear();
  m.units = accessUnits(readFile(es));
  return m;
}

// The streams are made once per process and kept.
const MadeStream& stream(const StreamSpec& s) {
  static std::vector<std::pair<std::string, std::unique_ptr<MadeStream>>> made;
  for (const auto& e : made) {
    if (e.first == s.name) return *e.second;
  }
  made.emplace_back(s.name, std::make_unique<MadeStream>(makeStream(s)));
  return *made.back().second;
}

// ------------------------------------------------------------ sending

uint32_t rtpTimestamp(const Bytes& p) { return platform::loadBe32(p.data() + 4); }
void setRtpTimestamp(Bytes* p, uint32_t ts) { platform::storeBe32(p->data() + 4, ts); }

struct Datagram {
  int64_t atUs;
  bool video;
  Bytes bytes;
};

// What happens to the sending after picture `after` (decode order).
struct Gap {
  int after = -1;      // -1: none
  int64_t wallUs = 0;  // the next picture leaves this long after the last
  int64_t rtpUs = 0;   // its RTP time moves on by this much
};

struct CastPlan {
  const MadeStream* video = nullptr;
  int audioPayloadType = sender::kAacPayloadType;
  bool brokenAudio = false;  // every unit's bytes replaced by noise
  Gap gap;
};

struct Sent {
  size_t pictures = 0;
  size_t audioUnits = 0;
  int64_t lengthUs = 0;  // RTP time from the first picture to the last
};

// The cast as datagrams in sending order: pictures (the packets of one RTP
// timestamp) every 1/30 s, an AAC-LD unit every 512 samples.
std::vector<Datagram> schedule(const CastPlan& plan, Sent* sent) {
  std::vector<Datagram> out;
  const Gap& g = plan.gap;
  const int64_t shiftUs = g.after >= 0 ? g.wallUs - kFrameUs : 0;
  const int64_t rtpShiftUs = g.after >= 0 ? g.rtpUs - kFrameUs : 0;
  int picture = -1;
  bool first = true;
  uint32_t lastTs = 0;
  uint32_t firstTs = 0;
  int64_t lastPictureUs = 0;
  for (const Bytes& p : plan.video->rtp) {
    const uint32_t ts = rtpTimestamp(p);
    if (first || ts != lastTs) ++picture;
    if (first) firstTs = ts;
    first = false;
    lastTs = ts;
    Datagram d{picture * kFrameUs, true, p};
    if (g.after >= 0 && picture > g.after) {
      d.atUs += shiftUs;
      setRtpTimestamp(&d.bytes, ts + static_cast<uint32_t>(rtpShiftUs * 9 / 100));
    }
    lastPictureUs = d.atUs;
    out.push_back(std::move(d));
  }
  sent->pictures = static_cast<size_t>(picture + 1);
  sent->lengthUs = static_cast<int64_t>(static_cast<uint32_t>(lastTs - firstTs)) * 100 / 9;
  if (g.after >= 0) sent->lengthUs += rtpShiftUs;

  sender::AacEncoder aac;
  sender::ToneGenerator tone(1000.0);
  sender::RtpPacketBuilder audio(static_cast<uint8_t>(plan.audioPayloadType), 0x5150A0D1, 4000);
  if (!aac.open()) return {};
  const int64_t pauseAtUs = g.after >= 0 ? (g.after + 1) * kFrameUs : -1;
  uint32_t audioTs = 123456;
  uint32_t noise = 99;
  for (int64_t block = 0;; ++block) {
    int64_t at = block * kAudioBlockUs;
    uint32_t ts = audioTs + static_cast<uint32_t>(block * 512);
    if (pauseAtUs >= 0 && at >= pauseAtUs) {
      at += shiftUs;
      ts += static_cast<uint32_t>(rtpShiftUs * 48 / 1000);
    }
    if (at > lastPictureUs) break;
    int16_t pcm[sender::kAacFrameSamples * sender::kAacChannels];
    tone.next(pcm);
    std::vector<uint8_t> unit;
    if (!aac.encode(pcm, &unit) || unit.empty()) continue;
    if (plan.brokenAudio) {
      for (uint8_t& b : unit)
        b = static_cast<uint8_t>((noise = noise * 1103515245u + 12345u) >> 24);
    }
    const Bytes payload = sender::aacRtpPayload(unit.data(), unit.size());
    out.push_back({at, false, audio.build(payload.data(), payload.size(), ts, true)});
    ++sent->audioUnits;
  }
  std::stable_sort(out.begin(), out.end(),
                   [](const Datagram& a, const Datagram& b) { return a.atUs < b.atUs; });
  return out;
}

// Sends the datagrams at their times (late ones at once).
void play(const std::vector<Datagram>& plan, uint16_t videoPort, uint16_t audioPort) {
  testing_support::UdpPeer peer;
  const auto start = Clock::now() + std::chrono::milliseconds(20);
  for (const Datagram& d : plan) {
    std::this_thread::sleep_until(start + std::chrono::microseconds(d.atUs));
    peer.sendTo(d.video ? videoPort : audioPort, d.bytes);
  }
}

// ------------------------------------------------------------ the fixture

enum class Channel { kPravik2Mode0, kPravik2Mode1, kPravik2Mode2, kPellor };

const char* channelName(Channel c) {
  switch (c) {
    case Channel::kPravik2Mode0: return "Pravik2Mode0";
    case Channel::kPravik2Mode1: return "Pravik2Mode1";
    case Channel::kPravik2Mode2: return "Pravik2Mode2";
    case Channel::kPellor: return "Pellor";
  }
  return "";
}

class InteropCastTest : public testing_support::ReceiverTest {
 protected:
  void SetUp() override {
    testing_support::ReceiverOptions o;
    o.name = "interop receiver";
    o.portBlock = true;
    o.freeNameServicePort = true;
    o.recordTrace = true;
    o.waitForListener = true;
    startReceiver(o);
  }

  // Sets up the channel; the ports media goes to. Pellor offers the given
  // payload types and a buffered channel; its answer must carry them.
  bool open(Channel c, int videoPt, int audioPt, uint16_t* videoPort, uint16_t* audioPort) {
    if (c == Channel::kPellor) {
      if (!pellor_.connect(basePort(), kWaitMs) || pellor_.login().result != 0) return false;
      cm::PellorSetupBody body = testing_support::PellorPeer::offer(pellor_.uid, 1);
      body.offer.videoDesp.payloadType = videoPt;
      body.offer.audioDesp.payloadType = audioPt;
      body.offer.videoDesp.streamDir = 1;  // buffered, as pravik_cast asks by default
      if (!pellor_.send(cm::PellorPdu::buildSetupCallRqst(body))) return false;
      testing_support::PellorReply r = pellor_.readType(cm::SetupCallResp, kWaitMs);
      cm::PellorSetupCallResp resp;
      if (!r.valid || cm::PellorPdu::decodeSetupCallResp(r.body(), r.bodyLen(), &resp) != 0 ||
          resp.result != 0) {
        return false;
      }
      EXPECT_EQ(videoPt, resp.desc.videoDesp.payloadType);
      if (audioPt != sender::kAacPayloadType) {
        EXPECT_EQ(audioPt, resp.desc.audioDesp.payloadType);
      }
      if (!pellor_.send(cm::PellorPdu::buildCallMediaPdu(cm::ConnectCallRqst, {pellor_.uid, 1},
                                                         body.offer))) {
        return false;
      }
      *videoPort = *audioPort = static_cast<uint16_t>(resp.desc.videoDesp.ipinfo.port);
      return true;
    }
    const int mode = c == Channel::kPravik2Mode0 ? 0 : c == Channel::kPravik2Mode1 ? 1 : 2;
    if (!testing_support::connectAndLogin(&pravik2_, pravik2Port(), kWaitMs)) return false;
    sender::Pravik2Message rsp;
    if (!pravik2_.setup(testing_support::setupRequest("interop", 0, mode), kWaitMs, &rsp) ||
        rsp.error != 0) {
      return false;
    }
    *videoPort = static_cast<uint16_t>(rsp.vport);
    *audioPort = static_cast<uint16_t>(rsp.aport);
    return true;
  }

  // Opens the channel, plays the cast and waits until the pictures (when
  // `expectVideo`) and most of the sound have arrived.
  Sent cast(Channel c, const CastPlan& plan, bool expectVideo = true, int videoPt = 96,
            int audioPt = sender::kAacPayloadType) {
    Sent sent;
    uint16_t videoPort = 0;
    uint16_t audioPort = 0;
    EXPECT_TRUE(open(c, videoPt, audioPt, &videoPort, &audioPort)) << channelName(c);
    if (videoPort == 0) return sent;
    const std::vector<Datagram> datagrams = schedule(plan, &sent);
    EXPECT_FALSE(datagrams.empty());
    play(datagrams, videoPort, audioPort);
    const size_t audioWanted = sent.audioUnits * 97 / 100;
    recorder().waitFor(
        [&](const CastEvents& e) {
          return (!expectVideo || e.videoCount >= sent.pictures) && e.audioCount >= audioWanted;
        },
        kWaitMs);
    return sent;
  }

  testing_support::PellorPeer pellor_;
  sender::Pravik2Client pravik2_;
};

// The delivered access units, NAL unit for NAL unit, against the encoder's.
void expectFrameExact(const CastEvents& got, const MadeStream& s) {
  ASSERT_EQ(s.units.size(), got.video.size());
  for (size_t i = 0; i < got.video.size(); ++i) {
    EXPECT_EQ(s.units[i], nalUnits(got.video[i].bytes)) << "access unit " << i;
  }
}

int64_t videoSpan(const CastEvents& got) {
  int64_t lo = INT64_MAX;
  int64_t hi = INT64_MIN;
  for (const auto& v : got.video) {
    lo = std::min(lo, v.timestamp);
    hi = std::max(hi, v.timestamp);
  }
  return got.video.empty() ? 0 : hi - lo;
}

// ------------------------------------------------------------ the streams

constexpr StreamSpec kBFrames{"FfmpegX264BFramesAudSei", Tool::kFfmpeg, "aud=1", 2, 90, 96,
                              Feature::kBFrames};
constexpr StreamSpec kSlices{"FfmpegX264FourSlices", Tool::kFfmpeg, "slices=4", 0, 60, 96,
                             Feature::kFourSlices};
constexpr StreamSpec kIntraRefresh{
    "FfmpegX264IntraRefresh", Tool::kFfmpeg, "intra-refresh=1:keyint=30", 0, 90, 96,
    Feature::kIntraRefresh};
constexpr StreamSpec kGstMaxStap{
    "GstX264MaxStapMtu400", Tool::kGstX264, "aggregate-mode=max-stap mtu=400", 0, 60, 96,
    Feature::kMaxStap};
constexpr StreamSpec kGstOpenh264{"GstOpenh264", Tool::kGstOpenh264, "", 0, 60, 96, Feature::kNone};
constexpr StreamSpec kPt97{"FfmpegX264Pt97", Tool::kFfmpeg, "slices=2", 0, 60, 97, Feature::kNone};
constexpr StreamSpec kPt100{"FfmpegX264Pt100", Tool::kFfmpeg, "", 0, 60, 100, Feature::kNone};

// True when the stream has its feature.
bool hasFeature(const MadeStream& m, Feature f) {
  size_t idr = 0;
  size_t fourSlices = 0;
  size_t audAndSei = 0;
  for (const auto& unit : m.units) {
    size_t slices = 0;
    for (const Bytes& nal : unit) {
      slices += isVcl(nal) ? 1 : 0;
      audAndSei |= (nal[0] & 0x1F) == 9 ? 1 : (nal[0] & 0x1F) == 6 ? 2 : 0;
      idr += (nal[0] & 0x1F) == 5 && (nal[1] & 0x80) != 0 ? 1 : 0;
    }
    fourSlices += slices == 4 ? 1 : 0;
  }
  size_t back = 0;
  size_t stap = 0;
  size_t fua = 0;
  size_t largest = 0;
  for (size_t i = 0; i < m.rtp.size(); ++i) {
    const int type = m.rtp[i][12] & 0x1F;
    stap += type == 24 ? 1 : 0;
    fua += type == 28 ? 1 : 0;
    largest = std::max(largest, m.rtp[i].size());
    if (i > 0)
      back += static_cast<int32_t>(rtpTimestamp(m.rtp[i]) - rtpTimestamp(m.rtp[i - 1])) < 0;
  }
  switch (f) {
    case Feature::kNone: return true;
    case Feature::kBFrames: return back > 0 && audAndSei == 3;
    case Feature::kFourSlices: return fourSlices == m.units.size();
    case Feature::kIntraRefresh: return idr == 1;
    case Feature::kMaxStap: return stap > 0 && fua > 0 && largest <= 400;
  }
  return false;
}

// Every stream reaches onVideo frame-exact over a buffered Pravik2 channel.
class InteropStreams : public InteropCastTest, public ::testing::WithParamInterface<StreamSpec> {};

TEST_P(InteropStreams, ArriveFrameExact) {
  const MadeStream& s = stream(GetParam());
  ASSERT_FALSE(s.rtp.empty()) << s.log;
  ASSERT_GT(s.units.size(), 10u) << s.log;
  EXPECT_TRUE(hasFeature(s, GetParam().feature));
  const Sent sent = cast(Channel::kPravik2Mode1, CastPlan{&s});
  ASSERT_EQ(s.units.size(), sent.pictures) << "one RTP timestamp per access unit";
  const CastEvents got = recorder().snapshot();
  expectFrameExact(got, s);
  EXPECT_GE(got.audioCount, sent.audioUnits * 97 / 100);
}

INSTANTIATE_TEST_SUITE_P(Encoders, InteropStreams,
                         ::testing::Values(kBFrames, kSlices, kIntraRefresh, kGstMaxStap,
                                           kGstOpenh264),
                         [](const auto& info) { return std::string(info.param.name); });

// B-frames with sound in every player mode and over Pellor: the sound is not
// dropped, the pictures' timestamps span the cast's length, and in mode 0
// (nothing buffered) the sound's timestamps advance one block at a time.
class InteropBFrames : public InteropCastTest, public ::testing::WithParamInterface<Channel> {};

TEST_P(InteropBFrames, SoundAndTimestampsFollowTheCast) {
  const MadeStream& s = stream(kBFrames);
  ASSERT_FALSE(s.rtp.empty()) << s.log;
  const Sent sent = cast(GetParam(), CastPlan{&s});
  const CastEvents got = recorder().snapshot();
  RecordProperty("audioBlocks", static_cast<int>(got.audioCount));
  RecordProperty("audioUnitsSent", static_cast<int>(sent.audioUnits));
  RecordProperty("videoSpanUs", std::to_string(videoSpan(got)));
  RecordProperty("castLengthUs", std::to_string(sent.lengthUs));
  expectFrameExact(got, s);
  EXPECT_GE(got.audioCount, sent.audioUnits * 97 / 100) << "of " << sent.audioUnits;
  EXPECT_NEAR(static_cast<double>(sent.lengthUs), static_cast<double>(videoSpan(got)),
              0.1 * static_cast<double>(sent.lengthUs));
  // Some picture's timestamp is behind the one before it: presentation times.
  bool back = false;
  for (size_t i = 1; i < got.video.size(); ++i) {
    back = back || got.video[i].timestamp < got.video[i - 1].timestamp;
  }
  EXPECT_TRUE(back);
  if (GetParam() == Channel::kPravik2Mode0) {
    for (size_t i = 1; i < got.audio.size(); ++i) {
      ASSERT_EQ(kAudioStepUs, got.audio[i].timestamp - got.audio[i - 1].timestamp)
          << "audio block " << i;
    }
  }
  EXPECT_EQ(0u, trace().count("drop audio num"));
}

INSTANTIATE_TEST_SUITE_P(Channels, InteropBFrames,
                         ::testing::Values(Channel::kPravik2Mode0, Channel::kPravik2Mode1,
                                           Channel::kPravik2Mode2, Channel::kPellor),
                         [](const auto& info) { return std::string(channelName(info.param)); });

// A pause in sending keeps its length; a jump of hours (a sender restart)
// is re-based to one frame step.
struct GapCase {
  const char* name;
  Channel channel;
  int64_t rtpUs;       // how far the RTP time moves on across the gap
  int64_t expectedUs;  // the step of the pictures' timestamps across it
};

void PrintTo(const GapCase& c, std::ostream* os) { *os << c.name; }

class InteropGaps : public InteropCastTest, public ::testing::WithParamInterface<GapCase> {};

TEST_P(InteropGaps, StepAcrossTheGap) {
  const GapCase& c = GetParam();
  const MadeStream& s = stream(kIntraRefresh);
  ASSERT_FALSE(s.rtp.empty()) << s.log;
  CastPlan plan{&s};
  plan.gap.after = 44;
  plan.gap.wallUs = 2000000;
  plan.gap.rtpUs = c.rtpUs;
  cast(c.channel, plan);
  const CastEvents got = recorder().snapshot();
  ASSERT_EQ(s.units.size(), got.video.size());
  expectFrameExact(got, s);
  const int64_t step = got.video[45].timestamp - got.video[44].timestamp;
  RecordProperty("stepUs", std::to_string(step));
  EXPECT_NEAR(static_cast<double>(c.expectedUs), static_cast<double>(step), 100000.0);
  // The steps before and after are frame steps.
  EXPECT_NEAR(kFrameUs, got.video[44].timestamp - got.video[43].timestamp, 2);
  EXPECT_NEAR(kFrameUs, got.video[46].timestamp - got.video[45].timestamp, 2);
  // Sound crosses the gap the same way.
  int64_t audioStep = 0;
  for (size_t i = 1; i < got.audio.size(); ++i) {
    audioStep = std::max(audioStep, got.audio[i].timestamp - got.audio[i - 1].timestamp);
  }
  EXPECT_NEAR(static_cast<double>(std::max<int64_t>(c.expectedUs, kAudioStepUs)),
              static_cast<double>(audioStep), 100000.0);
}

constexpr int64_t kHoursUs = 3LL * 3600 * 1000000;

INSTANTIATE_TEST_SUITE_P(
    Gaps, InteropGaps,
    ::testing::Values(GapCase{"PauseMode0", Channel::kPravik2Mode0, 2000000, 2000000},
                      GapCase{"PauseMode1", Channel::kPravik2Mode1, 2000000, 2000000},
                      GapCase{"RestartMode0", Channel::kPravik2Mode0, kHoursUs, kFrameUs},
                      GapCase{"RestartMode1", Channel::kPravik2Mode1, kHoursUs, kFrameUs}),
    [](const auto& info) { return std::string(info.param.name); });

// Pellor offers with other dynamic payload types cast frame-exact, sound
// included.
struct PayloadCase {
  const char* name;
  StreamSpec stream;
  int audioPt;
};

void PrintTo(const PayloadCase& c, std::ostream* os) { *os << c.name; }

class InteropPellorPayloadTypes : public InteropCastTest,
                                  public ::testing::WithParamInterface<PayloadCase> {};

TEST_P(InteropPellorPayloadTypes, CastFrameExact) {
  const PayloadCase& c = GetParam();
  const MadeStream& s = stream(c.stream);
  ASSERT_FALSE(s.rtp.empty()) << s.log;
  CastPlan plan{&s};
  plan.audioPayloadType = c.audioPt;
  const Sent sent = cast(Channel::kPellor, plan, true, c.stream.payloadType, c.audioPt);
  const CastEvents got = recorder().snapshot();
  expectFrameExact(got, s);
  EXPECT_GE(got.audioCount, sent.audioUnits * 97 / 100);
}

INSTANTIATE_TEST_SUITE_P(Offers, InteropPellorPayloadTypes,
                         ::testing::Values(PayloadCase{"Video97Audio100", kPt97, 100},
                                           PayloadCase{"Video100Audio37", kPt100, 37}),
                         [](const auto& info) { return std::string(info.param.name); });

// Pravik2 takes video on 96 only: a sender's type 97 gets no picture, and
// every one of its packets is counted as malformed (the WARNING naming the
// port, once per channel and type, is checked with the UDP session).
TEST_F(InteropCastTest, Pravik2VideoOfAnotherPayloadTypeIsDroppedAndCounted) {
  const MadeStream& s = stream(kPt97);
  ASSERT_FALSE(s.rtp.empty()) << s.log;
  ASSERT_GT(s.rtp.size(), 50u);
  const Sent sent = cast(Channel::kPravik2Mode0, CastPlan{&s}, false);
  const CastEvents got = recorder().snapshot();
  EXPECT_EQ(0u, got.videoCount);
  EXPECT_GE(got.audioCount, sent.audioUnits * 97 / 100);
  // Every packet is counted (the last ones may still be on their way).
  PravikChannelStats stats{};
  stats.size = sizeof(stats);
  const int session = got.starts.at(0).session;
  EXPECT_TRUE(testing_support::pollUntil(
      [&] {
        return PravikGetChannelStats(session, &stats) == 0 &&
               stats.rtpPacketsMalformed >= s.rtp.size();
      },
      testing_support::deadlineIn(kWaitMs)))
      << stats.rtpPacketsMalformed << " of " << s.rtp.size();
}

// A cast whose sound the decoder rejects unit after unit: the errors reach
// the trace at ERROR, at most about one line a second, and nothing reaches
// the host's standard output.
TEST_F(InteropCastTest, BrokenSoundWritesNothingOnStandardOutput) {
  const MadeStream& s = stream(kSlices);
  ASSERT_FALSE(s.rtp.empty()) << s.log;
  std::fflush(stdout);
  char name[] = "/tmp/pravik-stdout-XXXXXX";
  const int capture = ::mkstemp(name);
  ASSERT_GE(capture, 0);
  ::unlink(name);
  const int saved = ::dup(STDOUT_FILENO);
  ::dup2(capture, STDOUT_FILENO);
  CastPlan plan{&s};
  plan.brokenAudio = true;
  Sent sent;
  {
    uint16_t videoPort = 0;
    uint16_t audioPort = 0;
    const bool opened = open(Channel::kPravik2Mode0, 96, 37, &videoPort, &audioPort);
    if (opened) {
      const std::vector<Datagram> datagrams = schedule(plan, &sent);
      play(datagrams, videoPort, audioPort);
      recorder().waitFor([&](const CastEvents& e) { return e.videoCount >= sent.pictures; },
                         kWaitMs);
    }
    trace().drain();
    std::fflush(stdout);
    ::dup2(saved, STDOUT_FILENO);
    ::close(saved);
    ASSERT_TRUE(opened);
  }
  const off_t written = ::lseek(capture, 0, SEEK_END);
  ::close(capture);
  EXPECT_EQ(0, written) << "bytes on standard output";
  EXPECT_EQ(s.units.size(), recorder().videoCount());
  const size_t errorLines = trace().count("aacDecoder_");
  EXPECT_GE(errorLines, 1u);
  // Two seconds of sound, a line a second at most (and the first at once).
  EXPECT_LE(errorLines, static_cast<size_t>(sent.lengthUs / 1000000 + 2));
}

}  // namespace
