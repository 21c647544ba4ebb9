/*
 * Skips the fixed RTP header and passes the rest to the parser, ignoring packets with nothing
 * behind the header.
 */
#include "media/cursor_stream.h"

#include "media/rtp_header.h"

namespace cm {

int CursorStream::dispatchDecData(uint8_t* packet, int length) {
  if (packet == nullptr || length <= static_cast<int>(kRtpFixedHeaderSize)) return 0;
  parser_.handleMessage(packet + kRtpFixedHeaderSize,
                        static_cast<size_t>(length) - kRtpFixedHeaderSize);
  return 0;
}

}  // namespace cm
