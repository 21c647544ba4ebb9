#include "media/rtp_channel.h"

#include <algorithm>
#include <cstring>

#include "media/base_stream.h"
#include "media/rtp_header.h"
#include "trace/trace.h"

namespace cm {

// Input beyond kBufferSize is cut off, and the stored length is what was kept.
std::unique_ptr<RtpPacket> RtpPacket::copyOf(const uint8_t* data, size_t length) {
  auto p = std::make_unique<RtpPacket>();
  size_t n = std::min(length, static_cast<size_t>(kBufferSize));
  if (n > 0) std::memcpy(p->buffer.get(), data, n);
  p->length = static_cast<int>(n);
  return p;
}

void handleRtpPacket(BaseStream* stream, uint8_t* buffer, int length) {
  if (stream == nullptr) {
    CM_TRACE(medialog::kTraceDebug, "handleRtpPacket input error");
    return;
  }
  stream->dispatchDecData(buffer, length);
}

RtpChannel::RtpChannel(BaseStream* stream, int depth) : stream_(stream), depth_(depth) {}

uint32_t RtpChannel::nowMs() const {
  const IStreamOwner* owner = stream_ != nullptr ? stream_->owner() : nullptr;
  return owner != nullptr ? owner->nowMs() : platform::tickCountMs();
}

bool RtpChannel::insertPacket(std::unique_ptr<RtpPacket> packet) {
  if (!packet || packet->length <= 0 ||
      rtpHeaderLength(packet->buffer.get(), static_cast<size_t>(packet->length)) < 0) {
    CM_TRACE_LIMITED(malformedTrace_, nowMs(), medialog::kTraceError, "Rcv error packet, discard");
    if (stats_ != nullptr) stats_->onMalformed();
    return false;
  }
  rtpHeaderToHostOrder(packet->buffer.get());
  const uint16_t seq = rtpHostSequence(packet->buffer.get());
  if (stats_ != nullptr) countArrival(*packet, seq);

  for (auto it = list_.begin(); it != list_.end(); ++it) {
    const uint16_t queued = rtpHostSequence((*it)->buffer.get());
    if (queued == seq) return false;  // duplicate of a queued packet
    if (rtpSeqNewer(seq, queued)) {
      list_.insert(it, std::move(packet));
      return true;
    }
  }
  list_.push_back(std::move(packet));
  return true;
}

void RtpChannel::countArrival(const RtpPacket& packet, uint16_t seq) {
  const RtpReceiveStats::Arrival kind = stats_->onPacket(seq, rtpHostTimestamp(packet.buffer.get()),
                                                         static_cast<size_t>(packet.length));
  // Older than the next one due: getPacketFromList will discard it.
  if (kind != RtpReceiveStats::Arrival::kDuplicate && started_ && rtpSeqNewer(expected_, seq)) {
    stats_->onDiscardedLate();
  }
}

// The list must not be empty; getPacketFromList checks this first.
std::unique_ptr<RtpPacket> RtpChannel::takeBack() {
  std::unique_ptr<RtpPacket> p = std::move(list_.back());
  list_.pop_back();
  return p;
}

std::unique_ptr<RtpPacket> RtpChannel::getPacketFromList() {
  if (list_.empty()) return nullptr;
  const uint16_t s = rtpHostSequence(list_.back()->buffer.get());

  if (!started_) {
    CM_TRACE(medialog::kTraceDebug, "rcv first packet");
    started_ = true;
    expected_ = static_cast<uint16_t>(s + 1);
    lateRun_ = 0;
    return takeBack();
  }
  if (s == expected_) {
    expected_ = static_cast<uint16_t>(expected_ + 1);
    lateRun_ = 0;
    return takeBack();
  }
  if (rtpSeqNewer(expected_, s)) {
    // Late, or a duplicate of a delivered packet.
    list_.pop_back();
    if (++lateRun_ >= kLateRunResync) {
      CM_TRACE_LIMITED(restartTrace_, nowMs(), medialog::kTraceWarning,
                       "rtp sequence restarted at %u, expected %u", s, expected_);
      started_ = false;
      lateRun_ = 0;
    }
    return nullptr;
  }
  // Packets are missing before s (this includes a packet exactly half the
  // sequence space away, which must not block the list for ever).
  if (list_.size() < static_cast<size_t>(std::max(depth_, 1))) return nullptr;
  CM_TRACE_LIMITED(gapTrace_, nowMs(), medialog::kTraceDebug,
                   "getPacketFromList with seq lostord=%i count=%i", static_cast<int>(s),
                   static_cast<int>(list_.size()));
  expected_ = static_cast<uint16_t>(s + 1);
  lateRun_ = 0;
  return takeBack();
}

int RtpChannel::receive(std::unique_ptr<RtpPacket> packet) {
  insertPacket(std::move(packet));
  int delivered = 0;
  while (std::unique_ptr<RtpPacket> p = getPacketFromList()) {
    deliver(*p);
    ++delivered;
  }
  return delivered;
}

}  // namespace cm
