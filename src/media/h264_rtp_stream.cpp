#include "media/h264_rtp_stream.h"

#include "media/channel_stats.h"
#include "media/h264_nal.h"
#include "media/rtp_header.h"
#include "trace/trace.h"
#include "trace/trace_rate_limit.h"

namespace cm {
using h264::kNalTypeIdr;
using h264::kNalTypeSps;

namespace {
// "wait": a unit broken by loss is dropped; "deliver": its whole NAL units go.
H264LossPolicy lossPolicy(VideoAfterLoss mode) {
  return mode == VideoAfterLoss::kDeliver ? H264LossPolicy::kDeliverDamaged
                                          : H264LossPolicy::kDropBrokenUnit;
}
}  // namespace

H264RtpStream::H264RtpStream(IStreamOwner* owner, IFilter* sink) : BaseStream(owner, sink) {}

H264RtpStream::~H264RtpStream() { close(); }

int H264RtpStream::setup(const MediumSetup&) { return setupDepacketizer(); }

int H264RtpStream::setupDepacketizer() {
  depacketizer_.reset();
  depacketizer_ = H264Depacketizer::create();
  if (depacketizer_ == nullptr) {
    CM_TRACE(medialog::kTraceError, "Error in createDecoder");
    CM_TRACE(medialog::kTraceError, "createDecoder failed id=%x", sessionId());
    return 1;
  }
  depacketizer_->setLossPolicy(lossPolicy(videoAfterLoss_));
  return 0;
}

int H264RtpStream::close() {
  depacketizer_.reset();
  return 0;
}

bool H264RtpStream::checkAlive() {
  ++noDataTicks_;
  if (noDataTicks_ > 1) {
    CM_TRACE(medialog::kTraceWarning, "PcClientH264RtpStream _noDataTicks:%d id:%d", noDataTicks_,
             sessionId());
  }
  return noDataTicks_ < 3;
}

void H264RtpStream::requestKeyFrame() {
  MediaSessionListener* listener = owner_ != nullptr ? owner_->listener() : nullptr;
  if (listener != nullptr) listener->requestKeyFrame();
}

void H264RtpStream::setVideoAfterLoss(VideoAfterLoss mode) {
  videoAfterLoss_ = mode;
  if (depacketizer_ != nullptr) depacketizer_->setLossPolicy(lossPolicy(mode));
}

void H264RtpStream::handleUnit(const H264AccessUnit& frame, int gap) {
  // A delimiter or SEI in front of the parameter sets or the IDR slice
  // does not keep a key frame from being one.
  const int nalType = leadingNalType(frame.data, frame.length);
  if (waitFirstKeyFrame_) {
    if (nalType == kNalTypeSps) {
      haveKeyFrame_ = true;
      needKeyFrame_ = false;
      CM_TRACE(medialog::kTraceDebug, "Get First IFrame now,session:%d naultype:%d.", sessionId(),
               nalType);
      waitFirstKeyFrame_ = false;
    }
  } else if (nalType == kNalTypeIdr || nalType == kNalTypeSps) {
    haveKeyFrame_ = true;
    needKeyFrame_ = false;
    CM_TRACE(medialog::kTraceDebug, "GetIFrame now,session:%d naultype:%d.", sessionId(), nalType);
  }
  if (!haveKeyFrame_) return;
  if (needKeyFrame_) {
    requestKeyFrame();  // rate-limited by the listener
    // Before the channel's first key frame nothing can be decoded, whatever
    // the mode; after it, "deliver" goes on handing out every unit.
    if (videoAfterLoss_ != VideoAfterLoss::kDeliver || waitFirstKeyFrame_) return;
  }
  if (sink_ != nullptr) {
    ChannelStats* stats = owner_ != nullptr ? owner_->channelStats() : nullptr;
    if (frame.damaged && stats != nullptr) stats->videoUnitsDamaged.add();
    sink_->handleData(kMediaVideo, frame.data, frame.length, static_cast<int64_t>(frame.timestamp));
  }
  if (gap > 1) {
    CM_TRACE_LIMITED(lossTrace_, nowMs(), medialog::kTraceWarning,
                     "lost some pac,but VideoRtp2Frame ok ,session:%d naultype:%d.", sessionId(),
                     nalType);
    requestKeyFrame();
    needKeyFrame_ = true;
  }
}

int H264RtpStream::dispatchDecData(uint8_t* packet, int length) {
  if (packet == nullptr) {
    CM_TRACE(medialog::kTraceError, "Error in dispatchDecData dataLen=%d", length);
    return 1;
  }
  if (depacketizer_ == nullptr) return 0;  // not set up, or closed

  // The sequence number counts even for a packet the depacketiser refuses,
  // as long as the packet holds it.
  int gap = 0;
  if (length >= 4) {
    const uint16_t seq = rtpHostSequence(packet);
    if (firstPacket_) {
      firstPacket_ = false;
    } else {
      gap = static_cast<uint16_t>(seq - lastSeq_);
    }
    lastSeq_ = seq;
  }
  // The header checks of the depacketiser come before any other field is read.
  if (length <= 0 || rtpHeaderLength(packet, static_cast<size_t>(length)) < 0) {
    CM_TRACE_LIMITED(failureTrace_, nowMs(), medialog::kTraceDebug,
                     "VideoRtp2Frame need to reqeust IFrame 0x%x, ret=%d", sessionId(), -1);
    needKeyFrame_ = true;
    requestKeyFrame();
    return 0;
  }

  H264AccessUnit frame;
  int result = depacketizer_->addPacket(packet, static_cast<size_t>(length), &frame);
  noDataTicks_ = 0;
  // "deliver": a unit that lost its marker packet comes out first, then the
  // same packet is taken again.
  while (result == kFrameFlushed) {
    if (frame.length > 0) handleUnit(frame, 0);
    result = depacketizer_->addPacket(packet, static_cast<size_t>(length), &frame);
  }

  if (result == kFrameComplete && frame.length > 0) {
    handleUnit(frame, gap);
    return 0;
  }

  if (result == kFrameComplete || result == kFrameIncomplete) {
    if (gap > 1) {
      requestKeyFrame();
      needKeyFrame_ = true;
    }
    return 0;
  }

  CM_TRACE_LIMITED(failureTrace_, nowMs(), medialog::kTraceDebug,
                   "VideoRtp2Frame need to reqeust IFrame 0x%x, ret=%d", sessionId(), -1);
  needKeyFrame_ = true;
  requestKeyFrame();
  return 0;
}

}  // namespace cm
