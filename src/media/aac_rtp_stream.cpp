/*
 * Strips the RTP and AU headers from AAC packets and passes the payload to the sink with a
 * timestamp taken from the packet. Packets too short for their headers are dropped with a warning
 * and a result of 0; otherwise the sink's result is returned.
 */
#include "media/aac_rtp_stream.h"

#include "media/rtp_header.h"
#include "platform/byte_io.h"
#include "trace/trace.h"

namespace cm {
namespace {
constexpr size_t kCsrcSize = 4;
constexpr size_t kExtensionHeaderSize = 4;  // profile + length in words
constexpr size_t kAuHeaderSectionSize = 4;  // AU-headers-length + one AU header
}  // namespace

int aacAccessUnitOffset(const uint8_t* packet, size_t length) {
  if (packet == nullptr || length < kRtpFixedHeaderSize) return -1;
  // With 2 CSRC entries and an extension of 1 word: 12 + 8 = 20, then 4 + 4 more makes 28, and the
  // payload starts at 32.
  size_t header = kRtpFixedHeaderSize + kCsrcSize * (packet[0] & kRtpCsrcCountMask);
  if (packet[0] & kRtpExtensionBit) {
    if (length < header + kExtensionHeaderSize) return -1;
    const size_t words = platform::loadBe16(packet + header + 2);
    header += kExtensionHeaderSize + 4 * words;
  }
  // The AU section's content is not read: it is taken to hold exactly one 2-byte AU header. A
  // packet ending right after it is accepted with an empty payload.
  if (length < header + kAuHeaderSectionSize) return -1;
  return static_cast<int>(header + kAuHeaderSectionSize);
}

int PcClientAACRtpStream::dispatchSetup(const MediaDesp&, const MediaDesp&) { return setup(); }

// Nothing to set up; -1 is traced when there is no owner.
int PcClientAACRtpStream::setup() {
  CM_TRACE(medialog::kTraceDebugInfo, "ENTER-------->");
  CM_TRACE(medialog::kTraceDebugInfo, "dispatchSetup cmid:%d",
           owner_ != nullptr ? owner_->sessionId() : -1);
  return 0;
}

int PcClientAACRtpStream::dispatchDecData(uint8_t* packet, int length) {
  if (packet == nullptr || length <= 0) return 0;
  const int offset = aacAccessUnitOffset(packet, static_cast<size_t>(length));
  if (offset < 0) {
    CM_TRACE(medialog::kTraceWarning, "AAC packet too short for its headers, dropped len:%d",
             length);
    return 0;
  }
  if (sink_ == nullptr) return 0;
  return sink_->handleData(kMediaAudio, packet + offset, static_cast<uint32_t>(length - offset),
                           static_cast<int64_t>(rtpHostTimestamp(packet)));
}

}  // namespace cm
