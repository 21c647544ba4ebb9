/*
 * Draws a picture number as a row of black and white cells and turns sampled cell brightness back
 * into that number. Both directions share one check function, so a change to it alters what is
 * drawn and what is accepted alike.
 */
#include "frame_marker.h"

#include <algorithm>

namespace bench {
namespace {

// For n = 0 the check is 5, and for n = 4095 it is 10, so bands of all zeros or all ones fail.
uint32_t check(uint32_t n) { return (n ^ (n >> 4) ^ (n >> 8) ^ 5u) & 15u; }

uint32_t codeOf(uint32_t number) {
  const uint32_t n = number % kMarkerNumbers;
  return (n << 4) | check(n);
}

}  // namespace

void drawFrameMarker(uint32_t number, sender::YuvFrame* picture) {
  const uint32_t code = codeOf(number);
  const int w = picture->width;
  // Even and at least 2, so that band / 2 chroma rows cover it exactly: height 1080 gives 67,
  // rounded to 66, with 33 chroma rows.
  const int band = std::max(2, picture->height / 16) & ~1;
  for (int i = 0; i < kMarkerCells; ++i) {
    const bool one = ((code >> (kMarkerCells - 1 - i)) & 1u) != 0;
    const int x0 = w * i / kMarkerCells;
    const int x1 = w * (i + 1) / kMarkerCells;
    for (int y = 0; y < band; ++y) {
      std::fill(picture->y.begin() + static_cast<size_t>(y) * w + x0,
                picture->y.begin() + static_cast<size_t>(y) * w + x1, one ? 235 : 16);
    }
    const int cw = w / 2;
    for (int y = 0; y < band / 2; ++y) {
      for (auto* plane : {&picture->u, &picture->v}) {
        std::fill(plane->begin() + static_cast<size_t>(y) * cw + x0 / 2,
                  plane->begin() + static_cast<size_t>(y) * cw + x1 / 2, 128);
      }
    }
  }
}

int readFrameMarker(const int (&brightness)[kMarkerCells]) {
  uint32_t code = 0;
  for (int i = 0; i < kMarkerCells; ++i) code = (code << 1) | (brightness[i] >= 128 ? 1u : 0u);
  const uint32_t n = code >> 4;
  return (code & 15u) == check(n) ? static_cast<int>(n) : -1;
}

}  // namespace bench
