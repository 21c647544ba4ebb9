#include "media/tcp_media_frame_parser.h"

#include <algorithm>
#include <cstring>

#include "media/rtp_header.h"
#include "platform/byte_io.h"
#include "trace/trace.h"

namespace cm {
TcpMediaFrameParser::Result TcpMediaFrameParser::feed(const uint8_t* data, size_t length,
                                                      const Callback& callback) {
  if (!buffer_) buffer_.reset(new uint8_t[kBufferSize]);
  size_t eaten = 0;
  while (eaten < length) {
    // A pending partial frame is at most kHeaderSize + kMaxFrameLength bytes,
    // so there is always room here.
    const size_t n = std::min(length - eaten, static_cast<size_t>(kBufferSize - fill_));
    std::memcpy(buffer_.get() + fill_, data + eaten, n);
    fill_ += static_cast<uint32_t>(n);
    eaten += n;
    if (!parse(callback)) return Result::kFrameTooLong;
  }
  return Result::kOk;
}

bool TcpMediaFrameParser::parse(const Callback& callback) {
  for (;;) {
    const uint32_t held = fill_ - frameStart_;
    uint8_t* frame = buffer_.get() + frameStart_;
    if (state_ == kTypeWord) {
      if (held < 4) break;
      mediaTypeWord_ = platform::loadBe32(frame);
      state_ = kLength;
    }
    if (state_ == kLength) {
      if (held < kHeaderSize) break;
      curPackLen_ = platform::loadBe32(frame + 4);
      if (curPackLen_ > kMaxFrameLength) {
        CM_TRACE(medialog::kTraceError, "cur_pack_len:%d", static_cast<int>(curPackLen_));
        return false;
      }
      state_ = kPayload;
    }
    if (state_ == kPayload) {
      if (held < kHeaderSize + curPackLen_) break;
      state_ = kDelivering;
      uint8_t* packet = frame + kHeaderSize;
      if (callback) {
        // Every complete frame reaches the callback, whose streams judge the
        // packet. The header is converted only when the frame holds all 12
        // bytes of it: a shorter one must not touch the next frame's bytes.
        if (curPackLen_ >= kRtpFixedHeaderSize) rtpHeaderToHostOrder(packet);
        callback(static_cast<int>(mediaTypeWord_), packet, curPackLen_);
      }
      frameStart_ += kHeaderSize + curPackLen_;
      curPackLen_ = 0;
      mediaTypeWord_ = 0;
      state_ = kTypeWord;
    }
  }
  // Move the partial frame behind the delivered ones to the front.
  if (frameStart_ > 0) {
    const uint32_t rest = fill_ - frameStart_;
    if (rest > 0) std::memmove(buffer_.get(), buffer_.get() + frameStart_, rest);
    fill_ = rest;
    frameStart_ = 0;
  }
  return true;
}

void TcpMediaFrameParser::reset() {
  fill_ = 0;
  frameStart_ = 0;
  mediaTypeWord_ = 0;
  curPackLen_ = 0;
  state_ = kTypeWord;
}

void TcpMediaFrameParser::release() {
  reset();
  buffer_.reset();
}

}  // namespace cm
