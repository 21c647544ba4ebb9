// Figures of one channel for the statistics query, kept apart from the
// receive code that feeds them.
//
// Threads: the IO thread is the only writer; any thread may read at any time
// (PravikGetChannelStats). Every published figure is an atomic written with a
// plain relaxed load and store (one writer, so no locked instruction on the
// packet path); a reader sees each figure as it stood at some moment, and the
// figures of one reading are not required to be from the same packet. The
// bookkeeping behind the figures (sequence window, jitter state) is touched
// by the IO thread only.
#pragma once

#include <atomic>
#include <bitset>
#include <cstddef>
#include <cstdint>
#include <string>

namespace cm {

// A figure with one writer and readers on any thread.
class StatCounter {
 public:
  void add(uint64_t n = 1) {
    value_.store(value_.load(std::memory_order_relaxed) + n, std::memory_order_relaxed);
  }
  void set(uint64_t v) { value_.store(v, std::memory_order_relaxed); }
  uint64_t get() const { return value_.load(std::memory_order_relaxed); }

 private:
  std::atomic<uint64_t> value_{0};
};

// Receive figures of one medium's RTP packets, fed in arrival order (before
// any reordering) by the transport:
// - received: every packet with a valid RTP header, duplicates included;
// - duplicated: a sequence number already taken in (within the last
//   kWindow numbers);
// - reordered: arrived after a packet with a later sequence number;
// - lost: sequence numbers never filled (RFC 3550, A.3: expected minus
//   distinct received), plus packets that came too late for the reorder list
//   and were discarded (reported through onDiscardedLate): what the stream
//   never got;
// - jitter: interarrival jitter of RFC 3550, 6.4.1 (A.8), in microseconds;
// - malformed: discarded before a sequence number could be read.
// A jump of the sequence number by kMaxDropout or more forward, or by
// kWindow or more backward, is taken as a restart of the sender's numbering
// once a second packet follows it in sequence (RFC 3550, A.1); the figures
// of the numbering before it are kept.
class RtpReceiveStats {
 public:
  static constexpr int kWindow = 1024;
  static constexpr int kMaxDropout = 3000;

  enum class Arrival {
    kInOrder,       // newer than every packet so far (possibly after a gap)
    kReordered,     // older than a packet taken in before, not seen yet
    kDuplicate,     // seen before
    kUnclassified,  // a jump not (yet) taken as a restart
  };

  // `clockRate`: RTP timestamp units per second (90000 video, 48000 audio).
  explicit RtpReceiveStats(uint32_t clockRate) : clockRate_(clockRate) {}

  // One packet with a valid header; `arrivalUs` on a monotonic clock.
  Arrival onPacket(uint16_t seq, uint32_t rtpTimestamp, size_t bytes, int64_t arrivalUs);
  // The same at the current time of the steady clock.
  Arrival onPacket(uint16_t seq, uint32_t rtpTimestamp, size_t bytes);
  void onMalformed() { malformed_.add(); }
  // A packet counted by onPacket that the reorder list discarded as late.
  void onDiscardedLate();

  // Any thread.
  uint64_t received() const { return received_.get(); }
  uint64_t lost() const { return lost_.get(); }
  uint64_t reordered() const { return reordered_.get(); }
  uint64_t duplicated() const { return duplicated_.get(); }
  uint64_t malformed() const { return malformed_.get(); }
  uint64_t bytes() const { return bytes_.get(); }
  uint32_t jitterUs() const { return static_cast<uint32_t>(jitterUs_.get()); }

 private:
  void startNumbering(int64_t base, int64_t highest);
  void mark(int64_t ext) { seen_.set(static_cast<size_t>(ext & (kWindow - 1))); }
  bool isSeen(int64_t ext) const { return seen_.test(static_cast<size_t>(ext & (kWindow - 1))); }
  void updateJitter(uint32_t rtpTimestamp, int64_t arrivalUs);
  void publishLost();

