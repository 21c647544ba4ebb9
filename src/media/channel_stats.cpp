/*
 * Classifies each RTP packet by sequence number and turns the result into the loss, reordering,
 * duplicate and jitter figures of a channel. onPacket widens the 16-bit number to a 64-bit
 * extended one, compares it with the newest so far, then updates jitter and republishes the loss.
 * The sequence window and jitter state stay private to the writer; snapshot reads only the
 * published atomics, so it can run beside the packet path.
 */
#include "media/channel_stats.h"

#include <arpa/inet.h>

#include <chrono>
#include <cmath>
#include <cstdio>

namespace cm {

namespace {

int64_t steadyNowUs() {
  return std::chrono::duration_cast<std::chrono::microseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

std::string dottedText(uint32_t ipv4) {
  char text[16];
  std::snprintf(text, sizeof(text), "%u.%u.%u.%u", (ipv4 >> 24) & 0xFF, (ipv4 >> 16) & 0xFF,
                (ipv4 >> 8) & 0xFF, ipv4 & 0xFF);
  return text;
}

}  // namespace

RtpReceiveStats::Arrival RtpReceiveStats::onPacket(uint16_t seq, uint32_t rtpTimestamp,
                                                   size_t bytes) {
  return onPacket(seq, rtpTimestamp, bytes, steadyNowUs());
}

// Counts every number from base to highest as received: one for a first packet, two for a
// confirmed restart.
void RtpReceiveStats::startNumbering(int64_t base, int64_t highest) {
  base_ = base;
  highest_ = highest;
  distinct_ = static_cast<uint64_t>(highest - base + 1);
  seen_.reset();
  for (int64_t e = base; e <= highest; ++e) mark(e);
  probation_ = false;
}

RtpReceiveStats::Arrival RtpReceiveStats::onPacket(uint16_t seq, uint32_t rtpTimestamp,
                                                   size_t bytes, int64_t arrivalUs) {
  received_.add();
  bytes_.add(bytes);
  Arrival kind = Arrival::kInOrder;
  if (!started_) {
    started_ = true;
    startNumbering(seq, seq);
  } else {
    // The extended number nearest to the newest one.
    const int64_t ext =
        highest_ +
        static_cast<int16_t>(static_cast<uint16_t>(seq - static_cast<uint16_t>(highest_)));
    // The signed 16-bit difference carries the number over a wrap: with highest_ 65535, seq 2
    // gives ext 65538 and d = 3; seq 65535 after that gives d = -3.
    const int64_t d = ext - highest_;
    if (d > 0 && d < kMaxDropout) {
      // Numbers skipped on the way may still come: their bits are cleared.
      for (int64_t e = highest_ + 1; e < ext && e <= highest_ + kWindow; ++e) {
        // The bit still describes the number 1024 earlier; left set, a late packet would pass for
        // a duplicate. Clearing kWindow bits covers the whole ring, so longer gaps need no more.
        seen_.reset(static_cast<size_t>(e & (kWindow - 1)));
      }
      highest_ = ext;
      mark(ext);
      ++distinct_;
      probation_ = false;
    } else if (d <= 0 && d > -kWindow) {
      if (isSeen(ext)) {
        kind = Arrival::kDuplicate;
      } else {
        kind = Arrival::kReordered;
        mark(ext);
        ++distinct_;
        // A packet older than the first one widens the range, so expected and distinct grow
        // together.
        if (ext < base_) base_ = ext;
      }
      probation_ = false;
    } else if (probation_ && seq == probationSeq_) {
      // Two packets in sequence in a new numbering: the sender restarted.
      expectedBefore_ += static_cast<uint64_t>(highest_ - base_ + 1);
      distinctBefore_ += distinct_;
      // Extended numbers of the new numbering lie above the old ones; the
      // packet before this one (seq - 1) started it.
      const int64_t rebased = ((highest_ >> 16) + 2) * 65536 + seq;
      // Numbering resumes at least one full cycle higher with the low 16 bits equal to seq:
      // highest_ 70000 and seq 501 give 3 * 65536 + 501 = 197109. Both packets of the restart
      // count as distinct.
      startNumbering(rebased - 1, rebased);
      haveTransit_ = false;  // its timestamps may start anywhere too
    } else {
      // The jumping packet stays out of the window and the loss until its successor arrives; the
      // cast lets 65535 be followed by 0.
      probation_ = true;
      probationSeq_ = static_cast<uint16_t>(seq + 1);
      kind = Arrival::kUnclassified;
    }
  }
  if (kind == Arrival::kDuplicate) duplicated_.add();
  if (kind == Arrival::kReordered) reordered_.add();
  // Duplicates and unconfirmed jumps would distort the transit times, so they are left out.
  if (kind == Arrival::kInOrder || kind == Arrival::kReordered) {
    updateJitter(rtpTimestamp, arrivalUs);
  }
  publishLost();
  return kind;
}

void RtpReceiveStats::onDiscardedLate() {
  ++late_;
  publishLost();
}

// Recomputed from totals, so the loss can fall again: 10, 11, 14 give 5 expected, 3 distinct, 2
// lost; a late 12 makes it 1. Discarded packets were already counted as distinct, hence late_ is
// added on top.
void RtpReceiveStats::publishLost() {
  const uint64_t expected = expectedBefore_ + static_cast<uint64_t>(highest_ - base_ + 1);
  const uint64_t distinct = distinctBefore_ + distinct_;
  lost_.set((expected > distinct ? expected - distinct : 0) + late_);
}

void RtpReceiveStats::updateJitter(uint32_t rtpTimestamp, int64_t arrivalUs) {
  // A zero rate would also divide by zero below.
  if (clockRate_ == 0) return;
  // Arrival in timestamp units; only differences of the transit time count,
  // so the 32-bit wrap of either clock is harmless.
  const uint32_t arrival =
      static_cast<uint32_t>(static_cast<uint64_t>(arrivalUs) * clockRate_ / 1000000u);
  const int64_t transit = static_cast<int32_t>(arrival - rtpTimestamp);
  if (haveTransit_) {
    const double d = std::fabs(static_cast<double>(static_cast<int32_t>(
        static_cast<uint32_t>(transit) - static_cast<uint32_t>(lastTransit_))));
    // Moves a sixteenth of the way to the new difference: at 90000 Hz, a first d of 1440 gives 90
    // units, published as 1000 microseconds.
    jitter_ += (d - jitter_) / 16.0;
    jitterUs_.set(static_cast<uint64_t>(jitter_ * 1e6 / clockRate_ + 0.5));
  }
  haveTransit_ = true;
  lastTransit_ = transit;
}

void ChannelStats::setTransports(MediaTransport video, MediaTransport audio) {
  videoTransport_.store(static_cast<int>(video), std::memory_order_relaxed);
  audioTransport_.store(static_cast<int>(audio), std::memory_order_relaxed);
}

void ChannelStats::setControlAddress(const char* dotted) {
  in_addr a{};
  if (dotted == nullptr || ::inet_pton(AF_INET, dotted, &a) != 1) return;
  controlAddress_.store(ntohl(a.s_addr), std::memory_order_relaxed);
}

ChannelStatsSnapshot ChannelStats::snapshot() const {
  ChannelStatsSnapshot s;
  for (const RtpReceiveStats* m : {&video, &audio}) {
    s.rtpPacketsReceived += m->received();
    s.rtpPacketsLost += m->lost();
    s.rtpPacketsReordered += m->reordered();
    s.rtpPacketsDuplicated += m->duplicated();
    s.rtpPacketsMalformed += m->malformed();
    s.bytesReceived += m->bytes();
  }
  s.videoUnitsDelivered = videoUnitsDelivered.get();
  s.videoUnitsDamaged = videoUnitsDamaged.get();
  s.audioBlocksDelivered = audioBlocksDelivered.get();
  s.keyFrameRequests = keyFrameRequests.get();
  s.foreignDatagrams = foreignDatagrams.get();
  s.foreignConnections = foreignConnections.get();
  s.videoJitterUs = video.jitterUs();
  s.audioJitterUs = audio.jitterUs();
  s.videoTransport = static_cast<MediaTransport>(videoTransport_.load(std::memory_order_relaxed));
  s.audioTransport = static_cast<MediaTransport>(audioTransport_.load(std::memory_order_relaxed));
  uint32_t sender = mediaSource_.load(std::memory_order_relaxed);
  // Zero means not known; if both addresses are zero, the text stays empty.
  if (sender == 0) sender = controlAddress_.load(std::memory_order_relaxed);
  if (sender != 0) s.senderAddress = dottedText(sender);
  return s;
}

}  // namespace cm
