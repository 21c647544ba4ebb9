// Reads a cast's recording back with libavformat and libavcodec.
#pragma once

#include <cstdint>
#include <string>

namespace demo_test {

struct Recording {
  bool opened = false;
  int streams = 0;
  int videoCodec = 0;  // AVCodecID
  int width = 0;
  int height = 0;
  int audioCodec = 0;
  int sampleRate = 0;
  int channels = 0;
  int pictures = 0;        // decoded without error
  int decodeErrors = 0;    // units refused or pictures flagged damaged
  int64_t audioBytes = 0;  // PCM bytes of the sound track
  int64_t firstVideoMs = -1;
  int64_t lastVideoMs = -1;
  int64_t durationUs = -1;  // from the container; -1 when it has none (not finished)
};

Recording readRecording(const std::string& path);

}  // namespace demo_test
