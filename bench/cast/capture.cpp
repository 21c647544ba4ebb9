/*
 * Builds a capture of an encoded test cast, writes it to a file and reads it back. loadOrEncode
 * tries the file first and, when that fails or its header differs from the wanted spec, encodes
 * anew and saves. Encoding renders pictures and tones, runs them through the sender's encoders and
 * wraps the output in RTP. Encoding and loading both put packets in through add() and end with
 * finish(), so the counters and clock spans come from the same code and are not stored in the
 * file.
 */
#include "capture.h"

#include <algorithm>
#include <cstdio>
#include <memory>

#include "frame_marker.h"
#include "platform/byte_io.h"
#include "sender/sender.h"

namespace bench {
namespace {

// 3: pictures carry the frame marker.
constexpr char kMagic[8] = {'P', 'R', 'V', 'K', 'C', 'A', 'P', '3'};
// 36 bytes: the fields sit at offsets 8, 12 and so on up to 32, and saveCapture and loadCapture
// must agree on them.
constexpr size_t kFileHeader = 8 + 7 * 4;  // magic, seven 32-bit fields
// Medium byte, 32-bit send offset, 16-bit packet length; the packet's own bytes follow.
constexpr size_t kRecordHeader = 1 + 4 + 2;

struct FileCloser {
  void operator()(FILE* f) const {
    if (f != nullptr) std::fclose(f);
  }
};
using File = std::unique_ptr<FILE, FileCloser>;

void add(Capture* c, Medium m, uint32_t offsetUs, std::vector<uint8_t> rtp) {
  if (m == kVideo) {
    ++c->videoPackets;
    // The top bit of the second RTP byte is the marker, set on the last packet of an access unit,
    // so counting it counts units.
    if (rtp.size() > 1 && (rtp[1] & 0x80) != 0) ++c->videoUnits;
  } else {
    ++c->audioPackets;
  }
  // Counts whole RTP packets, headers included. The size has to be read before the move below
  // empties the vector.
  c->payloadBytes += rtp.size();
  c->packets.push_back({m, offsetUs, std::move(rtp)});
}

void finish(Capture* c) {
  const auto& s = c->spec;
  const uint32_t frames = static_cast<uint32_t>(s.seconds * s.fps + 0.5);
  // Ticks per picture times pictures: with a 90 kHz clock, 4 s at 60 fps is 240 * 1500 = 360000.
  c->videoTsSpan = frames * (sender::kVideoClockRate / static_cast<uint32_t>(s.fps));
  // Rounded to whole AAC frames just as encodeCapture rounds its frame count, so the span covers
  // the frames that loop steps through.
  const uint32_t audioFrames =
      static_cast<uint32_t>(s.seconds * sender::kAacSampleRate / sender::kAacFrameSamples + 0.5);
  c->audioTsSpan = audioFrames * sender::kAacFrameSamples;
}

// Grain over the test pattern: the plain pattern compresses to a few
// hundred kbit/s, far below the bitrates a screen cast with motion reaches.
// With grain the encoder spends its whole budget, as on busy content.
void addGrain(sender::YuvFrame* picture, uint64_t* state, int amplitude) {
  // A xorshift generator whose state is handed on through all planes and back to the caller, so
  // the grain changes from picture to picture yet repeats from run to run. A state of zero would
  // stay zero.
  uint64_t x = *state;
  for (auto* plane : {&picture->y, &picture->u, &picture->v}) {
    for (uint8_t& p : *plane) {
      x ^= x << 13;
      x ^= x >> 7;
      x ^= x << 17;
      // The remainder is centred on zero: with amplitude 12, x % 25 gives 0 to 24, hence -12 to
      // 12. The sum is an int so that the clamp sees values outside a byte: 230 + 12 becomes 235
      // and does not wrap.
      const int v = p + static_cast<int>(x % static_cast<uint64_t>(2 * amplitude + 1)) - amplitude;
      p = static_cast<uint8_t>(std::clamp(v, 16, 235));
    }
  }
  *state = x;
}

}  // namespace

uint32_t Capture::durationUs() const { return static_cast<uint32_t>(spec.seconds * 1e6); }

bool encodeCapture(const CaptureSpec& spec, Capture* out, std::string* error) {
  *out = Capture();
  out->spec = spec;
  sender::H264Encoder video;
  sender::H264EncoderConfig vc;
  vc.width = spec.width;
  vc.height = spec.height;
  vc.fps = spec.fps;
  vc.bitrateKbps = spec.bitrateKbps;
  vc.gopFrames = 2 * spec.fps;
  if (!video.open(vc)) {
    *error = "video encoder: " + video.error();
    return false;
  }
  sender::AacEncoder audio;
  if (spec.audio && !audio.open()) {
    *error = "audio encoder: " + audio.error();
    return false;
  }
  sender::H264Packetizer packetizer;
  sender::RtpPacketBuilder videoRtp(sender::kH264PayloadType, 0x50524156, 0);
  sender::RtpPacketBuilder audioRtp(sender::kAacPayloadType, 0x50524141, 0);
  sender::TestPattern pattern(spec.width, spec.height);
  sender::ToneGenerator tone;
  sender::YuvFrame picture;
  std::vector<sender::EncodedAccessUnit> units;
  std::vector<uint8_t> aacUnit;
  int16_t pcm[sender::kAacFrameSamples * sender::kAacChannels];
  uint64_t grain = 0x9E3779B97F4A7C15ull;

  const int64_t frames = static_cast<int64_t>(spec.seconds * spec.fps + 0.5);
  const int64_t audioFrames =
      static_cast<int64_t>(spec.seconds * sender::kAacSampleRate / sender::kAacFrameSamples + 0.5);
  int64_t a = 0;
  for (int64_t f = 0; f < frames; ++f) {
    const double videoDue = static_cast<double>(f) / spec.fps;
    // Audio frames due before this picture go first, as in a live cast.
    while (spec.audio && a < audioFrames &&
           static_cast<double>(a) * sender::kAacFrameSamples / sender::kAacSampleRate <= videoDue) {
      tone.next(pcm);
      // The encoder may give nothing for a frame. The count still advances below, so later
      // timestamps keep their place on the audio clock.
      if (audio.encode(pcm, &aacUnit) && !aacUnit.empty()) {
        auto payload = sender::aacRtpPayload(aacUnit.data(), aacUnit.size());
        const uint32_t ts = static_cast<uint32_t>(a * sender::kAacFrameSamples);
        const uint32_t at =
            static_cast<uint32_t>(a * sender::kAacFrameSamples * 1e6 / sender::kAacSampleRate);
        if (!payload.empty())
          add(out, kAudio, at, audioRtp.build(payload.data(), payload.size(), ts, true));
      }
      ++a;
    }
    pattern.render(static_cast<uint64_t>(f), &picture);
    addGrain(&picture, &grain, spec.grain);
    // Drawn after the grain, which would otherwise lie over the marker.
    drawFrameMarker(static_cast<uint32_t>(f), &picture);
    units.clear();
    if (!video.encode(picture, f, &units)) {
      *error = "video encoder: " + video.error();
      return false;
    }
    // Times come from the unit's own pts, a picture count, and not from the loop index: pts 90 at
    // 60 fps is sent at 1500000 us.
    for (const auto& au : units) {
      const uint32_t ts = static_cast<uint32_t>(au.pts * sender::kVideoClockRate / spec.fps);
      const uint32_t at = static_cast<uint32_t>(au.pts * 1e6 / spec.fps);
      for (const auto& p : packetizer.packetize(au.data.data(), au.data.size())) {
        add(out, kVideo, at, videoRtp.build(p.bytes.data(), p.bytes.size(), ts, p.marker));
      }
    }
  }
  finish(out);
  return true;
}

bool saveCapture(const Capture& c, const std::string& path, std::string* error) {
  File f(std::fopen(path.c_str(), "wb"));
  if (!f) {
    *error = "cannot write " + path;
    return false;
  }
  uint8_t head[kFileHeader];
  std::copy(kMagic, kMagic + 8, head);
  platform::storeBe32(head + 8, static_cast<uint32_t>(c.spec.width));
  platform::storeBe32(head + 12, static_cast<uint32_t>(c.spec.height));
  platform::storeBe32(head + 16, static_cast<uint32_t>(c.spec.fps));
  platform::storeBe32(head + 20, static_cast<uint32_t>(c.spec.bitrateKbps));
  // Whole milliseconds, rounded: 0.5 s is stored as 500 and loads as exactly 0.5, which the
  // equality test in loadOrEncode needs.
  platform::storeBe32(head + 24, static_cast<uint32_t>(c.spec.seconds * 1000 + 0.5));
  platform::storeBe32(head + 28, c.spec.audio ? 1 : 0);
  platform::storeBe32(head + 32, static_cast<uint32_t>(c.spec.grain));
  bool ok = std::fwrite(head, 1, sizeof head, f.get()) == sizeof head;
  for (const auto& p : c.packets) {
    uint8_t rec[kRecordHeader];
    rec[0] = p.medium;
    platform::storeBe32(rec + 1, p.offsetUs);
    // The length field has 16 bits, so a packet must stay below 65536 bytes.
    platform::storeBe16(rec + 5, static_cast<uint16_t>(p.rtp.size()));
    // After the first short write the && skips all further ones, and ok stays false.
    ok = ok && std::fwrite(rec, 1, sizeof rec, f.get()) == sizeof rec &&
         std::fwrite(p.rtp.data(), 1, p.rtp.size(), f.get()) == p.rtp.size();
  }
  if (!ok) *error = "short write to " + path;
  return ok;
}

bool loadCapture(const std::string& path, Capture* out, std::string* error) {
  *out = Capture();
  File f(std::fopen(path.c_str(), "rb"));
  if (!f) {
    *error = "cannot read " + path;
    return false;
  }
  uint8_t head[kFileHeader];
  if (std::fread(head, 1, sizeof head, f.get()) != sizeof head ||
      !std::equal(kMagic, kMagic + 8, head)) {
    *error = path + " is not a capture";
    return false;
  }
  out->spec.width = static_cast<int>(platform::loadBe32(head + 8));
  out->spec.height = static_cast<int>(platform::loadBe32(head + 12));
  out->spec.fps = static_cast<int>(platform::loadBe32(head + 16));
  out->spec.bitrateKbps = static_cast<int>(platform::loadBe32(head + 20));
  out->spec.seconds = platform::loadBe32(head + 24) / 1000.0;
  out->spec.audio = platform::loadBe32(head + 28) != 0;
  out->spec.grain = static_cast<int>(platform::loadBe32(head + 32));
  uint8_t rec[kRecordHeader];
  while (std::fread(rec, 1, sizeof rec, f.get()) == sizeof rec) {
    const Medium m = rec[0] == kAudio ? kAudio : kVideo;
    std::vector<uint8_t> rtp(platform::loadBe16(rec + 5));
    // 12 bytes is the fixed part of an RTP header; a shorter record cannot be a packet.
    if (rtp.size() < 12 || std::fread(rtp.data(), 1, rtp.size(), f.get()) != rtp.size()) {
      *error = path + " is truncated";
      return false;
    }
    add(out, m, platform::loadBe32(rec + 1), std::move(rtp));
  }
  finish(out);
  // A header without packets counts as a failure too, so loadOrEncode encodes afresh.
  return !out->packets.empty();
}

bool loadOrEncode(const CaptureSpec& spec, const std::string& path, Capture* out,
                  std::string* error) {
  // A file that cannot be loaded is an ordinary cache miss, so its message is dropped; the caller
  // sees errors from encoding or saving.
  std::string ignored;
  if (loadCapture(path, out, &ignored) && out->spec.width == spec.width &&
      out->spec.height == spec.height && out->spec.fps == spec.fps &&
      out->spec.bitrateKbps == spec.bitrateKbps && out->spec.seconds == spec.seconds &&
      out->spec.audio == spec.audio && out->spec.grain == spec.grain) {
    return true;
  }
  // encodeCapture resets *out first, so nothing of a rejected or half-read file remains.
  if (!encodeCapture(spec, out, error)) return false;
  return saveCapture(*out, path, error);
}

}  // namespace bench
