// A stream that records every packet handed to it (copied, as a real stream
// must copy what it keeps).
#pragma once

#include <cstdint>
#include <vector>

#include "media/base_stream.h"
#include "media/rtp_header.h"

namespace media_test {

class RecordingStream : public cm::BaseStream {
 public:
  RecordingStream() : cm::BaseStream(nullptr, nullptr) {}

  int dispatchDecData(uint8_t* packet, int length) override {
    packets.emplace_back(packet, packet + length);
    if (length >= 12) sequences.push_back(cm::rtpHostSequence(packet));
    return 0;
  }

  std::vector<std::vector<uint8_t>> packets;
  std::vector<uint16_t> sequences;
};

// A minimal RTP packet in network order: 12-byte header and `payload` bytes.
inline std::vector<uint8_t> rtpPacket(uint16_t seq, uint8_t payloadType = 96, size_t payload = 4,
                                      uint32_t timestamp = 0x11223344, uint32_t ssrc = 0x55667788) {
  std::vector<uint8_t> p = {
      0x80,         // V=2, no padding/extension, CC=0
      payloadType,  // M=0, PT
      uint8_t(seq >> 8),
      uint8_t(seq),  // sequence number
      uint8_t(timestamp >> 24),
      uint8_t(timestamp >> 16),  // timestamp
      uint8_t(timestamp >> 8),
      uint8_t(timestamp),
      uint8_t(ssrc >> 24),
      uint8_t(ssrc >> 16),
      uint8_t(ssrc >> 8),
      uint8_t(ssrc),  // SSRC
  };
  for (size_t i = 0; i < payload; ++i) p.push_back(uint8_t(0xA0 + i));
  return p;
}

}  // namespace media_test
