// H.264 RTP payloads (RFC 6184) as a Pravik receiver depacketises them.
//
// An Annex-B access unit is cut at its start codes into NAL units, and each
// NAL unit is carried as:
//   - a single NAL unit packet when it fits in maxPayload bytes (1400);
//   - FU-A fragments (type 28) when it does not:
//       +---------------+---------------+------------------------+
//       | FU indicator  |   FU header   |  fragment of the NAL   |
//       | F|NRI|  28    | S|E|R| type   |  (NAL header dropped)  |
//       +---------------+---------------+------------------------+
//     every fragment but the last carries exactly maxPayload - 2 bytes;
//   - an SPS directly followed by a PPS go together in one STAP-A (type 24):
//       +------------+-----------+-----+-----------+-----+
//       | F|NRI| 24  | SPS size  | SPS | PPS size  | PPS |
//       +------------+-----------+-----+-----------+-----+
//     (sizes are 16-bit big-endian; NRI is the larger of the two), so the
//     receiver sees the parameter sets and the picture of a key frame in one
//     access unit.
// The marker is set on the last payload of the access unit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "media/h264_nal.h"

namespace sender {

constexpr size_t kDefaultMaxRtpPayload = 1400;
constexpr uint8_t kH264PayloadType = 96;
constexpr uint32_t kVideoClockRate = 90000;

using h264::kFuAHeaderSize;
using h264::kNalTypeFuA;
using h264::kNalTypeIdr;
using h264::kNalTypePps;
using h264::kNalTypeSps;
using h264::kNalTypeStapA;

struct NalUnit {
  const uint8_t* data;  // NAL header byte first, no start code
  size_t size;
  uint8_t type() const { return h264::nalType(data[0]); }
};

// The NAL units of an Annex-B byte stream (3- or 4-byte start codes), in
// order. Trailing zero bytes before a start code are not part of a NAL unit;
// empty units are skipped. Bytes before the first start code are ignored.
std::vector<NalUnit> splitAnnexB(const uint8_t* data, size_t size);

// Rewrites an Annex-B stream with a 4-byte start code before every NAL unit,
// the form in which a Pravik receiver rebuilds access units.
std::vector<uint8_t> normalizeAnnexB(const uint8_t* data, size_t size);

// True when the access unit holds an IDR slice.
bool containsIdr(const uint8_t* data, size_t size);

struct RtpPayload {
  std::vector<uint8_t> bytes;
  bool marker = false;
};

class H264Packetizer {
 public:
  // maxPayload must be at least 3 (a FU-A needs room for one NAL byte).
  explicit H264Packetizer(size_t maxPayload = kDefaultMaxRtpPayload);

  // The RTP payloads of one access unit; empty when it holds no NAL unit.
  std::vector<RtpPayload> packetize(const uint8_t* accessUnit, size_t size) const;

  size_t maxPayload() const { return maxPayload_; }

 private:
  void addNal(const NalUnit& nal, std::vector<RtpPayload>* out) const;
  size_t maxPayload_;
};

}  // namespace sender
