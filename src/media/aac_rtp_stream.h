// The AAC stream of a channel (payload type 37, or media type 1 over TCP):
// strips the RTP header and the 4-byte AU header section (RFC 3640, one
// access unit per packet) and hands the access unit with the packet's RTP
// timestamp to its sink, the jitter buffer. No state; IO thread only.
//
//   | RTP fixed header (12) | CSRC x CC | [extension 4 + 4 x len] |
//   | AU-headers-length (2) | AU header (2) | AAC access unit ... |
#pragma once

#include <cstddef>
#include <cstdint>

#include "media/base_stream.h"

namespace cm {

// Where the access unit of an AAC RTP packet begins, or -1 when the packet is
// too short for its header and AU header section. A result equal to `length`
// is an empty unit.
int aacAccessUnitOffset(const uint8_t* packet, size_t length);

class PcClientAACRtpStream : public BaseStream {
 public:
  PcClientAACRtpStream(IStreamOwner* owner, IFilter* sink) : BaseStream(owner, sink) {}

  // The sink's result, or 0 without a sink or for a packet that is dropped.
  int dispatchDecData(uint8_t* packet, int length) override;
  int dispatchSetup(const MediaDesp& local, const MediaDesp& remote) override;
  // The same without descriptions (they are not read).
  int setup();
  int open(const MediaDesp&) override { return 0; }
  int close() override { return 0; }
};

}  // namespace cm
