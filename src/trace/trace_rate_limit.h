// Rate limits for trace lines that traffic can trigger at will: a line per
// lost packet, per damaged access unit or per bad datagram would let a lossy
// or hostile stream flood the trace (and spend the IO thread formatting).
//
// A TraceRateLimit lets one line of its kind through per window (a second
// unless told otherwise) and counts the ones it holds back in between; the
// next line that passes reports that count. Time comes from the caller, so a
// test drives it with a manual clock. Not thread-safe: one owner, one thread.
#pragma once

#include <cstdint>

#include "trace/trace.h"

namespace medialog {

class TraceRateLimit {
 public:
  static constexpr uint32_t kDefaultWindowMs = 1000;

  explicit TraceRateLimit(uint32_t windowMs = kDefaultWindowMs) : windowMs_(windowMs) {}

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

}  // namespace medialog

// CM_TRACE through a TraceRateLimit: `nowMs` is evaluated only when the
// filter takes the level, and the line ends with the count held back before
// it. The format must be a string literal.
#define CM_TRACE_LIMITED(limit, nowMs, level, format, ...)                                     \
  do {                                                                                         \
    uint32_t cmTraceHeld_ = 0;                                                                 \
    if (::medialog::traceLevelPasses(level) && (limit).pass((nowMs), &cmTraceHeld_))           \
      ::medialog::traceMessage((level), ::medialog::kModuleVideo, -1,                          \
                               format " (%u like it held back)", ##__VA_ARGS__, cmTraceHeld_); \
  } while (0)
