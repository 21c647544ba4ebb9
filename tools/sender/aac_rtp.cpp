#include "sender/aac_rtp.h"

#include <algorithm>

#include "sender/rtp_packet_builder.h"

namespace sender {

std::vector<uint8_t> aacRtpPayload(const uint8_t* accessUnit, size_t size) {
  if (accessUnit == nullptr || size == 0 || size > kMaxAuSize) return {};
  std::vector<uint8_t> out(kAuHeaderSectionSize + size);
  putBe16(out.data(), 16);                                    // AU-headers-length in bits
  putBe16(out.data() + 2, static_cast<uint16_t>(size << 3));  // AU-size, AU-index 0
  std::copy(accessUnit, accessUnit + size, out.begin() + kAuHeaderSectionSize);
  return out;
}

}  // namespace sender
