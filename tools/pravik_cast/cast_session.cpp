#include "cast_session.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "sender/file_source.h"
#include "sender/packet_impairer.h"
#include "sender/sender.h"

namespace cast {
namespace {

using Clock = std::chrono::steady_clock;
using sender::CastOptions;
using sender::Transport;

double secondsSince(Clock::time_point t0) {
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

const char* transportName(Transport t) { return t == Transport::kTcp ? "tcp" : "udp"; }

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

  std::unique_ptr<sender::IPacketSink> sink;
  sender::RtpPacketBuilder rtp;
  sender::PacketImpairer impairer;
  uint64_t packets = 0;
  uint64_t bytes = 0;
  uint64_t sendFailures = 0;
};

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

}  // namespace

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
  if (o.protocol != "pravik2") {
    std::fprintf(out, "casting over %s is not supported; use --protocol pravik2\n",
                 o.protocol.c_str());
    return kExitFailure;
  }
  const int timeoutMs = std::max(1, static_cast<int>(o.timeoutSec * 1000));
  const uint16_t controlPort = static_cast<uint16_t>(o.port + 2);

  // Media sources first, so that a bad input fails before the receiver is
  // bothered.
  std::unique_ptr<sender::FileSource> file;
  if (!o.input.empty()) {
    file = std::make_unique<sender::FileSource>();
    if (!file->open(o.input, o.width, o.height)) {
      std::fprintf(out, "input: %s\n", file->error().c_str());
      return kExitFailure;
    }
  }
  sender::H264Encoder video;
  sender::H264EncoderConfig vc;
  vc.width = o.width;
  vc.height = o.height;
  vc.fps = o.fps;
  vc.bitrateKbps = o.bitrateKbps;
  vc.gopFrames = std::max(1, static_cast<int>(o.gopSec * o.fps + 0.5));
  if (!video.open(vc)) {
    std::fprintf(out, "video encoder: %s\n", video.error().c_str());
    return kExitFailure;
  }
  sender::AacEncoder audio;
  if (!o.noAudio && !audio.open()) {
    std::fprintf(out, "audio encoder: %s\n", audio.error().c_str());
    return kExitFailure;
  }

  sender::Pravik2Client control;
  if (!control.connect(o.host, controlPort, timeoutMs)) {
    std::fprintf(out, "%s\n", control.failure().c_str());
    return kExitFailure;
  }
  sender::Pravik2Message rsp;
  if (!control.login(o.user, o.pass, timeoutMs, &rsp)) {
    std::fprintf(out, "login: %s\n", control.failure().c_str());
    return kExitFailure;
  }
  if (rsp.error != 0) {
    std::fprintf(out, "login refused: error %d (%s)\n", rsp.error,
                 sender::pravik2ErrorText(rsp.error));
    return kExitRefused;
  }
  sender::Pravik2SetupRequest setup;
  setup.name = o.name;
  setup.pin = o.pin;
  setup.deviceType = o.deviceType;
  setup.playerMode = o.playerMode;
  setup.vtranType = o.videoTransport == Transport::kTcp ? 1 : 0;
  setup.atranType = o.audioTransport == Transport::kTcp ? 1 : 0;
  if (!control.setup(setup, timeoutMs, &rsp)) {
    std::fprintf(out, "setup: %s\n", control.failure().c_str());
    return kExitFailure;
  }
  if (rsp.error != 0) {
    std::fprintf(out, "setup refused: error %d (%s)\n", rsp.error,
                 sender::pravik2ErrorText(rsp.error));
    return kExitRefused;
  }
  std::fprintf(out, "cast: session %d, video to %s:%d (%s)", rsp.session, o.host.c_str(), rsp.vport,
               transportName(o.videoTransport));
  if (!o.noAudio) {
    std::fprintf(out, ", audio to %s:%d (%s)", o.host.c_str(), rsp.aport,
                 transportName(o.audioTransport));
  }
  std::fprintf(out, "\n");

