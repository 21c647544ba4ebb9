// H.264 NAL unit types and the RTP payload structures built on them
// (RFC 6184), shared by the receiver's depacketiser and stream and by the
// sender's packetiser. Header-only and pure.
//
// NAL unit header, the first byte of every unit:
//   +---------------+
//   |0|1|2|3|4|5|6|7|
//   +-+-+-+-+-+-+-+-+
//   |F|NRI|  Type   |
//   +---------------+
//
// FU-A (type 28): FU indicator (F, NRI, 28), FU header (S, E, R, original
// type), then a fragment of the unit without its header byte.
// STAP-A (type 24): the STAP-A header, then per unit a 16-bit big-endian
// size and the unit.
#pragma once

#include <cstddef>
#include <cstdint>

namespace h264 {

constexpr uint8_t kNalTypeMask = 0x1F;
constexpr uint8_t kNalNriMask = 0x60;
constexpr uint8_t kNalForbiddenAndNriMask = 0xE0;

constexpr uint8_t kNalTypeIdr = 5;
constexpr uint8_t kNalTypeSei = 6;
constexpr uint8_t kNalTypeSps = 7;
constexpr uint8_t kNalTypePps = 8;
constexpr uint8_t kNalTypeAud = 9;
constexpr uint8_t kNalTypeStapA = 24;
constexpr uint8_t kNalTypeStapB = 25;
constexpr uint8_t kNalTypeMtap16 = 26;
constexpr uint8_t kNalTypeMtap24 = 27;
constexpr uint8_t kNalTypeFuA = 28;
constexpr uint8_t kNalTypeFuB = 29;

constexpr size_t kStapASizeField = 2;  // 16-bit unit size before every unit
constexpr size_t kFuAHeaderSize = 2;   // FU indicator + FU header
constexpr uint8_t kFuStartBit = 0x80;
constexpr uint8_t kFuEndBit = 0x40;

// The 4-byte Annex B start code.
constexpr uint8_t kStartCode[4] = {0x00, 0x00, 0x00, 0x01};

inline uint8_t nalType(uint8_t header) { return header & kNalTypeMask; }

}  // namespace h264
