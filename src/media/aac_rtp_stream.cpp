#include "media/aac_rtp_stream.h"

#include "media/rtp_header.h"
#include "trace/trace.h"

namespace cm {

int AacRtpStream::setup(const MediumSetup&) {
  CM_TRACE(medialog::kTraceDebugInfo, "ENTER-------->");
  CM_TRACE(medialog::kTraceDebugInfo, "dispatchSetup cmid:%d",
           owner_ != nullptr ? owner_->sessionId() : -1);
  return 0;
}

int AacRtpStream::dispatchDecData(uint8_t* packet, int length) {
  if (packet == nullptr || length <= 0) return 0;
  switch (aacAccessUnits(packet, static_cast<size_t>(length), &units_, &why_)) {
    case AacPacketResult::kOk: break;
    case AacPacketResult::kTooShort:
      CM_TRACE(medialog::kTraceWarning, "AAC packet too short for its headers, dropped len:%d",
               length);
      return 0;
    case AacPacketResult::kBrokenAuHeaders:
      CM_TRACE(medialog::kTraceWarning, "AAC packet with a broken AU header section, dropped: %s",
               why_.c_str());
      return 0;
  }
  if (sink_ == nullptr) return 0;
  const uint32_t ts = rtpHostTimestamp(packet);
  int result = 0;
  for (const AacAccessUnit& u : units_) {
    result = sink_->handleData(kMediaAudio, packet + u.offset, static_cast<uint32_t>(u.length),
                               static_cast<int64_t>(static_cast<uint32_t>(ts + u.tsOffset)));
  }
  return result;
}

}  // namespace cm
