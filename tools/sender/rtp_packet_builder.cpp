/*
 * Builds RTP packets as fixed header, CSRC list, optional extension and payload. CSRCs and
 * extension stay in force for each later build() until changed, and the sequence number runs on
 * between calls.
 */
#include "sender/rtp_packet_builder.h"

#include <algorithm>
#include <utility>

#include "platform/byte_io.h"

namespace sender {

// The payload type has seven bits; the mask keeps an eighth out of the marker's place.
RtpPacketBuilder::RtpPacketBuilder(uint8_t payloadType, uint32_t ssrc, uint16_t firstSequence)
    : payloadType_(payloadType & 0x7F), ssrc_(ssrc), sequence_(firstSequence) {}

void RtpPacketBuilder::setCsrcs(std::vector<uint32_t> csrcs) {
  // The count field has four bits, so a 16th entry would spill into the extension bit.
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
  // With two CSRCs and three extension words this gives 12 + 8 + 4 + 12 = 36 bytes.
  size_t header =
      kRtpHeaderSize + 4 * csrcs_.size() + (hasExtension_ ? 4 + 4 * extensionWords_.size() : 0);
  std::vector<uint8_t> out(header + length);
  platform::ByteWriter w(out.data(), out.size());
  w.writeU8(
      static_cast<uint8_t>(0x80 | (hasExtension_ ? cm::kRtpExtensionBit : 0) | csrcs_.size()));
  w.writeU8(static_cast<uint8_t>((marker ? 0x80 : 0) | payloadType_));
  w.writeBe16(sequence_);
  w.writeBe32(timestamp);
  w.writeBe32(ssrc_);
  for (uint32_t c : csrcs_) w.writeBe32(c);
  if (hasExtension_) {
    w.writeBe16(extensionProfile_);
    w.writeBe16(static_cast<uint16_t>(extensionWords_.size()));
    for (uint32_t word : extensionWords_) w.writeBe32(word);
  }
  w.writeBytes(payload, length);
  // Wraps from 65535 to 0, as RTP expects.
  ++sequence_;
  return out;
}

}  // namespace sender
