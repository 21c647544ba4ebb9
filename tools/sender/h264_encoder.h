// H264Encoder: libavcodec's libx264 in a low-latency setting for casting.
//
// No B-frames, one slice per picture (thread_count 1), SPS and PPS in-band in
// front of every IDR (no global header), an IDR every gopFrames pictures or
// at the next picture after forceIdr(). Output is one Annex-B access unit per
// input picture with a 4-byte start code before every NAL unit.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "sender/video_frame.h"

namespace sender {

struct H264EncoderConfig {
  int width = 1280;
  int height = 720;
  int fps = 30;
  int bitrateKbps = 4000;
  int gopFrames = 60;
};

struct EncodedAccessUnit {
  std::vector<uint8_t> data;  // Annex-B, 4-byte start codes
  int64_t pts = 0;            // in pictures, as given to encode()
  bool idr = false;
};

class H264Encoder {
 public:
  H264Encoder();
  ~H264Encoder();
  H264Encoder(const H264Encoder&) = delete;
  H264Encoder& operator=(const H264Encoder&) = delete;

  // Opens the encoder; on failure returns false and sets error().
  bool open(const H264EncoderConfig& config);
  // The next picture encoded becomes an IDR (with SPS and PPS before it).
  void forceIdr() { forceIdr_ = true; }
  // Encodes one picture (its size must match the config). Returns false on an
  // encoder failure; `out` receives the access unit of this picture when the
  // encoder produced one.
  bool encode(const YuvFrame& frame, int64_t pts, std::vector<EncodedAccessUnit>* out);

  const std::string& error() const { return error_; }
  const H264EncoderConfig& config() const { return config_; }

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  H264EncoderConfig config_;
  bool forceIdr_ = false;
  std::string error_;
};

}  // namespace sender
