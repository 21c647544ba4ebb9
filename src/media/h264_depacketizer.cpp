#include "media/h264_depacketizer.h"

#include <cstring>
#include <new>
#include <optional>

#include "media/h264_nal.h"
#include "media/h264_payload.h"
#include "media/rtp_header.h"
#include "platform/trace_hook.h"

namespace cm {

using namespace h264;

H264Depacketizer::H264Depacketizer(size_t initialCapacity, size_t maxCapacity) {
  if (initialCapacity < 2 * sizeof(kStartCode)) initialCapacity = 2 * sizeof(kStartCode);
  if (maxCapacity < initialCapacity) maxCapacity = initialCapacity;
  maxCapacity_ = maxCapacity;
  buffer_.resize(initialCapacity);
}

std::unique_ptr<H264Depacketizer> H264Depacketizer::create(size_t initialCapacity,
                                                           size_t maxCapacity) {
  std::unique_ptr<H264Depacketizer> d;
  try {
    d.reset(new (std::nothrow) H264Depacketizer(initialCapacity, maxCapacity));
  } catch (const std::bad_alloc&) {
    PLATFORM_TRACE(medialog::kTraceError, "VideoUnframingInit : malloc buf error");
    return nullptr;
  }
  if (d == nullptr) {
    PLATFORM_TRACE(medialog::kTraceError, "VideoUnframingInit : malloc handle error");
  }
  return d;
}

void H264Depacketizer::reset() {
  if (writePos_ > sizeof(kStartCode)) damaged_ = true;
  writePos_ = sizeof(kStartCode);
  fragmentLength_ = 0;
  startCodeSlot_ = 0;
  firstPacket_ = false;
}

int H264Depacketizer::addPacket(const uint8_t* packet, size_t length, H264AccessUnit* output) {
  if (packet == nullptr) return kFrameTooShort;
  const int headerLength = rtpHeaderLength(packet, length);
  if (headerLength < 0) return kFrameTooShort;

  if (writePos_ + length >= buffer_.size()) {
    const size_t increment = length > kFrameBufferMinGrowth ? length : kFrameBufferMinGrowth;
    if (!grow(increment)) {
      reset();
      return kFrameGrowFailed;
    }
  }

  const uint16_t seq = rtpHostSequence(packet);
  const uint32_t timestamp = rtpHostTimestamp(packet);
  const uint32_t ssrc = rtpHostSsrc(packet);
  const bool marker = rtpMarker(packet);
  if (flushUnfinishedUnit(seq, timestamp, ssrc, output)) {
    return kFrameFlushed;  // the packet was not taken: it comes again
  }
  if (!admitPacket(seq, timestamp, ssrc, marker)) return kFrameIncomplete;

  const size_t header = static_cast<size_t>(headerLength);
  const int result = collectPayload(platform::ByteView(packet + header, length - header));
  if (result != kFrameIncomplete || !marker) return result;
  return finishUnit(output);
}

inline bool H264Depacketizer::admitPacket(uint16_t seq, uint32_t timestamp, uint32_t ssrc,
                                          bool marker) {
  const bool gap = trackSequence(seq, timestamp, ssrc);
  // After a gap inside an access unit (the previous packet had no marker),
  // the packets that carry its timestamp are the rest of that broken unit:
  // collected from here they would form a truncated access unit (slices
  // without the first ones, a key frame without its parameter sets).
  if (gap && !deliverDamaged() && !lastPacketMarker_ && timestamp == lastPacketTimestamp_) {
    skippingBrokenUnit_ = true;
    brokenUnitTimestamp_ = timestamp;
  }
  lastPacketTimestamp_ = timestamp;
  lastPacketMarker_ = marker;
  if (skippingBrokenUnit_) {
    if (timestamp == brokenUnitTimestamp_) {
      if (marker) skippingBrokenUnit_ = false;
      return false;
    }
    skippingBrokenUnit_ = false;  // the next access unit has begun
  }
  return true;
}

inline bool H264Depacketizer::trackSequence(uint16_t seq, uint32_t timestamp, uint32_t ssrc) {
  bool gap = false;
  if (firstPacket_) {
    firstPacket_ = false;
    expectedSeq_ = seq;
    ssrc_ = ssrc;
    timestamp_ = timestamp;
  } else {
    if (ssrc == ssrc_) timestamp_ = timestamp;
    ++expectedSeq_;
    if (seq != expectedSeq_) {
      gap = true;
      if (deliverDamaged()) {
        // Keep the whole NAL units collected; a fragmented one whose middle
        // or end may be among the lost packets goes. The unit being built
        // (or, after a marker, the next one) may have lost units.
        discardOpenFragment();
        damaged_ = true;
      } else {
        reset();  // the partial frame is lost
      }
    }
  }
  expectedSeq_ = seq;
  return gap;
}

inline int H264Depacketizer::collectPayload(platform::ByteView payload) {
  const std::optional<H264Payload> parsed = parseH264Payload(payload);
  if (!parsed) return kFrameIncomplete;
  switch (parsed->kind) {
    case H264PayloadKind::kSingleUnit: return addUnit(parsed->body, Piece::kSingle, 0);
    case H264PayloadKind::kFragment: {
      Piece piece = Piece::kFragmentMiddle;
      if (parsed->fragmentStart) {
        // Both bits are not allowed in one FU, but a sender that sets them
        // has sent the whole unit.
        piece = parsed->fragmentEnd ? Piece::kFragmentWhole : Piece::kFragmentStart;
      } else if (parsed->fragmentEnd) {
        piece = Piece::kFragmentEnd;
      }
      return addUnit(parsed->body, piece, parsed->nalHeader);
    }
    case H264PayloadKind::kAggregate: {
      platform::ByteReader units(parsed->body);
      while (const std::optional<platform::ByteView> unit = nextAggregatedUnit(&units)) {
        const int result = addUnit(*unit, Piece::kAggregated, 0);
        if (result != kFrameIncomplete) return result;
      }
      return kFrameIncomplete;
    }
  }
  return kFrameIncomplete;
}

inline int H264Depacketizer::addUnit(platform::ByteView unit, Piece piece, uint8_t nalHeader) {
  if (unit.size > buffer_.size()) {
    reset();
    return kFrameUnitTooLong;
  }
  // A fragment start carries no NAL header of its own: the rebuilt one is
  // written into the frame buffer, so the packet itself stays untouched.
  const bool withHeader = piece == Piece::kFragmentStart || piece == Piece::kFragmentWhole;
  const size_t bytes = unit.size + (withHeader ? 1 : 0);
  if (piece == Piece::kFragmentMiddle || piece == Piece::kFragmentEnd) {
    if (fragmentLength_ == 0) {
      // A continuation without its start: nothing to attach it to.
      if (writePos_ == sizeof(kStartCode)) reset();
      damaged_ = true;
      return kFrameIncomplete;
    }
  } else if (fragmentLength_ > 0) {
    discardOpenFragment();  // a new unit began before the fragment ended
  }
  // An empty aggregated unit has no NAL header: nothing to emit.
  if (bytes == 0 && piece == Piece::kAggregated) return kFrameIncomplete;
  if (!ensureRoom(bytes)) {
    reset();
    return kFrameGrowFailed;
  }
  uint8_t* out = buffer_.data();
  if (withHeader) out[writePos_++] = nalHeader;
  if (unit.size > 0) std::memcpy(out + writePos_, unit.data, unit.size);
  writePos_ += unit.size;
  if (piece == Piece::kFragmentStart || piece == Piece::kFragmentMiddle) {
    fragmentLength_ += bytes;
  } else {
    completeUnit();
  }
  return kFrameIncomplete;
}

inline int H264Depacketizer::finishUnit(H264AccessUnit* output) {
  // A fragment still open at the marker never ended: leave it out.
  if (fragmentLength_ > 0) discardOpenFragment();
  const size_t auLength = writePos_ - sizeof(kStartCode);
  if (isParameterSetsOnly(buffer_.data(), auLength)) {
    // Nothing of this unit arrived whole: whatever follows starts afresh.
    if (auLength == 0) damaged_ = false;
    return kFrameIncomplete;
  }
  return emitUnit(output, kFrameComplete);
}

// The packet carries a timestamp other than the one of the unit being built,
// so that unit has ended without its marker packet. It is handed out now
// unless nothing of it arrived whole (parameter sets alone wait for the unit
// they belong to).
inline bool H264Depacketizer::flushUnfinishedUnit(uint16_t seq, uint32_t timestamp, uint32_t ssrc,
                                                  H264AccessUnit* output) {
  if (!deliverDamaged() || firstPacket_ || writePos_ == sizeof(kStartCode)) return false;
  if (ssrc != ssrc_ || timestamp == timestamp_) return false;
  const uint16_t lost = static_cast<uint16_t>(seq - expectedSeq_ - 1);
  if (lost != 0) damaged_ = true;  // its marker packet, at least, was lost
  discardOpenFragment();
  const size_t auLength = writePos_ - sizeof(kStartCode);
  if (auLength == 0 || isParameterSetsOnly(buffer_.data(), auLength)) return false;
  // A single lost packet was the marker packet of the unit handed out, not a
  // part of the one this packet begins.
  if (lost == 1) expectedSeq_ = static_cast<uint16_t>(seq - 1);
  emitUnit(output, kFrameFlushed);
  return true;
}

// Grows the frame buffer by `increment` bytes, keeping what was collected.
bool H264Depacketizer::grow(size_t increment) {
  const size_t oldCapacity = buffer_.size();
  const size_t newCapacity = oldCapacity + increment;
  bool grown = false;
  if (increment <= maxCapacity_ && newCapacity <= maxCapacity_) {
    try {
      decltype(buffer_) bigger;
      bigger.resize(newCapacity);  // exactly this much, no bytes written
      std::memcpy(bigger.data(), buffer_.data(), writePos_);
      buffer_.swap(bigger);
      grown = true;
    } catch (const std::bad_alloc&) {
    }
  }
  if (!grown) {
    PLATFORM_TRACE(medialog::kTraceError, "pstdata resize failed now length %u ,inc_size:%d",
                   static_cast<unsigned>(oldCapacity), static_cast<int>(increment));
    return false;
  }
  PLATFORM_TRACE(medialog::kTraceDebugInfo, "pstdata resize to %u,inc_size:%d",
                 static_cast<unsigned>(newCapacity), static_cast<int>(increment));
  return true;
}

// Makes room for `bytes` more at the write position plus the start-code slot
// reserved behind them.
bool H264Depacketizer::ensureRoom(size_t bytes) {
  const size_t needed = writePos_ + bytes + sizeof(kStartCode);
  if (needed <= buffer_.size()) return true;
  size_t increment = needed - buffer_.size();
  if (increment < kFrameBufferMinGrowth) increment = kFrameBufferMinGrowth;
  return grow(increment);
}

// Closes the NAL unit that ends at the write position: its start code goes
// into the current slot and the next slot is reserved behind it.
void H264Depacketizer::completeUnit() {
  std::memcpy(buffer_.data() + startCodeSlot_, kStartCode, sizeof(kStartCode));
  startCodeSlot_ = writePos_;
  writePos_ += sizeof(kStartCode);
  fragmentLength_ = 0;
}

// Drops the bytes of a fragmented unit whose end never came.
void H264Depacketizer::discardOpenFragment() {
  if (fragmentLength_ > 0) damaged_ = true;
  writePos_ -= fragmentLength_;
  fragmentLength_ = 0;
}

// Hands out the access unit collected so far: the first writePos - 4 bytes.
int H264Depacketizer::emitUnit(H264AccessUnit* output, int result) {
  if (output != nullptr) {
    output->data = buffer_.data();
    output->length = static_cast<uint32_t>(writePos_ - sizeof(kStartCode));
    output->timestamp = timestamp_;
    output->damaged = damaged_;
  }
  writePos_ = sizeof(kStartCode);
  startCodeSlot_ = 0;
  fragmentLength_ = 0;
  damaged_ = false;
  return result;
}

bool isParameterSetsOnly(const uint8_t* data, size_t length) {
  if (data == nullptr) return true;
  for (size_t i = 0; i + 3 < length; ++i) {
    // 00 00 01 xx; the 4-byte form 00 00 00 01 xx is found one byte later.
    if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1) {
      const uint8_t t = data[i + 3] & kNalTypeMask;
      if (t != kNalTypeSps && t != kNalTypePps) return false;
    }
  }
  return true;
}

int firstNalType(const uint8_t* data, size_t length) {
  if (data == nullptr) return -1;
  if (length >= 4 && data[0] == 0 && data[1] == 0 && data[2] == 1) return data[3] & kNalTypeMask;
  if (length >= 5 && data[0] == 0 && data[1] == 0 && data[2] == 0 && data[3] == 1)
    return data[4] & kNalTypeMask;
  return -1;
}

int leadingNalType(const uint8_t* data, size_t length) {
  int type = firstNalType(data, length);
  size_t pos = 0;
  while (type == kNalTypeAud || type == kNalTypeSei) {
    // The next start code behind the current one.
    size_t i = pos + 3;
    while (i + 3 < length && !(data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1)) ++i;
    if (i + 3 >= length) return type;
    const size_t next = (i > 0 && data[i - 1] == 0) ? i - 1 : i;
    pos = next;
    type = firstNalType(data + next, length - next);
  }
  return type;
}

}  // namespace cm
