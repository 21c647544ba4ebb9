// Reads a recording made by a GStreamer pipeline from pravikcastsrc back with
// libavformat and libavcodec, and compares its pictures with pravik_cast's
// test pattern.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace gst_test {

struct AudioPacket {
  int64_t ptsUs = 0;
  int64_t samples = 0;  // per channel
};

struct CastFile {
  bool opened = false;
  int videoCodec = 0;  // AVCodecID
  int width = 0;
  int height = 0;
  int audioCodec = 0;
  int sampleRate = 0;
  int channels = 0;
  int decodeErrors = 0;            // units refused or pictures flagged damaged
  std::vector<int64_t> pictureUs;  // presentation time of each decoded picture
  // The number of the test pattern's picture that picture k shows (the
  // best match among the next few numbers: a sender that cannot keep up
  // skips some), and the luma PSNR of that match in dB.
  std::vector<int64_t> patternNumber;
  std::vector<double> patternPsnr;
  std::vector<AudioPacket> audio;
};

// patternWidth x patternHeight: the size pravik_cast cast its test pattern in.
CastFile readCastFile(const std::string& path, int patternWidth, int patternHeight);

}  // namespace gst_test
