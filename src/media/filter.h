// One link of a channel's filter chain (jitter buffer, render filter).
#pragma once

#include <cstdint>

namespace cm {

enum MediaType : int {
  kMediaVideo = 0,  // one H.264 access unit, Annex B
  kMediaAudio = 1,  // one raw AAC access unit
};

class IFilter {
 public:
  virtual ~IFilter() = default;
  // Sets the next filter; the first argument is unused.
  virtual int setSink(int, int value, IFilter* next) = 0;
  // Takes one media unit. From a stream, `timestamp` is the RTP timestamp
  // widened to 64 bits; from the jitter buffer, the play time in
  // microseconds. `data` is valid only during the call. Returns 0.
  virtual int handleData(int mediaType, const uint8_t* data, uint32_t length,
                         int64_t timestamp) = 0;
};

}  // namespace cm
