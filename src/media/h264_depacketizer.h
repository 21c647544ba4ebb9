// Rebuilds H.264 access units in Annex B form from RTP packets (RFC 6184):
// single NAL unit packets, STAP-A aggregation and FU-A fragmentation. The
// payloads are read by parseH264Payload() (media/h264_payload.h); this is the
// access-unit assembler around it: sequence tracking, the loss policy and
// the frame buffer. A pure state machine over bytes: no IO, no threads, no
// clock.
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
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "platform/byte_io.h"

namespace cm {

// Results of H264Depacketizer::addPacket.
enum H264DepacketizerResult : int {
  kFrameComplete = 0,     // an access unit is in the frame buffer
  kFrameTooShort = 1,     // not an RTP packet with a payload
  kFrameGrowFailed = 2,   // the frame buffer could not grow (state reset)
  kFrameUnitTooLong = 4,  // a NAL unit longer than the frame buffer (state reset)
  // Only with H264LossPolicy::kDeliverDamaged: the packet begins a new access
  // unit while the previous one never saw its marker packet. That unit is in
  // the frame buffer; the packet was not taken: pass it again.
  kFrameFlushed = 3,
  kFrameIncomplete = 255,  // no complete access unit yet
};

// What happens to an access unit a sequence gap broke.
enum class H264LossPolicy {
  // It is dropped, and so are its packets after the gap (up to its marker).
  kDropBrokenUnit,
  // It is still handed out, with every NAL unit that arrived whole; a NAL
  // unit that lost a fragment is left out, never passed on broken, and the
  // unit is marked damaged. An access unit whose marker packet was lost is
  // handed out when the first packet of the next one arrives (kFrameFlushed).
  kDeliverDamaged,
};

constexpr size_t kFrameBufferInitialSize = 524288;  // 512 KiB
constexpr size_t kFrameBufferMinGrowth = 131072;    // 128 KiB
// Upper bound of the frame buffer: an access unit larger than this is
// refused rather than letting a sender make the receiver allocate without
// limit.
constexpr size_t kFrameBufferMaxSize = 32u * 1024u * 1024u;

// What addPacket hands out: the access unit lies in the depacketiser's frame
// buffer and stays valid until the next call.
struct H264AccessUnit {
  const uint8_t* data = nullptr;
  uint32_t length = 0;
  uint32_t timestamp = 0;
  bool damaged = false;  // NAL units of the access unit were lost
};

class H264Depacketizer {
 public:
  // Allocates the frame buffer (`initialCapacity`, at least 8 bytes), which
  // grows up to `maxCapacity`. Throws std::bad_alloc; see create().
  explicit H264Depacketizer(size_t initialCapacity = kFrameBufferInitialSize,
                            size_t maxCapacity = kFrameBufferMaxSize);
  // The same, null when the depacketiser or its frame buffer cannot be
  // allocated (the reason is traced at ERROR).
  static std::unique_ptr<H264Depacketizer> create(size_t initialCapacity = kFrameBufferInitialSize,
                                                  size_t maxCapacity = kFrameBufferMaxSize);
  H264Depacketizer(const H264Depacketizer&) = delete;
  H264Depacketizer& operator=(const H264Depacketizer&) = delete;

  // Applies from the next packet; kDropBrokenUnit by default.
  void setLossPolicy(H264LossPolicy policy) { lossPolicy_ = policy; }
  H264LossPolicy lossPolicy() const { return lossPolicy_; }

  // Takes one RTP packet (sequence number, timestamp and SSRC in host order).
  // The packet is only read. See H264DepacketizerResult.
  int addPacket(const uint8_t* packet, size_t length, H264AccessUnit* output);

  // Discards the access unit being built (the sequence tracking is kept) and
  // marks the next one handed out as damaged.
  void reset();

  // Bytes the frame buffer holds now.
  size_t capacity() const { return buffer_.size(); }

 private:
  // An allocator that leaves new bytes uninitialised: the frame buffer is
  // written before it is read, and untouched pages cost no memory.
  template <typename T>
  struct UninitializedAllocator : std::allocator<T> {
    template <typename U>
    struct rebind {
      using other = UninitializedAllocator<U>;
    };
    UninitializedAllocator() = default;
    template <typename U>
    UninitializedAllocator(const UninitializedAllocator<U>&) noexcept {}
    template <typename U>
    void construct(U* p) noexcept {
      ::new (static_cast<void*>(p)) U;
    }
    template <typename U, typename... Args>
    void construct(U* p, Args&&... args) {
      ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
  };

  // How one NAL unit (or piece of one) of a payload adds to the frame.
  enum class Piece {
    kSingle,          // a single NAL unit packet
    kAggregated,      // one unit of a STAP-A
    kFragmentStart,   // FU-A with the S bit
    kFragmentMiddle,  // FU-A with neither bit
    kFragmentEnd,     // FU-A with the E bit
    kFragmentWhole,   // FU-A with both bits: a complete unit
  };

  bool deliverDamaged() const { return lossPolicy_ == H264LossPolicy::kDeliverDamaged; }

  // The steps of addPacket, each run once a packet, are inline: defined in
  // the source file and used only there.

  // The loss policy: true when the packet's payload is to be collected.
  inline bool admitPacket(uint16_t seq, uint32_t timestamp, uint32_t ssrc, bool marker);
  // Follows the sequence numbers and takes the timestamp; true after a gap,
  // which has been applied to the unit being built.
  inline bool trackSequence(uint16_t seq, uint32_t timestamp, uint32_t ssrc);
  // Collects the NAL units of one payload; kFrameIncomplete, or the failure.
  inline int collectPayload(platform::ByteView payload);
  // Adds one unit (`nalHeader`: the rebuilt header of a fragment start);
  // kFrameIncomplete, or the failure (the state is then reset).
  inline int addUnit(platform::ByteView unit, Piece piece, uint8_t nalHeader);
  // The marker packet was collected: hands out the access unit, if any.
  inline int finishUnit(H264AccessUnit* output);
  // kDeliverDamaged: the access unit being built ended without its marker
  // packet; true when it is handed out now.
  inline bool flushUnfinishedUnit(uint16_t seq, uint32_t timestamp, uint32_t ssrc,
                                  H264AccessUnit* output);
  bool grow(size_t increment);
  bool ensureRoom(size_t bytes);
  void completeUnit();
  void discardOpenFragment();
  int emitUnit(H264AccessUnit* output, int result);

  std::vector<uint8_t, UninitializedAllocator<uint8_t>> buffer_;  // its size is the capacity
  size_t maxCapacity_;
  size_t writePos_ = 4;
  size_t startCodeSlot_ = 0;   // offset of the next start code
  size_t fragmentLength_ = 0;  // bytes of the FU-A unit being built, 0 = none open
  H264LossPolicy lossPolicy_ = H264LossPolicy::kDropBrokenUnit;
  bool firstPacket_ = true;  // no packet seen yet
  uint16_t expectedSeq_ = 0;
  uint32_t ssrc_ = 0;       // captured from the first packet
  uint32_t timestamp_ = 0;  // RTP timestamp of the frame being built
  // The previous packet, to tell whether the packet after a sequence gap
  // still belongs to the access unit the gap broke (same RTP timestamp, no
  // marker in between).
  uint32_t lastPacketTimestamp_ = 0;
  bool lastPacketMarker_ = true;
  // Packets of a broken access unit are skipped up to its marker, so that
  // its remaining slices never come out as an access unit of their own.
  bool skippingBrokenUnit_ = false;
  uint32_t brokenUnitTimestamp_ = 0;
  bool damaged_ = false;  // the unit being built lost NAL units
};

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
