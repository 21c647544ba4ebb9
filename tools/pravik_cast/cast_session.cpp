#include "cast_session.h"

#include <algorithm>
#include <string>
#include <utility>

#include "sender/file_source.h"
#include "sender/packet_impairer.h"

namespace cast {

using sender::CastOptions;
using sender::Transport;

namespace {

const char* transportName(Transport t) { return t == Transport::kTcp ? "tcp" : "udp"; }

bool openSink(const std::string& host, int port, Transport t, uint32_t tcpType, int timeoutMs,
              std::unique_ptr<sender::IPacketSink>* out) {
  if (port <= 0 || port > 65535) return false;
  if (t == Transport::kTcp) {
    auto s = std::make_unique<sender::TcpPacketSender>(tcpType);
    if (!s->open(host, static_cast<uint16_t>(port), timeoutMs)) return false;
    *out = std::move(s);
  } else {
    auto s = std::make_unique<sender::UdpPacketSender>();
    if (!s->open(host, static_cast<uint16_t>(port))) return false;
    *out = std::move(s);
  }
  return true;
}

// Once behind its schedule by more than this, a medium restarts it instead
// of sending the backlog in a burst.
constexpr double kMaxLagSec = 0.5;

}  // namespace

// One medium on its way out: RTP numbering, the optional impairment and the
// socket, with the counters --stats prints.
struct MediaOut {
  MediaOut(uint8_t pt, uint32_t ssrc, const CastOptions& o, uint32_t seedOffset)
      : rtp(pt, ssrc, static_cast<uint16_t>(ssrc >> 16)),
        impairer(o.lossPercent, o.reorderPercent, o.seed + seedOffset) {}

  void send(const uint8_t* payload, size_t size, uint32_t ts, bool marker) {
    for (auto& p : impairer.process(rtp.build(payload, size, ts, marker))) {
      if (sink->sendPacket(p.data(), p.size())) {
        ++packets;
        bytes += p.size();
      } else {
        ++sendFailures;
      }
    }
  }

  // Sends what the impairer still holds back.
  void flush() {
    if (!sink) return;
    for (auto& p : impairer.flush()) sink->sendPacket(p.data(), p.size());
  }

