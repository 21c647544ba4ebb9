// How much audio the render filter decodes: no more than can be played.
//
// Decoding an AAC access unit costs the IO thread far more than receiving a
// packet (tens of microseconds against a few). Audio that arrives faster
// than it plays, as a burst or a flood does, would otherwise be decoded in
// full and starve the sockets: the video port's buffer overflows while the
// thread decodes audio no one can hear in time. The pacer holds a credit of
// play time that grows with the clock, up to a burst of kBurstUs; each
// decoded frame spends one frame's duration. A unit that finds no credit is
// shed undecoded. Audio at its own pace (and a burst of up to two seconds)
// always finds credit; a flood is cut to the playing rate.
#pragma once

#include <algorithm>
#include <cstdint>

#include "platform/tick_clock.h"

namespace cm {

class AudioPacer {
 public:
  // One frame: 512 samples at 48 kHz (the fixed audio format).
  static constexpr int64_t kFrameUs = 512 * 1000000LL / 48000;
  static constexpr int64_t kBurstUs = 2000000;

  // Whether the unit arriving at `nowMs` may be decoded.
  bool admit(uint32_t nowMs) {
    if (!started_) {
      started_ = true;
      lastMs_ = nowMs;
    }
    const uint32_t elapsedMs = nowMs - lastMs_;
    lastMs_ = nowMs;
    // A long pause fills the credit; the sum cannot overflow.
    credit_ = elapsedMs >= kBurstUs / 1000
                  ? kBurstUs
                  : std::min<int64_t>(kBurstUs, credit_ + elapsedMs * 1000LL);
    if (credit_ <= 0) {
      ++shed_;
      return false;
    }
    return true;
  }

  // The frames the admitted unit cost.
  void spend(int frames) { credit_ -= frames * kFrameUs; }

  // Units shed since the start.
  uint64_t shed() const { return shed_; }

 private:
  bool started_ = false;
  uint32_t lastMs_ = 0;
  int64_t credit_ = kBurstUs;
  uint64_t shed_ = 0;
};

}  // namespace cm
