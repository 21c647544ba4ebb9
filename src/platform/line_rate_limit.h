// A rate limit for lines that traffic can trigger at will: one line of its
// kind passes per window (a second unless told otherwise) and the ones held
// back in between are counted; the next line that passes reports that count.
// Time comes from the caller, so a test drives it with a manual clock. Not
// thread-safe: one owner, one thread.
#pragma once

#include <cstdint>

namespace platform {

class LineRateLimit {
 public:
  static constexpr uint32_t kDefaultWindowMs = 1000;

  explicit LineRateLimit(uint32_t windowMs = kDefaultWindowMs) : windowMs_(windowMs) {}

  // Whether a line may be written at `nowMs` (a wrapping millisecond tick).
  // When it may, *held is set to the lines held back since the last one that
  // passed, and that count starts again.
  bool pass(uint32_t nowMs, uint32_t* held) {
    if (passedOnce_ && static_cast<uint32_t>(nowMs - lastMs_) < windowMs_) {
      if (held_ != UINT32_MAX) ++held_;
      return false;
    }
    passedOnce_ = true;
    lastMs_ = nowMs;
    *held = held_;
    held_ = 0;
    return true;
  }

  // Lines held back since the last one that passed.
  uint32_t held() const { return held_; }

 private:
  uint32_t windowMs_;
  uint32_t lastMs_ = 0;
  uint32_t held_ = 0;
  bool passedOnce_ = false;
};

}  // namespace platform