  std::random_device rd;
  MediaOut videoOut(sender::kH264PayloadType, rd(), o, 0);
  MediaOut audioOut(sender::kAacPayloadType, rd(), o, 1);
  if (!openSink(o.host, rsp.vport, o.videoTransport, sender::kTcpMediaVideo, timeoutMs,
                &videoOut.sink) ||
      (!o.noAudio && !openSink(o.host, rsp.aport, o.audioTransport, sender::kTcpMediaAudio,
                               timeoutMs, &audioOut.sink))) {
    std::fprintf(out, "cannot open the media connections\n");
    control.hangup();
    return kExitFailure;
  }

  sender::H264Packetizer packetizer;
  sender::TestPattern pattern(o.width, o.height);
  sender::ToneGenerator tone;
  sender::YuvFrame picture;
  std::vector<sender::EncodedAccessUnit> units;
  std::vector<uint8_t> aacUnit;
  int16_t pcm[sender::kAacFrameSamples * sender::kAacChannels];
  const uint32_t videoTsBase = rd();
  const uint32_t audioTsBase = rd();
  const bool fileAudio = file && file->hasAudio();

  const Clock::time_point start = Clock::now();
  Clock::time_point videoStart = start;  // moved forward when encoding falls behind
  int64_t pictures = 0, pictureSlot = 0, audioFrames = 0;
  uint64_t keyFrames = 0, keyRequests = 0;
  uint64_t lastVideoPackets = 0, lastVideoBytes = 0, lastAudioPackets = 0, lastAudioBytes = 0;
  uint64_t lastKeyFrames = 0, lastKeyRequests = 0;
  double nextStats = 1.0;
  int status = kExitOk;
  bool hangupNeeded = true;
  const char* reason = "stopped";

  auto handle = [&](const sender::Pravik2Message& m) {
    if (o.verbose) {
      std::fprintf(out, "receiver: %s ctrl %d value %d session %d\n", m.msg.c_str(), m.ctrl,
                   m.value, m.session);
    }
    if (m.msg == "update" && m.ctrl == 2) {
      ++keyRequests;
      video.forceIdr();
    } else if (m.msg == "hangup") {
      return false;
    }
    return true;
  };