  std::unique_ptr<sender::IPacketSink> sink;
  sender::RtpPacketBuilder rtp;
  sender::PacketImpairer impairer;
  uint64_t packets = 0;
  uint64_t bytes = 0;
  uint64_t sendFailures = 0;
};

int runDiscover(const CastOptions& o, FILE* out) {
  sender::RimoRequest req;
  req.requestType =
      o.protocol == "pellor" ? sender::kRimoRequestPellor : sender::kRimoRequestPravik2;
  req.sequence = static_cast<uint32_t>(std::random_device{}());
  std::vector<sender::RimoAnswer> answers;
  std::string error;
  if (!sender::rimoDiscover(o.host, o.nameServicePort, req, static_cast<int>(o.timeoutSec * 1000),
                            &answers, &error)) {
    std::fprintf(out, "discover failed: %s\n", error.c_str());
    return kExitFailure;
  }
  int shown = 0;
  for (const sender::RimoAnswer& a : answers) {
    if (a.sequence != req.sequence) continue;  // an answer to someone else's request
    std::fprintf(out, "receiver \"%s\" at %s serial %s port %u version %u.%u.%u mask 0x%x%s\n",
                 a.name.c_str(), a.from.c_str(), a.serial.c_str(), a.port, a.major, a.minor,
                 a.patch, a.mask, (a.mask & 1) ? " (auth code required)" : "");
    ++shown;
  }
  if (shown == 0) {
    std::fprintf(out, "no receiver answered within %.1f s\n", o.timeoutSec);
    return kExitRefused;
  }
  return kExitOk;
}

int runCast(const CastOptions& o, const std::atomic<bool>& stop, FILE* out) {
  std::unique_ptr<ControlClient> control = makeControlClient(o);
  if (!control) {
    std::fprintf(out, "casting over %s is not supported; use --protocol pravik2 or pellor\n",
                 o.protocol.c_str());
    return kExitFailure;
  }
  CastSession session(o, stop, out, std::move(control));
  return session.run();
}

CastSession::CastSession(const CastOptions& options, const std::atomic<bool>& stop, FILE* out,
                         std::unique_ptr<ControlClient> control)
    : o_(options),
      stop_(stop),
      out_(out),
      control_(std::move(control)),
      timeoutMs_(std::max(1, static_cast<int>(options.timeoutSec * 1000))),
      pattern_(options.width, options.height),
      pcm_(sender::kAacFrameSamples * sender::kAacChannels) {}

CastSession::~CastSession() = default;

int CastSession::run() {
  if (!openSources() || !connectAndSetUp()) return status_;
  start_ = Clock::now();
  videoStart_ = start_;
  for (;;) {
    if (stop_) break;
    const double now = std::chrono::duration<double>(Clock::now() - start_).count();
    if (o_.durationSec > 0 && now >= o_.durationSec) {
      reason_ = "duration reached";
      break;
    }
    const double nextPicture = videoDue();
    const double nextAudio = audioDue();
    if (now >= nextPicture) {
      if (!sendDuePicture(now, nextPicture)) break;
      continue;
    }
    if (!o_.noAudio && now >= nextAudio) {
      sendDueAudio(now);
      continue;
    }
    if (o_.stats && now >= nextStats_) {
      printStatistics();
      continue;
    }
    if (!pumpControl(now, nextPicture, nextAudio)) break;
  }
  tearDown();
  return status_;
}

// Media sources first, so that a bad input fails before the receiver is
// bothered.
bool CastSession::openSources() {
  if (!o_.input.empty()) {
    file_ = std::make_unique<sender::FileSource>();
    if (!file_->open(o_.input, o_.width, o_.height)) {
      std::fprintf(out_, "input: %s\n", file_->error().c_str());
      status_ = kExitFailure;
      return false;
    }
    fileAudio_ = file_->hasAudio();
  }
  sender::H264EncoderConfig vc;
  vc.width = o_.width;
  vc.height = o_.height;
  vc.fps = o_.fps;
  vc.bitrateKbps = o_.bitrateKbps;
  vc.gopFrames = std::max(1, static_cast<int>(o_.gopSec * o_.fps + 0.5));
  if (!video_.open(vc)) {
    std::fprintf(out_, "video encoder: %s\n", video_.error().c_str());
    status_ = kExitFailure;
    return false;
  }
  if (!o_.noAudio && !audio_.open()) {
    std::fprintf(out_, "audio encoder: %s\n", audio_.error().c_str());
    status_ = kExitFailure;
    return false;
  }
  return true;
}

bool CastSession::connectAndSetUp() {
  CallChannels call;
  std::string message;
  switch (control_->open(o_, timeoutMs_, &call, &message)) {
    case SetupResult::kOk: break;
    case SetupResult::kRefused:
      std::fprintf(out_, "%s\n", message.c_str());
      status_ = kExitRefused;
      return false;
    case SetupResult::kFailed:
      std::fprintf(out_, "%s\n", message.c_str());
      status_ = kExitFailure;
      return false;
  }
  std::fprintf(out_, "cast: session %d, video to %s:%d (%s)", call.session, o_.host.c_str(),
               call.videoPort, transportName(o_.videoTransport));
  if (!o_.noAudio) {
    std::fprintf(out_, ", audio to %s:%d (%s)", o_.host.c_str(), call.audioPort,
                 transportName(o_.audioTransport));
  }
  if (o_.cursor && call.cursorPort != 0) {
    std::fprintf(out_, ", cursor to %s:%d (udp)", o_.host.c_str(), call.cursorPort);
  }
  std::fprintf(out_, "\n");

  videoOut_ = std::make_unique<MediaOut>(sender::kH264PayloadType, random_(), o_, 0);
  audioOut_ = std::make_unique<MediaOut>(sender::kAacPayloadType, random_(), o_, 1);
  if (!openSink(o_.host, call.videoPort, o_.videoTransport, sender::kTcpMediaVideo, timeoutMs_,
                &videoOut_->sink) ||
      (!o_.noAudio && !openSink(o_.host, call.audioPort, o_.audioTransport, sender::kTcpMediaAudio,
                                timeoutMs_, &audioOut_->sink))) {
    std::fprintf(out_, "cannot open the media connections\n");
    control_->hangup();
    status_ = kExitFailure;
    return false;
  }
  if (o_.cursor) {
    if (call.cursorPort == 0) {
      std::fprintf(out_, "the receiver gave no cursor port; no cursor is sent\n");
    } else {
      cursorOut_ = std::make_unique<MediaOut>(sender::kRtpCursorPayloadType, random_(), o_, 2);
      if (!openSink(o_.host, call.cursorPort, Transport::kUdp, 0, timeoutMs_, &cursorOut_->sink)) {
        std::fprintf(out_, "cannot open the media connections\n");
        control_->hangup();
        status_ = kExitFailure;
        return false;
      }
      cursor_ = std::make_unique<sender::CursorAnimation>(o_.width, o_.height);
    }
  }
  videoTsBase_ = random_();
  audioTsBase_ = random_();
  hangupNeeded_ = true;
  return true;
}

double CastSession::videoDue() const {
  return std::chrono::duration<double>(videoStart_ - start_).count() +
         static_cast<double>(pictureSlot_) / o_.fps;
}

double CastSession::audioDue() const {
  return static_cast<double>(audioFrames_) * sender::kAacFrameSamples / sender::kAacSampleRate;
}

bool CastSession::sendDuePicture(double now, double due) {
  if (now - due > kMaxLagSec) {  // far behind: restart the schedule, skip no timestamps
    videoStart_ = Clock::now();
    pictureSlot_ = 0;
  }
  if (file_) {
    if (!file_->nextPicture(&picture_)) {
      reason_ = "end of input";
      return false;
    }
  } else {
    pattern_.render(static_cast<uint64_t>(pictures_), &picture_);
  }
  units_.clear();
  if (!video_.encode(picture_, pictures_, &units_)) {
    std::fprintf(out_, "video encoder: %s\n", video_.error().c_str());
    status_ = kExitFailure;
    return false;
  }
  for (const sender::EncodedAccessUnit& au : units_) {
    const uint32_t ts =
        videoTsBase_ + static_cast<uint32_t>(au.pts * sender::kVideoClockRate / o_.fps);
    auto payloads = packetizer_.packetize(au.data.data(), au.data.size());
    for (const sender::RtpPayload& p : payloads) {
      videoOut_->send(p.bytes.data(), p.bytes.size(), ts, p.marker);
    }
    keyFrames_ += au.idr;
    if (o_.verbose) {
      std::fprintf(out_, "video: au %lld %s %zu bytes %zu packets\n",
                   static_cast<long long>(au.pts), au.idr ? "IDR" : "P", au.data.size(),
                   payloads.size());
    }
  }
  if (cursor_) {
    const uint32_t ts =
        videoTsBase_ + static_cast<uint32_t>(pictures_ * sender::kVideoClockRate / o_.fps);
    for (const auto& m : cursor_->messagesFor(pictures_, o_.fps)) {
      cursorOut_->send(m.data(), m.size(), ts, true);
    }
  }
  ++pictures_;
  ++pictureSlot_;
  return true;
}

void CastSession::sendDueAudio(double now) {
  if (now - audioDue() > kMaxLagSec) {  // far behind: drop the backlog rather than burst
    audioFrames_ = static_cast<int64_t>(now * sender::kAacSampleRate / sender::kAacFrameSamples);
  }
  const bool have =
      fileAudio_ ? file_->nextAudioFrame(pcm_.data()) : (tone_.next(pcm_.data()), true);
  if (have && audio_.encode(pcm_.data(), &aacUnit_) && !aacUnit_.empty()) {
    auto payload = sender::aacRtpPayload(aacUnit_.data(), aacUnit_.size());
    const uint32_t ts =
        audioTsBase_ + static_cast<uint32_t>(audioFrames_ * sender::kAacFrameSamples);
    if (!payload.empty()) audioOut_->send(payload.data(), payload.size(), ts, true);
  }
  ++audioFrames_;
}

void CastSession::printStatistics() {
  const MediaOut& v = *videoOut_;
  const MediaOut& a = *audioOut_;
  std::fprintf(out_,
               "stats %.0fs: video %llu pkts %.0f kbit/s, audio %llu pkts %.0f kbit/s, "
               "key frames %llu, key-frame requests %llu, dropped %llu, swapped %llu\n",
               nextStats_, static_cast<unsigned long long>(v.packets - lastVideoPackets_),
               (v.bytes - lastVideoBytes_) * 8 / 1000.0,
               static_cast<unsigned long long>(a.packets - lastAudioPackets_),
               (a.bytes - lastAudioBytes_) * 8 / 1000.0,
               static_cast<unsigned long long>(keyFrames_ - lastKeyFrames_),
               static_cast<unsigned long long>(keyRequests_ - lastKeyRequests_),
               static_cast<unsigned long long>(v.impairer.dropped() + a.impairer.dropped()),
               static_cast<unsigned long long>(v.impairer.swapped() + a.impairer.swapped()));
  lastVideoPackets_ = v.packets;
  lastVideoBytes_ = v.bytes;
  lastAudioPackets_ = a.packets;
  lastAudioBytes_ = a.bytes;
  lastKeyFrames_ = keyFrames_;
  lastKeyRequests_ = keyRequests_;
  nextStats_ += 1.0;
}

void CastSession::serve(const ControlEvent& event) {
  if (o_.verbose) std::fprintf(out_, "receiver: %s\n", event.description.c_str());
  if (event.kind == ControlEvent::Kind::kKeyFrameRequest) {
    ++keyRequests_;
    video_.forceIdr();
  }
}

// Nothing due: waits on the control connection until the next deadline.
bool CastSession::pumpControl(double now, double videoDue, double audioDue) {
  double next = videoDue;
  if (!o_.noAudio) next = std::min(next, audioDue);
  if (o_.stats) next = std::min(next, nextStats_);
  if (o_.durationSec > 0) next = std::min(next, o_.durationSec);
  const int waitMs = std::max(0, static_cast<int>((next - now) * 1000));
  ControlEvent event;
  if (control_->poll(waitMs, &event)) {
    for (;;) {
      serve(event);
      if (event.kind == ControlEvent::Kind::kHangup) {
        std::fprintf(out_, "the receiver hung up (session %d)\n", event.session);
        hangupNeeded_ = false;
        reason_ = "receiver hangup";
        return false;
      }
      if (!control_->poll(0, &event)) break;
    }
  }
  if (!control_->isConnected()) {
    std::fprintf(out_, "control connection lost: %s\n", control_->failure().c_str());
    status_ = kExitFailure;
    hangupNeeded_ = false;
    reason_ = "connection lost";
    return false;
  }
  return true;
}

void CastSession::tearDown() {
  videoOut_->flush();
  audioOut_->flush();
  if (cursorOut_) cursorOut_->flush();
  if (hangupNeeded_) control_->hangup();
  std::fprintf(out_,
               "cast ended (%s) after %.1f s: %lld pictures, %llu key frames, %llu key-frame "
               "requests, %llu video and %llu audio packets sent\n",
               reason_, std::chrono::duration<double>(Clock::now() - start_).count(),
               static_cast<long long>(pictures_), static_cast<unsigned long long>(keyFrames_),
               static_cast<unsigned long long>(keyRequests_),
               static_cast<unsigned long long>(videoOut_->packets),
               static_cast<unsigned long long>(audioOut_->packets));
  if (cursor_) {
    std::fprintf(out_, "cursor: %llu images, %llu packets sent\n",
                 static_cast<unsigned long long>(cursor_->imagesSent()),
                 static_cast<unsigned long long>(cursorOut_->packets));
  }
}

}  // namespace cast
