// The millisecond tick clock (CLOCK_MONOTONIC) and an injectable tick source
// for everything timed, so tests can advance time by hand.
#pragma once

#include <cstdint>

namespace platform {

// Milliseconds since an arbitrary start, wrapping at 2^32; never jumps with
// the wall clock.
uint32_t tickCountMs();

class TickSource {
 public:
  virtual ~TickSource() = default;
  virtual uint32_t nowMs() const = 0;
};

// The process-wide source backed by tickCountMs().
TickSource& systemTickSource();

// A source that tests move forward by hand.
class ManualTickSource : public TickSource {
 public:
  explicit ManualTickSource(uint32_t start = 1000) : now_(start) {}
  uint32_t nowMs() const override { return now_; }
  void advance(uint32_t ms) { now_ += ms; }
  void set(uint32_t ms) { now_ = ms; }

 private:
  uint32_t now_;
};

}  // namespace platform
