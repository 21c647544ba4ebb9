#include "media/h264_depacketizer.h"

#include <cstring>
#include <new>

#include "media/h264_nal.h"
#include "media/rtp_header.h"
#include "platform/byte_io.h"
#include "trace/trace.h"

namespace cm {
namespace {

using namespace h264;

// What nextNalUnit found.
enum UnitKind : int {
  kNoMoreUnits = 0,
  kSingleUnit = 1,
  kAggregatedUnit = 2,
  kFragmentStart = 3,
  kFragmentMiddle = 4,
  kFragmentEnd = 5,
  kFragmentWhole = 6,  // start and end bit in one FU-A: a complete unit
  kUnsupported = 255,
};

struct NalUnit {
  const uint8_t* data = nullptr;  // inside the payload
  size_t length = 0;
  bool hasRebuiltHeader = false;  // FU-A start: a NAL header byte precedes data
  uint8_t rebuiltHeader = 0;
};

// Finds the next NAL unit of a payload of the given packetization type,
// advancing *pos. Never reads outside [payload, payload + length).
int nextNalUnit(const uint8_t* payload, size_t length, size_t* pos, uint8_t type, NalUnit* unit) {
  if (*pos >= length) return kNoMoreUnits;
  switch (type) {
    case kNalTypeStapA: {
      if (length - *pos < kStapASizeField) return kNoMoreUnits;
      const size_t size = platform::loadBe16(payload + *pos);
      size_t start = *pos + kStapASizeField;
      if (size > length - start) return kNoMoreUnits;  // runs past the payload
      unit->data = payload + start;
      unit->length = size;
      *pos = start + size;
      return kAggregatedUnit;
    }
    case kNalTypeFuA: {
      if (length < kFuAHeaderSize) return kNoMoreUnits;
      const uint8_t fuHeader = payload[1];
      *pos = length;
      unit->data = payload + kFuAHeaderSize;
      unit->length = length - kFuAHeaderSize;
      if (fuHeader & kFuStartBit) {
        // The original NAL header: F and NRI from the indicator, the type
        // from the FU header. Written into the frame buffer, so the packet
        // itself stays untouched.
        unit->hasRebuiltHeader = true;
        unit->rebuiltHeader = static_cast<uint8_t>((payload[0] & kNalForbiddenAndNriMask) |
                                                   (fuHeader & kNalTypeMask));
        // Both bits are not allowed in one FU, but a sender that sets them
        // has sent the whole unit.
        return (fuHeader & kFuEndBit) ? kFragmentWhole : kFragmentStart;
      }
      return (fuHeader & kFuEndBit) ? kFragmentEnd : kFragmentMiddle;
    }
    case kNalTypeStapB:
    case kNalTypeMtap16:
    case kNalTypeMtap24:
    case kNalTypeFuB: return kUnsupported;
    default:
      unit->data = payload;
      unit->length = length;
      *pos = length;
      return kSingleUnit;
  }
}

// Grows the frame buffer by `increment` bytes, keeping what was collected.
bool growFrameBuffer(VideoUnframingHandle* h, size_t increment) {
  VideoUnframingState* st = h->state;
  const size_t oldCapacity = st->capacity;
  const size_t newCapacity = oldCapacity + increment;
  uint8_t* grown = nullptr;
  if (increment <= st->maxCapacity && newCapacity <= st->maxCapacity) {
    grown = new (std::nothrow) uint8_t[newCapacity];
  }
  if (grown == nullptr) {
    CM_TRACE(medialog::kTraceError, "pstdata resize failed now length %u ,inc_size:%d",
             static_cast<unsigned>(oldCapacity), static_cast<int>(increment));
    return false;
  }
  std::memcpy(grown, st->buffer, st->writePos);
  delete[] st->buffer;
  st->buffer = grown;
  st->capacity = newCapacity;
  h->frameBuffer = grown;
  h->capacity = newCapacity;
  CM_TRACE(medialog::kTraceDebugInfo, "pstdata resize to %u,inc_size:%d",
           static_cast<unsigned>(newCapacity), static_cast<int>(increment));
  return true;
}

// Makes room for `bytes` more at the write position plus the start-code slot
// reserved behind them.
bool ensureRoom(VideoUnframingHandle* h, size_t bytes) {
  VideoUnframingState* st = h->state;
  const size_t needed = st->writePos + bytes + sizeof(kStartCode);
  if (needed <= st->capacity) return true;
  size_t increment = needed - st->capacity;
  if (increment < kFrameBufferMinGrowth) increment = kFrameBufferMinGrowth;
  return growFrameBuffer(h, increment);
}

void appendBytes(VideoUnframingState* st, const NalUnit& unit) {
  if (unit.hasRebuiltHeader) st->buffer[st->writePos++] = unit.rebuiltHeader;
  if (unit.length > 0) std::memcpy(st->buffer + st->writePos, unit.data, unit.length);
  st->writePos += unit.length;
}

// Closes the NAL unit that ends at the write position: its start code goes
// into the current slot and the next slot is reserved behind it.
void completeUnit(VideoUnframingState* st) {
  std::memcpy(st->buffer + st->startCodeSlot, kStartCode, sizeof(kStartCode));
  ++st->nalCount;
  st->startCodeSlot = st->writePos;
  st->writePos += sizeof(kStartCode);
  st->fragmentLength = 0;
}

// Drops the bytes of a fragmented unit whose end never came.
void discardOpenFragment(VideoUnframingState* st) {
  if (st->fragmentLength > 0) st->damaged = true;
  st->writePos -= st->fragmentLength;
  st->fragmentLength = 0;
}

// Hands out the access unit collected so far: the first writePos - 4 bytes.
int emitUnit(VideoUnframingHandle* h, VideoFrameOutput* output, int result) {
  VideoUnframingState* st = h->state;
  const size_t auLength = st->writePos - sizeof(kStartCode);
  h->outputLength = static_cast<uint32_t>(auLength);
  h->outputTimestamp = st->timestamp;
  if (output != nullptr) {
    output->data = st->buffer;
    output->length = h->outputLength;
    output->timestamp = h->outputTimestamp;
    output->damaged = st->damaged;
  }
  st->writePos = sizeof(kStartCode);
  st->startCodeSlot = 0;
  st->nalCount = 0;
  st->fragmentLength = 0;
  st->damaged = false;
  return result;
}

// deliverDamaged: the packet carries a timestamp other than the one of the
// unit being built, so that unit has ended without its marker packet. True
// when it is handed out now (whole NAL units only; parameter sets alone wait
// for the unit they belong to).
bool flushUnfinishedUnit(VideoUnframingHandle* h, const uint8_t* packet, VideoFrameOutput* output) {
  VideoUnframingState* st = h->state;
  if (!st->deliverDamaged || st->firstPacket || st->writePos == sizeof(kStartCode)) return false;
  if (rtpHostSsrc(packet) != st->ssrc || rtpHostTimestamp(packet) == st->timestamp) return false;
  const uint16_t seq = rtpHostSequence(packet);
  const uint16_t lost = static_cast<uint16_t>(seq - st->expectedSeq - 1);
  if (lost != 0) st->damaged = true;  // its marker packet, at least, was lost
  discardOpenFragment(st);
  const size_t auLength = st->writePos - sizeof(kStartCode);
  if (auLength == 0 || isParameterSetsOnly(st->buffer, auLength)) return false;
  // A single lost packet was the marker packet of the unit handed out, not a
  // part of the one this packet begins.
  if (lost == 1) st->expectedSeq = static_cast<uint16_t>(seq - 1);
  emitUnit(h, output, kFrameFlushed);
  return true;
}

}  // namespace

VideoUnframingHandle* VideoUnframingInit(size_t initialCapacity, size_t maxCapacity) {
  auto* handle = new (std::nothrow) VideoUnframingHandle();
  if (handle == nullptr) {
    CM_TRACE(medialog::kTraceError, "VideoUnframingInit : malloc handle error");
    return nullptr;
  }
  if (initialCapacity < 2 * sizeof(kStartCode)) initialCapacity = 2 * sizeof(kStartCode);
  if (maxCapacity < initialCapacity) maxCapacity = initialCapacity;
  handle->frameBuffer = new (std::nothrow) uint8_t[initialCapacity];
  handle->state = new (std::nothrow) VideoUnframingState();
  if (handle->frameBuffer == nullptr || handle->state == nullptr) {
    CM_TRACE(medialog::kTraceError, "VideoUnframingInit : malloc buf error");
    VideoUnframingFree(handle);
    return nullptr;
  }
  handle->capacity = initialCapacity;
  VideoUnframingState* st = handle->state;
  st->buffer = handle->frameBuffer;
  st->capacity = initialCapacity;
  st->maxCapacity = maxCapacity;
  st->writePos = sizeof(kStartCode);
  return handle;
}

void VideoUnframingFree(VideoUnframingHandle* handle) {
  if (handle == nullptr) return;
  delete[] handle->frameBuffer;
  delete handle->state;
  delete handle;
}

void VideoUnframingReset(VideoUnframingState* st) {
  if (st->writePos > sizeof(kStartCode)) st->damaged = true;
  st->nalCount = 0;
  st->writePos = sizeof(kStartCode);
  st->fragmentLength = 0;
  st->startCodeSlot = 0;
  st->firstPacket = false;
}

int VideoRtp2Frame(VideoUnframingHandle* handle, const uint8_t* packet, size_t length,
                   VideoFrameOutput* output) {
  if (handle == nullptr || handle->state == nullptr || packet == nullptr) return kFrameTooShort;
  VideoUnframingState* st = handle->state;
  const int headerLength = rtpHeaderLength(packet, length);
  if (headerLength < 0) return kFrameTooShort;

  if (st->writePos + length >= st->capacity) {
    size_t increment = length > kFrameBufferMinGrowth ? length : kFrameBufferMinGrowth;
    if (!growFrameBuffer(handle, increment)) {
      VideoUnframingReset(st);
      return kFrameGrowFailed;
    }
  }

  const uint16_t seq = rtpHostSequence(packet);
  const uint32_t packetTs = rtpHostTimestamp(packet);
  const bool marker = rtpMarker(packet);
  if (flushUnfinishedUnit(handle, packet, output)) {
    return kFrameFlushed;  // the packet was not taken: it comes again
  }
  bool gap = false;
  if (st->firstPacket) {
    st->firstPacket = false;
    st->expectedSeq = seq;
    st->ssrc = rtpHostSsrc(packet);
    st->timestamp = packetTs;
  } else {
    if (rtpHostSsrc(packet) == st->ssrc) st->timestamp = packetTs;
    ++st->expectedSeq;
    if (seq != st->expectedSeq) {
      gap = true;
      if (st->deliverDamaged) {
        // Keep the whole NAL units collected; a fragmented one whose middle
        // or end may be among the lost packets goes. The unit being built
        // (or, after a marker, the next one) may have lost units.
        discardOpenFragment(st);
        st->damaged = true;
      } else {
        VideoUnframingReset(st);  // the partial frame is lost
      }
    }
  }
  st->expectedSeq = seq;

  // After a gap inside an access unit (the previous packet had no marker),
  // the packets that carry its timestamp are the rest of that broken unit:
  // collected from here they would form a truncated access unit (slices
  // without the first ones, a key frame without its parameter sets).
  if (gap && !st->deliverDamaged && !st->lastPacketMarker && packetTs == st->lastPacketTimestamp) {
    st->skippingBrokenUnit = true;
    st->brokenUnitTimestamp = packetTs;
  }
  st->lastPacketTimestamp = packetTs;
  st->lastPacketMarker = marker;
  if (st->skippingBrokenUnit) {
    if (packetTs == st->brokenUnitTimestamp) {
      if (marker) st->skippingBrokenUnit = false;
      return kFrameIncomplete;
    }
    st->skippingBrokenUnit = false;  // the next access unit has begun
  }

  const uint8_t* payload = packet + headerLength;
  const size_t payloadLength = length - static_cast<size_t>(headerLength);
  const uint8_t type = payload[0] & kNalTypeMask;
  size_t pos = 1;
  for (;;) {
    NalUnit unit;
    const int kind = nextNalUnit(payload, payloadLength, &pos, type, &unit);
    if (kind == kNoMoreUnits || kind == kUnsupported) break;
    if (unit.length > st->capacity) {
      VideoUnframingReset(st);
      return kFrameUnitTooLong;
    }
    const size_t bytes = unit.length + (unit.hasRebuiltHeader ? 1 : 0);
    if (kind == kFragmentMiddle || kind == kFragmentEnd) {
      if (st->fragmentLength == 0) {
        // A continuation without its start: nothing to attach it to.
        if (st->writePos == sizeof(kStartCode)) VideoUnframingReset(st);
        st->damaged = true;
        break;
      }
    } else if (st->fragmentLength > 0) {
      discardOpenFragment(st);  // a new unit began before the fragment ended
    }
    // An empty aggregated unit has no NAL header: nothing to emit.
    if (bytes == 0 && kind == kAggregatedUnit) continue;
    if (!ensureRoom(handle, bytes)) {
      VideoUnframingReset(st);
      return kFrameGrowFailed;
    }
    appendBytes(st, unit);
    if (kind == kFragmentStart || kind == kFragmentMiddle) {
      st->fragmentLength += bytes;
    } else {
      completeUnit(st);
    }
    if (kind != kAggregatedUnit) break;
  }

  if (!marker) return kFrameIncomplete;
  // A fragment still open at the marker never ended: leave it out.
  if (st->fragmentLength > 0) discardOpenFragment(st);
  const size_t auLength = st->writePos - sizeof(kStartCode);
  if (isParameterSetsOnly(st->buffer, auLength)) {
    // Nothing of this unit arrived whole: whatever follows starts afresh.
    if (auLength == 0) st->damaged = false;
    return kFrameIncomplete;
  }
  return emitUnit(handle, output, kFrameComplete);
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