  for (;;) {
    if (stop) break;
    double now = secondsSince(start);
    if (o.durationSec > 0 && now >= o.durationSec) {
      reason = "duration reached";
      break;
    }
    double videoDue = std::chrono::duration<double>(videoStart - start).count() +
                      static_cast<double>(pictureSlot) / o.fps;
    double audioDue =
        static_cast<double>(audioFrames) * sender::kAacFrameSamples / sender::kAacSampleRate;
    if (now >= videoDue) {
      if (now - videoDue > 0.5) {  // far behind: restart the schedule, skip no timestamps
        videoStart = Clock::now();
        pictureSlot = 0;
      }
      if (file) {
        if (!file->nextPicture(&picture)) {
          reason = "end of input";
          break;
        }
      } else {
        pattern.render(static_cast<uint64_t>(pictures), &picture);
      }
      units.clear();
      if (!video.encode(picture, pictures, &units)) {
        std::fprintf(out, "video encoder: %s\n", video.error().c_str());
        status = kExitFailure;
        break;
      }
      for (const sender::EncodedAccessUnit& au : units) {
        uint32_t ts = videoTsBase + static_cast<uint32_t>(au.pts * sender::kVideoClockRate / o.fps);
        auto payloads = packetizer.packetize(au.data.data(), au.data.size());
        for (const sender::RtpPayload& p : payloads) {
          videoOut.send(p.bytes.data(), p.bytes.size(), ts, p.marker);
        }
        keyFrames += au.idr;
        if (o.verbose) {
          std::fprintf(out, "video: au %lld %s %zu bytes %zu packets\n",
                       static_cast<long long>(au.pts), au.idr ? "IDR" : "P", au.data.size(),
                       payloads.size());
        }
      }
      ++pictures;
      ++pictureSlot;
      continue;
    }
    if (!o.noAudio && now >= audioDue) {
      if (now - audioDue > 0.5) {  // far behind: drop the backlog rather than burst
        audioFrames = static_cast<int64_t>(now * sender::kAacSampleRate / sender::kAacFrameSamples);
      }
      bool have = fileAudio ? file->nextAudioFrame(pcm) : (tone.next(pcm), true);
      if (have && audio.encode(pcm, &aacUnit) && !aacUnit.empty()) {
        auto payload = sender::aacRtpPayload(aacUnit.data(), aacUnit.size());
        uint32_t ts = audioTsBase + static_cast<uint32_t>(audioFrames * sender::kAacFrameSamples);
        if (!payload.empty()) audioOut.send(payload.data(), payload.size(), ts, true);
      }
      ++audioFrames;
      continue;
    }
    if (o.stats && now >= nextStats) {
      std::fprintf(out,
                   "stats %.0fs: video %llu pkts %.0f kbit/s, audio %llu pkts %.0f kbit/s, "
                   "key frames %llu, key-frame requests %llu, dropped %llu, swapped %llu\n",
                   nextStats, static_cast<unsigned long long>(videoOut.packets - lastVideoPackets),
                   (videoOut.bytes - lastVideoBytes) * 8 / 1000.0,
                   static_cast<unsigned long long>(audioOut.packets - lastAudioPackets),
                   (audioOut.bytes - lastAudioBytes) * 8 / 1000.0,
                   static_cast<unsigned long long>(keyFrames - lastKeyFrames),
                   static_cast<unsigned long long>(keyRequests - lastKeyRequests),
                   static_cast<unsigned long long>(videoOut.impairer.dropped() +
                                                   audioOut.impairer.dropped()),
                   static_cast<unsigned long long>(videoOut.impairer.swapped() +
                                                   audioOut.impairer.swapped()));
      lastVideoPackets = videoOut.packets;
      lastVideoBytes = videoOut.bytes;
      lastAudioPackets = audioOut.packets;
      lastAudioBytes = audioOut.bytes;
      lastKeyFrames = keyFrames;
      lastKeyRequests = keyRequests;
      nextStats += 1.0;
      continue;
    }
    // Nothing due: wait on the control connection until the next deadline.
    double next = videoDue;
    if (!o.noAudio) next = std::min(next, audioDue);
    if (o.stats) next = std::min(next, nextStats);
    if (o.durationSec > 0) next = std::min(next, o.durationSec);
    int waitMs = std::max(0, static_cast<int>((next - now) * 1000));
    sender::Pravik2Message m;
    bool open = true;
    if (control.poll(waitMs, &m)) {
      open = handle(m);
      while (open && control.poll(0, &m)) open = handle(m);
      if (!open) {
        std::fprintf(out, "the receiver hung up (session %d)\n", m.session);
        hangupNeeded = false;
        reason = "receiver hangup";
        break;
      }
    }
    if (!control.isConnected()) {
      std::fprintf(out, "control connection lost: %s\n", control.failure().c_str());
      status = kExitFailure;
      hangupNeeded = false;
      reason = "connection lost";
      break;
    }
  }
  for (auto& p : videoOut.impairer.flush()) videoOut.sink->sendPacket(p.data(), p.size());
  if (audioOut.sink) {
    for (auto& p : audioOut.impairer.flush()) audioOut.sink->sendPacket(p.data(), p.size());
  }
  if (hangupNeeded) control.hangup();
  std::fprintf(out,
               "cast ended (%s) after %.1f s: %lld pictures, %llu key frames, %llu key-frame "
               "requests, %llu video and %llu audio packets sent\n",
               reason, secondsSince(start), static_cast<long long>(pictures),
               static_cast<unsigned long long>(keyFrames),
               static_cast<unsigned long long>(keyRequests),
               static_cast<unsigned long long>(videoOut.packets),
               static_cast<unsigned long long>(audioOut.packets));
  return status;
}

}  // namespace cast
