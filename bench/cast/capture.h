// A captured cast: the RTP packets pravik_cast's sender pipeline produces for
// a test-pattern cast (H.264 video and AAC-LD audio), in sending order, each
// with the time offset at which a live cast would send it. The replay tool
// sends them again at any rate; the file is a cache that a run regenerates
// when it is missing.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace bench {

enum Medium : uint8_t { kVideo = 0, kAudio = 1 };

struct CapturedPacket {
  Medium medium = kVideo;
  uint32_t offsetUs = 0;     // send time of a live cast, from the first packet
  std::vector<uint8_t> rtp;  // the whole RTP packet as first sent
};

struct CaptureSpec {
  int width = 1920;
  int height = 1080;
  int fps = 60;
  int bitrateKbps = 20000;
  double seconds = 4;  // one loop; an IDR every 2 s, as pravik_cast does
  bool audio = true;
  int grain = 12;  // amplitude of the noise laid over the test pattern
};

struct Capture {
  CaptureSpec spec;
  std::vector<CapturedPacket> packets;
  uint32_t videoTsSpan = 0;  // RTP ticks one loop advances the video clock
  uint32_t audioTsSpan = 0;
  uint64_t videoPackets = 0;
  uint64_t audioPackets = 0;
  uint64_t videoUnits = 0;  // access units (packets with the marker bit)
  uint64_t payloadBytes = 0;
  uint32_t durationUs() const;
};

// Encodes a cast with the sender's own encoder, packetiser and RTP builder.
bool encodeCapture(const CaptureSpec& spec, Capture* out, std::string* error);

bool saveCapture(const Capture& c, const std::string& path, std::string* error);
bool loadCapture(const std::string& path, Capture* out, std::string* error);

// Loads the file when it holds a capture of `spec`, otherwise encodes one and
// writes it there.
bool loadOrEncode(const CaptureSpec& spec, const std::string& path, Capture* out,
                  std::string* error);

}  // namespace bench
