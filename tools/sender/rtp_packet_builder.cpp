#include "sender/rtp_packet_builder.h"

#include <algorithm>
#include <utility>

namespace sender {

RtpPacketBuilder::RtpPacketBuilder(uint8_t payloadType, uint32_t ssrc, uint16_t firstSequence)
    : payloadType_(payloadType & 0x7F), ssrc_(ssrc), sequence_(firstSequence) {}

void RtpPacketBuilder::setCsrcs(std::vector<uint32_t> csrcs) {
  if (csrcs.size() > 15) csrcs.resize(15);
  csrcs_ = std::move(csrcs);
}

void RtpPacketBuilder::setExtension(uint16_t profile, std::vector<uint32_t> words) {
  if (words.size() > 0xFFFF) words.resize(0xFFFF);
  hasExtension_ = true;
  extensionProfile_ = profile;
  extensionWords_ = std::move(words);
}

void RtpPacketBuilder::clearExtension() {
  hasExtension_ = false;
  extensionWords_.clear();
}

std::vector<uint8_t> RtpPacketBuilder::build(const uint8_t* payload, size_t length,
                                             uint32_t timestamp, bool marker) {
  size_t header =
      kRtpHeaderSize + 4 * csrcs_.size() + (hasExtension_ ? 4 + 4 * extensionWords_.size() : 0);
  std::vector<uint8_t> out(header + length);
  uint8_t* p = out.data();
  p[0] = static_cast<uint8_t>(0x80 | (hasExtension_ ? 0x10 : 0) | csrcs_.size());
  p[1] = static_cast<uint8_t>((marker ? 0x80 : 0) | payloadType_);
  putBe16(p + 2, sequence_);
  putBe32(p + 4, timestamp);
  putBe32(p + 8, ssrc_);
  size_t pos = kRtpHeaderSize;
  for (uint32_t c : csrcs_) {
    putBe32(p + pos, c);
    pos += 4;
  }
  if (hasExtension_) {
    putBe16(p + pos, extensionProfile_);
    putBe16(p + pos + 2, static_cast<uint16_t>(extensionWords_.size()));
    pos += 4;
    for (uint32_t w : extensionWords_) {
      putBe32(p + pos, w);
      pos += 4;
    }
  }
  if (length > 0) std::copy(payload, payload + length, p + pos);
  ++sequence_;
  return out;
}

}  // namespace sender
