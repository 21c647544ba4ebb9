// RtpPacketBuilder: writes RTP packets (RFC 3550, section 5.1) in network
// byte order, numbering them with a running 16-bit sequence number.
//
//   0                   1                   2                   3
//   0 1 2 3 4 5 6 7 8 9 0 1 2 3 4 5 6 7 8 9 0 1 2 3 4 5 6 7 8 9 0 1
//  +-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+
//  |V=2|P|X|  CC   |M|     PT      |       sequence number         |
//  |                           timestamp                           |
//  |                             SSRC                              |
//  |                 CSRC list (CC x 32 bits, optional)            |
//  |  extension profile (16)       |  extension length in words    |
//  |                 extension data (length x 32 bits)             |
//  |                            payload ...                        |
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "media/rtp_header.h"

namespace sender {

constexpr size_t kRtpHeaderSize = cm::kRtpFixedHeaderSize;

class RtpPacketBuilder {
 public:
  RtpPacketBuilder(uint8_t payloadType, uint32_t ssrc, uint16_t firstSequence = 0);

  // Optional parts, used by tests to exercise a receiver's header parsing.
  // At most 15 CSRCs are kept.
  void setCsrcs(std::vector<uint32_t> csrcs);
  // Extension data in 32-bit words (network order written as given, big-endian).
  void setExtension(uint16_t profile, std::vector<uint32_t> words);
  void clearExtension();

  // Builds one packet around `payload` and advances the sequence number.
  std::vector<uint8_t> build(const uint8_t* payload, size_t length, uint32_t timestamp,
                             bool marker);

  uint16_t nextSequence() const { return sequence_; }
  uint8_t payloadType() const { return payloadType_; }
  uint32_t ssrc() const { return ssrc_; }

 private:
  uint8_t payloadType_;
  uint32_t ssrc_;
  uint16_t sequence_;
  std::vector<uint32_t> csrcs_;
  bool hasExtension_ = false;
  uint16_t extensionProfile_ = 0;
  std::vector<uint32_t> extensionWords_;
};

}  // namespace sender
