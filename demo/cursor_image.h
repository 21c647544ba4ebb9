// The sender's pointer image: the bytes of an image file as a Pellor sender
// sends them (PNG, BMP, ICO or CUR), read with FFmpeg's image decoders into
// RGBA pixels; and the arrow drawn when an image cannot be read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace demo {

struct RgbaImage {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> pixels;  // width * height * 4 bytes, R G B A
  int hotX = 0;                 // the pixel that points (CUR gives it)
  int hotY = 0;
};

// False when the bytes are none of the four formats or do not decode.
// Largest images taken: 512 x 512.
bool decodeCursorImage(const uint8_t* data, size_t length, RgbaImage* out);

// A white arrow with a black edge, pointing at its top-left pixel.
RgbaImage builtInArrow();

}  // namespace demo
