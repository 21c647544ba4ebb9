/*
 * Puts a media type and a length, both big-endian, before an RTP packet so that packets can be
 * separated again in a TCP stream.
 */
#include "sender/tcp_media_frame.h"

#include <algorithm>

#include "platform/byte_io.h"

namespace sender {

std::vector<uint8_t> tcpMediaFrame(uint32_t mediaType, const uint8_t* rtp, size_t size) {
  // A zero-length packet is allowed and yields only the 8-byte header.
  if (size > kMaxTcpFramePayload || (size > 0 && rtp == nullptr)) return {};
  std::vector<uint8_t> out(kTcpFrameHeaderSize + size);
  platform::storeBe32(out.data(), mediaType);
  platform::storeBe32(out.data() + 4, static_cast<uint32_t>(size));
  if (size > 0) std::copy(rtp, rtp + size, out.begin() + kTcpFrameHeaderSize);
  return out;
}

}  // namespace sender
