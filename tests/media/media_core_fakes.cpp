/*
 * Builds one RTP packet front to back: the fixed 12-byte header, then CSRC entries, the optional
 * extension and the payload.
 */
#include "media_core_fakes.h"

#include <cstring>

namespace media_test {

std::vector<uint8_t> rtpPacket(uint16_t seq, uint32_t ts, const std::vector<uint8_t>& payload,
                               const RtpOptions& o) {
  std::vector<uint8_t> p(12, 0);
  p[0] = static_cast<uint8_t>(0x80 | (o.extensionWords >= 0 ? 0x10 : 0) | (o.csrcCount & 0x0F));
  p[1] = static_cast<uint8_t>((o.marker ? 0x80 : 0) | (o.payloadType & 0x7F));
  // These three fields are copied without a byte swap, while the extension length below goes high
  // byte first.
  std::memcpy(&p[2], &seq, 2);
  std::memcpy(&p[4], &ts, 4);
  std::memcpy(&p[8], &o.ssrc, 4);
  for (int i = 0; i < o.csrcCount; ++i) {
    for (int b = 0; b < 4; ++b) p.push_back(static_cast<uint8_t>(0xC0 + i));
  }
  // Zero words still writes the four-byte extension header.
  if (o.extensionWords >= 0) {
    p.push_back(0xBE);  // profile
    p.push_back(0xDE);
    p.push_back(static_cast<uint8_t>(o.extensionWords >> 8));
    p.push_back(static_cast<uint8_t>(o.extensionWords));
    for (int i = 0; i < 4 * o.extensionWords; ++i) p.push_back(0xEE);
  }
  p.insert(p.end(), payload.begin(), payload.end());
  return p;
}

}  // namespace media_test
