// The AAC stream of a channel (payload type 37, or media type 1 over TCP):
// strips the RTP header and the AU header section (media/aac_payload.h) and
// hands each access unit with its RTP timestamp to its sink, the jitter
// buffer. No state across packets; IO thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "media/aac_payload.h"
#include "media/base_stream.h"

namespace cm {

class AacRtpStream : public BaseStream {
 public:
  AacRtpStream(IStreamOwner* owner, IFilter* sink) : BaseStream(owner, sink) {}

  // The sink's result for the last unit, or 0 without a sink or for a packet
  // that is dropped.
  int dispatchDecData(uint8_t* packet, int length) override;
  // Traces the set-up; the medium is not read. Returns 0.
  int setup(const MediumSetup& medium) override;

 private:
  std::vector<AacAccessUnit> units_;  // of the current packet, reused
  std::string why_;
};

}  // namespace cm
