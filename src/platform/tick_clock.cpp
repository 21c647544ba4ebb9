/*
 * Reads the monotonic clock as 32-bit milliseconds and offers the same reading through one shared
 * TickSource object, created on first use.
 */
#include "platform/tick_clock.h"

#include <time.h>

namespace platform {

uint32_t tickCountMs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  // Widened to 64 bits before multiplying, then cut to 32: 5 s and 7,900,000 ns give 5007.
  return static_cast<uint32_t>(static_cast<uint64_t>(ts.tv_sec) * 1000u +
                               static_cast<uint64_t>(ts.tv_nsec) / 1000000u);
}

namespace {
class SystemTickSource : public TickSource {
 public:
  uint32_t nowMs() const override { return tickCountMs(); }
};
}  // namespace

TickSource& systemTickSource() {
  static SystemTickSource source;
  return source;
}

}  // namespace platform
