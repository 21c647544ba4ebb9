// Per-payload-type receive state of a UDP session: the reorder list that
// restores RTP sequence order before packets reach their stream.
//
// The list is kept newest first: its front holds the highest sequence number,
// its back the oldest, in 16-bit serial order. insertPacket() validates,
// converts the header to host order and queues; getPacketFromList() yields the
// next packet in order, waits for a missing one while fewer than `depth`
// packets are queued, and gives up on it once `depth` are.
//
// No sockets and no threads: a UdpSession drives it on the IO thread, tests
// drive it directly.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>

#include "media/channel_stats.h"
#include "trace/trace_rate_limit.h"

namespace cm {

class BaseStream;

// One received datagram. Owns its buffer; `length` counts the bytes received.
struct RtpPacket {
  static constexpr int kBufferSize = 1500;

  RtpPacket() : buffer(new uint8_t[kBufferSize]) {}
  // A packet holding a copy of `data` (at most kBufferSize bytes are kept).
  static std::unique_ptr<RtpPacket> copyOf(const uint8_t* data, size_t length);

  std::unique_ptr<uint8_t[]> buffer;
  int length = 0;
};

// Hands one in-order packet to its stream; the stream copies what it keeps.
void handleRtpPacket(BaseStream* stream, uint8_t* buffer, int length);

class RtpChannel {
 public:
  using PacketCallback = void (*)(BaseStream* stream, uint8_t* buffer, int length);

  // After this many packets in a row that are older than the expected one,
  // the sender is taken to have restarted its sequence numbers and the next
  // packet starts the channel afresh (otherwise a jump backwards would drop
  // up to 32768 packets).
  static constexpr int kLateRunResync = 64;

  RtpChannel(BaseStream* stream, int depth);

  // Validates the header, converts sequence number, timestamp and SSRC to
  // host order in place and queues the packet. Returns false when the packet
  // was discarded (malformed, or a duplicate of a queued one).
  bool insertPacket(std::unique_ptr<RtpPacket> packet);

  // The next packet in sequence order, or null. A late packet (older than the
  // expected one) is freed and null is returned.
  std::unique_ptr<RtpPacket> getPacketFromList();

  // insertPacket, then delivers every packet getPacketFromList yields.
  // Returns the number delivered.
  int receive(std::unique_ptr<RtpPacket> packet);

  void deliver(RtpPacket& packet) { callback_(stream_, packet.buffer.get(), packet.length); }

  // Where arrivals, malformed and late packets are counted; null: nowhere.
  void setStats(RtpReceiveStats* stats) { stats_ = stats; }
  RtpReceiveStats* stats() const { return stats_; }

  BaseStream* stream() const { return stream_; }
  int depth() const { return depth_; }
  size_t queued() const { return list_.size(); }
  bool started() const { return started_; }
  uint16_t expected() const { return expected_; }

 private:
  std::unique_ptr<RtpPacket> takeBack();
  void countArrival(const RtpPacket& packet, uint16_t seq);
  // The stream owner's clock (the system tick count without one).
  uint32_t nowMs() const;

  BaseStream* stream_;  // not owned
  PacketCallback callback_ = &handleRtpPacket;
  int depth_;
  bool started_ = false;
  uint16_t expected_ = 0;
  int lateRun_ = 0;
  std::deque<std::unique_ptr<RtpPacket>> list_;  // newest first
  RtpReceiveStats* stats_ = nullptr;             // not owned
  // Bad, missing and late packets can come with every datagram.
  medialog::TraceRateLimit malformedTrace_;
  medialog::TraceRateLimit gapTrace_;
  medialog::TraceRateLimit restartTrace_;
};

}  // namespace cm
