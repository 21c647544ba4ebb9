// What one H.264 RTP payload carries (RFC 6184, section 5): a stateless
// parser that only looks at the bytes it is given and never copies them.
//
//   single NAL unit (types 1-23, and 0, 30, 31 as the receiver takes them):
//     | NAL header | NAL unit payload ... |
//   STAP-A (type 24):
//     | STAP-A header | size (16) | NAL unit | size (16) | NAL unit | ...
//   FU-A (type 28):
//     | FU indicator (F, NRI, 28) | FU header (S, E, R, type) | fragment ... |
//
// STAP-B, MTAP16, MTAP24 and FU-B are not taken: they carry nothing the
// receiver assembles.
#pragma once

#include <cstdint>
#include <optional>

#include "media/h264_nal.h"
#include "platform/byte_io.h"

namespace cm {

enum class H264PayloadKind : uint8_t {
  kSingleUnit,  // the payload is one NAL unit, header included
  kAggregate,   // STAP-A: size-prefixed NAL units
  kFragment,    // FU-A: a piece of one NAL unit
};

struct H264Payload {
  H264PayloadKind kind = H264PayloadKind::kSingleUnit;
  // kSingleUnit: the NAL unit. kAggregate: the size-prefixed units behind
  // the STAP-A header, read with nextAggregatedUnit(). kFragment: the bytes
  // behind the FU header (may be empty).
  platform::ByteView body;
  // kFragment only: the S and E bits of the FU header, and the header of
  // the fragmented NAL unit (F and NRI from the FU indicator, the type from
  // the FU header), which the start fragment does not carry itself.
  bool fragmentStart = false;
  bool fragmentEnd = false;
  uint8_t nalHeader = 0;
};

// What the payload carries; nullopt when it carries no NAL unit data: one
// byte or less, or a packetization the receiver does not take. Inline: it
// runs once a packet on the receive path.
inline std::optional<H264Payload> parseH264Payload(platform::ByteView payload) {
  // The first byte is the NAL (or STAP-A, or FU indicator) header; a payload
  // without a byte behind it carries nothing to assemble.
  platform::ByteReader in(payload);
  uint8_t indicator = 0;
  if (!in.readU8(&indicator) || in.remaining() == 0) return std::nullopt;
  H264Payload out;
  switch (h264::nalType(indicator)) {
    case h264::kNalTypeStapA:
      out.kind = H264PayloadKind::kAggregate;
      out.body = payload.subview(1);
      return out;
    case h264::kNalTypeFuA: {
      uint8_t fuHeader = 0;
      in.readU8(&fuHeader);  // present: remaining() was checked above
      out.kind = H264PayloadKind::kFragment;
      out.body = payload.subview(h264::kFuAHeaderSize);
      out.fragmentStart = (fuHeader & h264::kFuStartBit) != 0;
      out.fragmentEnd = (fuHeader & h264::kFuEndBit) != 0;
      out.nalHeader = static_cast<uint8_t>((indicator & h264::kNalForbiddenAndNriMask) |
                                           (fuHeader & h264::kNalTypeMask));
      return out;
    }
    case h264::kNalTypeStapB:
    case h264::kNalTypeMtap16:
    case h264::kNalTypeMtap24:
    case h264::kNalTypeFuB: return std::nullopt;
    default:
      out.kind = H264PayloadKind::kSingleUnit;
      out.body = payload;
      return out;
  }
}

// The next NAL unit of a STAP-A body (may be empty: a zero size field);
// nullopt when the body is used up or its next size field or unit runs past
// the end, which ends the body.
inline std::optional<platform::ByteView> nextAggregatedUnit(platform::ByteReader* body) {
  uint16_t size = 0;
  platform::ByteView unit;
  if (body->readBe16(&size) && body->readView(size, &unit)) return unit;
  body->skip(body->remaining());  // a cut unit ends the body
  return std::nullopt;
}

}  // namespace cm
