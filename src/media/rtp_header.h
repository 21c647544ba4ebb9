// The RTP fixed header (RFC 3550, section 5.1) as the receive paths use it.
// UDP and TCP transports validate a packet with rtpHeaderLength() and then
// convert sequence number, timestamp and SSRC to host order in place, so the
// streams read those three fields in host order from either path.
//
//   0                   1                   2                   3
//   0 1 2 3 4 5 6 7 8 9 0 1 2 3 4 5 6 7 8 9 0 1 2 3 4 5 6 7 8 9 0 1
//  +-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+
//  |V=2|P|X|  CC   |M|     PT      |       sequence number         |
//  |                           timestamp                           |
//  |                             SSRC                              |
//  |   (extension: profile, length in 32-bit words, data ...)      |
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "platform/byte_io.h"

namespace cm {

constexpr size_t kRtpFixedHeaderSize = 12;
constexpr uint8_t kRtpExtensionBit = 0x10;
constexpr uint8_t kRtpCsrcCountMask = 0x0F;

// Header length of a packet still in network order: 12 + 4 x the CSRC count,
// plus 4 + 4 x the extension length when the extension bit is set (the
// extension header follows the CSRC list). Returns -1 when the packet is not
// longer than its header (no payload byte) or too short to hold the CSRC list
// and the extension header.
inline int rtpHeaderLength(const uint8_t* p, size_t length) {
  if (p == nullptr || length <= kRtpFixedHeaderSize) return -1;
  size_t header = kRtpFixedHeaderSize + 4 * static_cast<size_t>(p[0] & kRtpCsrcCountMask);
  if (p[0] & kRtpExtensionBit) {
    if (length <= header + 4) return -1;
    const size_t words = platform::loadBe16(p + header + 2);
    header += 4 + 4 * words;
  }
  return length > header ? static_cast<int>(header) : -1;
}

inline uint8_t rtpPayloadType(const uint8_t* p) { return p[1] & 0x7F; }
inline bool rtpMarker(const uint8_t* p) { return (p[1] & 0x80) != 0; }

// Converts sequence number, timestamp and SSRC to host order in place. The
// packet must hold at least 12 bytes.
inline void rtpHeaderToHostOrder(uint8_t* p) {
  const uint16_t seq = platform::loadBe16(p + 2);
  const uint32_t ts = platform::loadBe32(p + 4);
  const uint32_t ssrc = platform::loadBe32(p + 8);
  std::memcpy(p + 2, &seq, 2);
  std::memcpy(p + 4, &ts, 4);
  std::memcpy(p + 8, &ssrc, 4);
}

// Field readers for a packet already converted to host order.
inline uint16_t rtpHostSequence(const uint8_t* p) {
  uint16_t v;
  std::memcpy(&v, p + 2, 2);
  return v;
}
inline uint32_t rtpHostTimestamp(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p + 4, 4);
  return v;
}
inline uint32_t rtpHostSsrc(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p + 8, 4);
  return v;
}

// 16-bit serial order: a is newer than b.
inline bool rtpSeqNewer(uint16_t a, uint16_t b) {
  return a != b && static_cast<uint16_t>(a - b) < 32768;
}

}  // namespace cm
