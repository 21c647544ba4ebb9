// TestPattern: a moving, screen-like test picture with the frame number drawn
// in large digits, so a viewer (or a test) can see motion and count frames.
#pragma once

#include <cstdint>

#include "sender/video_frame.h"

namespace sender {

class TestPattern {
 public:
  TestPattern(int width, int height);
  // Draws picture number `frameNumber` into `out` (reallocated when needed).
  void render(uint64_t frameNumber, YuvFrame* out) const;

 private:
  int width_;
  int height_;
};

}  // namespace sender
