// Fakes shared by the stream, filter and jitter buffer tests (the owner and
// its recording listener come from support/stream_fakes.h): a sink that
// records every unit, and an RTP packet builder that writes sequence number, timestamp and SSRC in
// host order, as the transports hand packets to the streams.
#pragma once

#include <cstdint>
#include <vector>

#include "media/base_stream.h"
#include "media/filter.h"
#include "media/media_session_listener.h"
#include "support/stream_fakes.h"

namespace media_test {

struct Unit {
  int type;
  std::vector<uint8_t> bytes;
  int64_t timestamp;
};

class RecordingSink : public cm::IFilter {
 public:
  int setSink(int, int, cm::IFilter*) override { return 0; }
  int handleData(int type, const uint8_t* data, uint32_t length, int64_t ts) override {
    units.push_back({type, std::vector<uint8_t>(data, data + length), ts});
    return 0;
  }
  std::vector<Unit> units;
};

struct RtpOptions {
  bool marker = false;
  uint8_t payloadType = 96;
  uint32_t ssrc = 0x11223344;
  int csrcCount = 0;
  int extensionWords = -1;  // -1: no extension header
};

// A packet with host-order sequence number, timestamp and SSRC.
std::vector<uint8_t> rtpPacket(uint16_t seq, uint32_t ts, const std::vector<uint8_t>& payload,
                               const RtpOptions& o = {});

}  // namespace media_test
