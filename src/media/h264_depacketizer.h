// Rebuilds H.264 access units in Annex B form from RTP packets (RFC 6184):
// single NAL unit packets, STAP-A aggregation and FU-A fragmentation. A pure
// state machine over bytes: no IO, no threads, no clock.
//
// Frame buffer layout while an access unit is being built:
//
//   +-------+--------+-------+--------+-------+-------+---------
//   | SC 0  | NAL 0  | SC 1  | NAL 1  | ...   | slot  | fragment being built
//   +-------+--------+-------+--------+-------+-------+---------
//   0       4                                 ^       ^
//                                   startCodeSlot     writePos
//
// A start code (00 00 00 01) is written into a slot once the NAL unit behind
// it is complete; the slot of the next unit is reserved right behind it. The
// finished access unit is the first writePos - 4 bytes.
#pragma once

#include <cstddef>
#include <cstdint>

namespace cm {

// Results of VideoRtp2Frame.
enum VideoRtp2FrameResult : int {
  kFrameComplete = 0,     // an access unit is in the frame buffer
  kFrameTooShort = 1,     // not an RTP packet with a payload
  kFrameGrowFailed = 2,   // the frame buffer could not grow (state reset)
  kFrameUnitTooLong = 4,  // a NAL unit longer than the frame buffer (state reset)
  // Only with deliverDamaged: the packet begins a new access unit while the
  // previous one never saw its marker packet. That unit is in the frame
  // buffer; the packet was not taken: pass it again.
  kFrameFlushed = 3,
  kFrameIncomplete = 255,  // no complete access unit yet
};

constexpr size_t kFrameBufferInitialSize = 524288;  // 512 KiB
constexpr size_t kFrameBufferMinGrowth = 131072;    // 128 KiB
// Upper bound of the frame buffer: an access unit larger than this is
// refused rather than letting a sender make the receiver allocate without
// limit.
constexpr size_t kFrameBufferMaxSize = 32u * 1024u * 1024u;

struct VideoUnframingState {
  uint8_t nalCount = 0;     // NAL units of the frame being built
  bool firstPacket = true;  // no packet seen yet
  uint16_t expectedSeq = 0;
  size_t fragmentLength = 0;  // bytes of the FU-A unit being built, 0 = none open
  size_t startCodeSlot = 0;   // offset of the next start code
  uint32_t ssrc = 0;          // captured from the first packet
  uint32_t timestamp = 0;     // RTP timestamp of the frame being built
  uint8_t* buffer = nullptr;  // the handle's frame buffer
  size_t capacity = 0;
  size_t writePos = 4;
  size_t maxCapacity = kFrameBufferMaxSize;
  // The previous packet, to tell whether the packet after a sequence gap
  // still belongs to the access unit the gap broke (same RTP timestamp, no
  // marker in between).
  uint32_t lastPacketTimestamp = 0;
  bool lastPacketMarker = true;
  // Packets of a broken access unit are skipped up to its marker, so that
  // its remaining slices never come out as an access unit of their own.
  bool skippingBrokenUnit = false;
  uint32_t brokenUnitTimestamp = 0;
  // What happens to an access unit a sequence gap broke. false: it is
  // dropped (and so are its packets after the gap). true: it is still handed
  // out, with every NAL unit that arrived whole; a NAL unit that lost a
  // fragment is left out, never passed on broken, and the unit is marked
  // damaged. An access unit whose marker packet was lost is handed out when
  // the first packet of the next one arrives (kFrameFlushed).
  bool deliverDamaged = false;
  bool damaged = false;  // the unit being built lost NAL units
};

struct VideoUnframingHandle {
  uint8_t* frameBuffer = nullptr;  // owned
  size_t capacity = 0;
  uint32_t outputLength = 0;  // of the last completed access unit
  uint32_t outputTimestamp = 0;
  VideoUnframingState* state = nullptr;  // owned
};

// What VideoRtp2Frame hands out: the access unit lies in the handle's frame
// buffer and stays valid until the next call.
struct VideoFrameOutput {
  const uint8_t* data = nullptr;
  uint32_t length = 0;
  uint32_t timestamp = 0;
  bool damaged = false;  // NAL units of the access unit were lost
};

// Allocates a handle with its 512 KiB frame buffer and its state; null when
// an allocation fails (the reason is printed on standard output).
// `maxCapacity` bounds the buffer's growth.
VideoUnframingHandle* VideoUnframingInit(size_t initialCapacity = kFrameBufferInitialSize,
                                         size_t maxCapacity = kFrameBufferMaxSize);
// Frees the handle, its state and its buffer; null is allowed.
void VideoUnframingFree(VideoUnframingHandle* handle);
// Discards the access unit being built (the sequence tracking is kept) and
// marks the next one handed out as damaged.
void VideoUnframingReset(VideoUnframingState* state);

// Takes one RTP packet (sequence number, timestamp and SSRC in host order).
// The packet is only read. See VideoRtp2FrameResult.
int VideoRtp2Frame(VideoUnframingHandle* handle, const uint8_t* packet, size_t length,
                   VideoFrameOutput* output);

// True when every NAL unit found behind a 3- or 4-byte start code is an SPS
// or a PPS, or when there is none.
bool isParameterSetsOnly(const uint8_t* data, size_t length);

// The NAL unit type of the first unit of an Annex B buffer, or -1.
int firstNalType(const uint8_t* data, size_t length);

// The type of the first NAL unit that is neither an access unit delimiter
// nor SEI (which may lead a key frame), or the first type when there is no
// other; -1 when the buffer does not start with a start code.
int leadingNalType(const uint8_t* data, size_t length);

}  // namespace cm
