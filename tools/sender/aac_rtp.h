// AAC RTP payload (RFC 3640, AAC-hbr style): one access unit per packet,
// behind a 4-byte AU header section.
//
//   +-------------------------------+---------------------------+------+
//   | AU-headers-length = 16 (bits) | AU-size (13) | index (3)  |  AU  |
//   |        2 bytes, 00 10         |    2 bytes, big-endian    |      |
//   +-------------------------------+---------------------------+------+
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace sender {

constexpr uint8_t kAacPayloadType = 37;
constexpr uint32_t kAudioClockRate = 48000;
constexpr size_t kAuHeaderSectionSize = 4;
constexpr size_t kMaxAuSize = 8191;  // what a 13-bit AU-size can say

// The RTP payload for one access unit, or an empty vector when the unit is
// empty or longer than kMaxAuSize.
std::vector<uint8_t> aacRtpPayload(const uint8_t* accessUnit, size_t size);

}  // namespace sender
