#include "media/aac_payload.h"

#include "media/rtp_header.h"
#include "platform/byte_io.h"

namespace cm {
namespace {
constexpr size_t kCsrcSize = 4;
constexpr size_t kExtensionHeaderSize = 4;  // profile + length in words
constexpr size_t kAuHeadersLengthSize = 2;
constexpr size_t kAuHeaderSize = 2;  // 13-bit AU-size, 3-bit AU-index(-delta)
constexpr size_t kAuHeaderSectionSize = kAuHeadersLengthSize + kAuHeaderSize;
constexpr unsigned kAuHeaderBits = 16;

// Length of the RTP header, or 0 when the packet cannot hold it.
size_t rtpHeaderSize(const uint8_t* packet, size_t length) {
  if (packet == nullptr || length < kRtpFixedHeaderSize) return 0;
  size_t header = kRtpFixedHeaderSize + kCsrcSize * (packet[0] & kRtpCsrcCountMask);
  if (packet[0] & kRtpExtensionBit) {
    if (length < header + kExtensionHeaderSize) return 0;
    const size_t words = platform::loadBe16(packet + header + 2);
    header += kExtensionHeaderSize + 4 * words;
  }
  return length < header ? 0 : header;
}

}  // namespace

int aacAccessUnitOffset(const uint8_t* packet, size_t length) {
  const size_t header = rtpHeaderSize(packet, length);
  if (header == 0 || length < header + kAuHeaderSectionSize) return -1;
  return static_cast<int>(header + kAuHeaderSectionSize);
}

AacPacketResult aacAccessUnits(const uint8_t* packet, size_t length,
                               std::vector<AacAccessUnit>* units, std::string* why) {
  units->clear();
  const size_t header = rtpHeaderSize(packet, length);
  if (header == 0 || length < header + kAuHeadersLengthSize) return AacPacketResult::kTooShort;
  const unsigned bits = platform::loadBe16(packet + header);
  if (bits <= kAuHeaderBits) {
    // One AU header: the rest of the packet is the unit.
    const int offset = aacAccessUnitOffset(packet, length);
    if (offset < 0) return AacPacketResult::kTooShort;
    // Even an empty one, as it always was (the render filter ignores it).
    units->push_back({static_cast<size_t>(offset), length - static_cast<size_t>(offset), 0});
    return AacPacketResult::kOk;
  }
  auto broken = [&](const std::string& text) {
    if (why != nullptr) *why = text;
    return AacPacketResult::kBrokenAuHeaders;
  };
  if (bits % kAuHeaderBits != 0) {
    return broken("AU-headers-length " + std::to_string(bits) + " is not a multiple of 16 bits");
  }
  const size_t count = bits / kAuHeaderBits;
  const size_t first = header + kAuHeadersLengthSize;
  const size_t data = first + count * kAuHeaderSize;
  if (data > length) {
    return broken(std::to_string(count) + " AU headers end past the packet of " +
                  std::to_string(length) + " bytes");
  }
  size_t total = 0;
  for (size_t i = 0; i < count; ++i) total += platform::loadBe16(packet + first + 2 * i) >> 3;
  if (total > length - data) {
    return broken("AU sizes of " + std::to_string(total) + " bytes exceed the " +
                  std::to_string(length - data) + " bytes after the AU headers");
  }
  size_t offset = data;
  uint32_t index = 0;
  for (size_t i = 0; i < count; ++i) {
    const uint16_t h = platform::loadBe16(packet + first + 2 * i);
    const size_t size = h >> 3;
    // The first header carries AU-index, the others AU-index-delta (the
    // distance to the previous index minus one).
    if (i > 0) index += 1u + (h & 0x7u);
    if (size > 0) units->push_back({offset, size, index * kAacFrameTicks});
    offset += size;
  }
  return AacPacketResult::kOk;
}

}  // namespace cm
