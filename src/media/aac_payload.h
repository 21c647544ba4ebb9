// The payload of an AAC RTP packet (RFC 3640, AAC-hbr: 16-bit AU headers of
// a 13-bit AU-size and a 3-bit AU-index / AU-index-delta): where its access
// units lie. Pure: no IO, no state.
//
//   | RTP fixed header (12) | CSRC x CC | [extension 4 + 4 x len] |
//   | AU-headers-length (2) | AU header (2) x n | AU 1 | ... | AU n |
//
// A section of one AU header (AU-headers-length 16 or less) is taken as it
// always was: the whole rest of the packet is the unit, its size field
// unread (it may be a fragment). With several, the sizes must fit the
// payload; AU i is stamped with the packet's timestamp plus its index
// distance times the frame length (512 samples at 48 kHz).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace cm {

// RTP ticks of one access unit of the fixed audio format (AAC-LD, 512).
constexpr uint32_t kAacFrameTicks = 512;

// Where the access unit of an AAC RTP packet with one AU header begins, or
// -1 when the packet is too short for its header and a 4-byte AU header
// section. A result equal to `length` is an empty unit.
int aacAccessUnitOffset(const uint8_t* packet, size_t length);

// One access unit of a packet.
struct AacAccessUnit {
  size_t offset;      // from the start of the packet
  size_t length;      // bytes
  uint32_t tsOffset;  // RTP ticks after the packet's timestamp
};

enum class AacPacketResult {
  kOk,
  kTooShort,         // shorter than its RTP header and AU-headers-length
  kBrokenAuHeaders,  // AU headers or sizes that do not fit the packet
};

// The access units of one packet (`units` is cleared first; of several,
// empty ones are left out). On kBrokenAuHeaders `why` (when given) says what did not fit.
// Nothing is read past `length`.
AacPacketResult aacAccessUnits(const uint8_t* packet, size_t length,
                               std::vector<AacAccessUnit>* units, std::string* why = nullptr);

}  // namespace cm
