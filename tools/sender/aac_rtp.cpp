/*
 * Wraps one AAC access unit for RTP by putting a big-endian header before a copy of its bytes.
 */
#include "sender/aac_rtp.h"

#include <algorithm>

#include "platform/byte_io.h"

namespace sender {

std::vector<uint8_t> aacRtpPayload(const uint8_t* accessUnit, size_t size) {
  if (accessUnit == nullptr || size == 0 || size > kMaxAuSize) return {};
  std::vector<uint8_t> out(kAuHeaderSectionSize + size);
  platform::storeBe16(out.data(), 16);  // AU-headers-length in bits
  // A 300-byte unit gives 2400; the largest, 8191, gives 65528 and still fits 16 bits.
  platform::storeBe16(out.data() + 2, static_cast<uint16_t>(size << 3));  // AU-size, AU-index 0
  std::copy(accessUnit, accessUnit + size, out.begin() + kAuHeaderSectionSize);
  return out;
}

}  // namespace sender
