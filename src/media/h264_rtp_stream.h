// The H.264 stream of a channel: rebuilds access units from RTP packets
// (payload type 96, or media type 0 over TCP) and forwards them to its sink
// from a key frame onward. After loss or a depacketiser failure it stops
// forwarding (or, with VideoAfterLoss::kDeliver, goes on forwarding) and asks
// for a key frame through the owner's listener until an access unit led by an
// IDR slice or an SPS arrives. IO thread only.
#pragma once

#include <cstdint>
#include <memory>

#include "media/base_stream.h"
#include "media/h264_depacketizer.h"
#include "trace/trace_rate_limit.h"

namespace cm {

// What the stream does with video after a loss, until the next key frame:
// kWaitKeyFrame withholds every access unit; kDeliver hands out each one,
// the damaged ones too, with the whole NAL units that arrived (for decoders
// that conceal errors). Both ask the sender for a key frame.
enum class VideoAfterLoss { kWaitKeyFrame, kDeliver };

class H264RtpStream : public BaseStream {
 public:
  H264RtpStream(IStreamOwner* owner, IFilter* sink);
  ~H264RtpStream() override;

  // One RTP packet in sequence order (sequence number, timestamp and SSRC in
  // host order). 1 for a null packet, otherwise 0.
  int dispatchDecData(uint8_t* packet, int length) override;
  // Creates the depacketiser (setupDepacketizer); the medium is not read.
  int setup(const MediumSetup& medium) override;
  // 0, or 1 when the depacketiser cannot be allocated.
  int setupDepacketizer();
  // Frees the depacketiser.
  int close() override;
  bool checkAlive() override;

  // Applies from the next packet; kWaitKeyFrame by default.
  void setVideoAfterLoss(VideoAfterLoss mode);
  VideoAfterLoss videoAfterLoss() const { return videoAfterLoss_; }

  bool haveKeyFrame() const { return haveKeyFrame_; }
  bool needKeyFrame() const { return needKeyFrame_; }
  bool waitFirstKeyFrame() const { return waitFirstKeyFrame_; }

 private:
  int sessionId() const { return owner_ != nullptr ? owner_->sessionId() : -1; }
  uint32_t nowMs() const { return owner_ != nullptr ? owner_->nowMs() : platform::tickCountMs(); }
  void requestKeyFrame();
  // One access unit out of the depacketiser: key-frame gate, then the sink.
  // `gap`: the sequence step to the packet that completed it.
  void handleUnit(const H264AccessUnit& frame, int gap);

  std::unique_ptr<H264Depacketizer> depacketizer_;  // null until set up
  int32_t noDataTicks_ = 0;
  bool haveKeyFrame_ = true;
  bool needKeyFrame_ = true;
  bool waitFirstKeyFrame_ = true;
  bool firstPacket_ = true;
  uint16_t lastSeq_ = 0;
  VideoAfterLoss videoAfterLoss_ = VideoAfterLoss::kWaitKeyFrame;
  // Loss and failures can come with every packet: their lines are limited.
  medialog::TraceRateLimit lossTrace_;
  medialog::TraceRateLimit failureTrace_;
};

}  // namespace cm