  const uint32_t clockRate_;
  // IO thread only.
  bool started_ = false;
  int64_t highest_ = 0;  // extended sequence number of the newest packet
  int64_t base_ = 0;     // lowest extended sequence number of this numbering
  uint64_t distinct_ = 0;
  uint64_t expectedBefore_ = 0;  // of earlier numberings
  uint64_t distinctBefore_ = 0;
  uint64_t late_ = 0;
  bool probation_ = false;
  uint16_t probationSeq_ = 0;  // the number that confirms a restart
  std::bitset<kWindow> seen_;  // by extended number modulo kWindow
  bool haveTransit_ = false;
  int64_t lastTransit_ = 0;
  double jitter_ = 0.0;  // RTP units
  // Published.
  StatCounter received_;
  StatCounter lost_;
  StatCounter reordered_;
  StatCounter duplicated_;
  StatCounter malformed_;
  StatCounter bytes_;
  StatCounter jitterUs_;
};

enum class MediaTransport : int { kNone = 0, kUdp = 1, kTcp = 2 };

// One reading of a channel's figures (the public struct is filled from it).
struct ChannelStatsSnapshot {
  uint64_t rtpPacketsReceived = 0;
  uint64_t rtpPacketsLost = 0;
  uint64_t rtpPacketsReordered = 0;
  uint64_t rtpPacketsDuplicated = 0;
  uint64_t rtpPacketsMalformed = 0;
  uint64_t bytesReceived = 0;
  uint64_t videoUnitsDelivered = 0;
  uint64_t videoUnitsDamaged = 0;
  uint64_t audioBlocksDelivered = 0;
  uint64_t keyFrameRequests = 0;
  uint32_t videoJitterUs = 0;
  uint32_t audioJitterUs = 0;
  MediaTransport videoTransport = MediaTransport::kNone;
  MediaTransport audioTransport = MediaTransport::kNone;
  std::string senderAddress;  // dotted IPv4, empty when unknown
  uint64_t foreignDatagrams = 0;
  uint64_t foreignConnections = 0;
};

class ChannelStats {
 public:
  ChannelStats() = default;
  ChannelStats(const ChannelStats&) = delete;
  ChannelStats& operator=(const ChannelStats&) = delete;

  RtpReceiveStats video{90000};
  RtpReceiveStats audio{48000};
  StatCounter videoUnitsDelivered;
  StatCounter videoUnitsDamaged;  // of those, with NAL units missing
  StatCounter audioBlocksDelivered;
  StatCounter keyFrameRequests;  // sent to the sender (after the rate limit)
  // Media refused because they did not come from the sender.
  StatCounter foreignDatagrams;
  StatCounter foreignConnections;

  // True the first time it is asked: the channel traces its first foreign
  // datagram or connection only. IO thread only.
  bool firstForeign() {
    if (foreignTraced_) return false;
    foreignTraced_ = true;
    return true;
  }

  void setTransports(MediaTransport video, MediaTransport audio);
  // The address of the sender's control connection, as dotted text; ignored
  // when it is not a dotted IPv4 address.
  void setControlAddress(const char* dotted);
  // Where media packets come from (IPv4, host order); preferred over the
  // control address once known.
  void noteMediaSource(uint32_t ipv4) {
    if (mediaSource_.load(std::memory_order_relaxed) != ipv4) {
      mediaSource_.store(ipv4, std::memory_order_relaxed);
    }
  }

  // Any thread.
  ChannelStatsSnapshot snapshot() const;

  // True the first time a port of the channel gets a datagram of a payload
  // type (0..127) it does not take, so that it is traced once per channel
  // and type. IO thread only.
  bool firstUntaken(int payloadType) {
    const size_t pt = static_cast<size_t>(payloadType) & 0x7F;
    if (untakenTraced_.test(pt)) return false;
    untakenTraced_.set(pt);
    return true;
  }

 private:
  std::bitset<128> untakenTraced_;  // IO thread only
  std::atomic<int> videoTransport_{0};
  std::atomic<int> audioTransport_{0};
  std::atomic<uint32_t> controlAddress_{0};
  std::atomic<uint32_t> mediaSource_{0};
  bool foreignTraced_ = false;
};

}  // namespace cm
