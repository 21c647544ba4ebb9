/*
 * Paints a numbered test picture straight into planar YUV memory. Every shape goes through one
 * rectangle fill, which writes luma at full resolution and both chroma planes at half. Drawing
 * order matters because later shapes cover earlier ones: bars, then the moving box, then the panel
 * and its digits. The picture depends only on the size and frame number.
 */
#include "sender/test_pattern.h"

#include <algorithm>
#include <string>

namespace sender {
namespace {

// 3x5 bitmaps of the digits, one row per 3 bits (MSB left).
constexpr uint8_t kDigits[10][5] = {
    {7, 5, 5, 5, 7}, {2, 6, 2, 2, 7}, {7, 1, 7, 4, 7}, {7, 1, 7, 1, 7}, {5, 5, 7, 1, 1},
    {7, 4, 7, 1, 7}, {7, 4, 7, 5, 7}, {7, 1, 1, 1, 1}, {7, 5, 7, 5, 7}, {7, 5, 7, 1, 7}};

void fillRect(YuvFrame* f, int x0, int y0, int w, int h, uint8_t yv, uint8_t uv, uint8_t vv) {
  // The right and bottom edges are taken before the origin is clamped, so x0 = -4 with w = 10
  // still ends at 6.
  int x1 = std::min(f->width, x0 + w), y1 = std::min(f->height, y0 + h);
  x0 = std::max(0, x0);
  y0 = std::max(0, y0);
  for (int y = y0; y < y1; ++y) {
    std::fill(f->y.begin() + y * f->width + x0, f->y.begin() + y * f->width + x1, yv);
  }
  int cw = f->width / 2;
  for (int y = y0 / 2; y < y1 / 2; ++y) {
    std::fill(f->u.begin() + y * cw + x0 / 2, f->u.begin() + y * cw + x1 / 2, uv);
    std::fill(f->v.begin() + y * cw + x0 / 2, f->v.begin() + y * cw + x1 / 2, vv);
  }
}

}  // namespace

// Clearing the low bit makes sizes even (641 becomes 640), as the halved chroma planes need.
TestPattern::TestPattern(int width, int height) : width_(width & ~1), height_(height & ~1) {}

void TestPattern::render(uint64_t frameNumber, YuvFrame* out) const {
  if (out->width != width_ || out->height != height_) out->allocate(width_, height_);
  // Background: eight vertical colour bars, like a desktop with windows.
  static const uint8_t kBars[8][3] = {{235, 128, 128}, {210, 16, 146},  {170, 166, 16},
                                      {145, 54, 34},   {106, 202, 222}, {81, 90, 240},
                                      {41, 240, 110},  {16, 128, 128}};
  int barW = std::max(1, width_ / 8);
  for (int i = 0; i < 8; ++i) {
    // The last bar absorbs the division remainder: at width 644 seven bars are 80 wide and the
    // last is 84.
    fillRect(out, i * barW, 0, i == 7 ? width_ - 7 * barW : barW, height_, kBars[i][0], kBars[i][1],
             kBars[i][2]);
  }
  // A box sweeping across the picture.
  int box = std::max(8, height_ / 6);
  int span = std::max(1, width_ - box);
  // Moves 8 pixels per frame, wrapping in 64 bits before narrowing; at 1280x720 the span is 1160,
  // so x returns to 0 at frame 145.
  int x = static_cast<int>((frameNumber * 8) % static_cast<uint64_t>(span));
  fillRect(out, x, height_ / 2 - box / 2, box, box, 235, 128, 128);
  // The frame number, top left, on a dark panel.
  std::string text = std::to_string(frameNumber);
  int cell = std::max(2, height_ / 48);
  // Each digit takes three cells plus a gap, after a one-cell left margin.
  fillRect(out, 0, 0, static_cast<int>(text.size()) * 4 * cell + cell, 7 * cell, 16, 128, 128);
  for (size_t d = 0; d < text.size(); ++d) {
    const uint8_t* bits = kDigits[text[d] - '0'];
    for (int r = 0; r < 5; ++r) {
      for (int c = 0; c < 3; ++c) {
        // Mask 4 is the leftmost column, so row value 6 lights columns 0 and 1.
        if (bits[r] & (4 >> c)) {
          fillRect(out, cell + static_cast<int>(d) * 4 * cell + c * cell, cell + r * cell, cell,
                   cell, 235, 128, 128);
        }
      }
    }
  }
}

}  // namespace sender
