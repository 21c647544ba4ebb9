// The picture number drawn into every picture of a bench capture, so that a
// probe can read from the screen which picture a player shows:
//
//   +------+------+-- ... --+------+------+------+------+------+
//   | b11  | b10  |         |  b0  |  c3  |  c2  |  c1  |  c0  |  top 1/16 of
//   +------+------+-- ... --+------+------+------+------+------+  the picture
//   |              the test pattern with its grain              |
//
// Sixteen cells side by side, each 1/16 of the picture's width and the band
// 1/16 of its height: white (Y 235) for a 1, black (Y 16) for a 0, neutral
// chroma. b11..b0 are the picture's number within the capture's loop, most
// significant first; c3..c0 a check, (n ^ n >> 4 ^ n >> 8 ^ 5) & 15, so that
// neither an all-black nor an all-white band reads as a number. Flat cells
// this large survive the encoder at any of the bench's bit rates and any
// scaling a player applies.
#pragma once

#include <cstdint>

#include "sender/video_frame.h"

namespace bench {

constexpr int kMarkerCells = 16;
constexpr int kMarkerBits = 12;
constexpr uint32_t kMarkerNumbers = 1u << kMarkerBits;

// Draws `number` (modulo 4096) over the top band of the picture.
void drawFrameMarker(uint32_t number, sender::YuvFrame* picture);

// The number from the brightness (0-255) at the centre of each cell, left
// to right; -1 when the check does not match.
int readFrameMarker(const int (&brightness)[kMarkerCells]);

// Where the probe samples: the band's middle row and the centre of cell
// `i`, as fractions of the picture's height and width.
constexpr double kMarkerRow = 0.5 / 16;
constexpr double markerColumn(int i) { return (i + 0.5) / kMarkerCells; }

}  // namespace bench
