#include "h264_decoder.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <thread>

#include "console.h"

namespace demo {

int decodeThreads() {
  const unsigned cores = std::thread::hardware_concurrency();
  return static_cast<int>(std::clamp(cores, 1u, 8u));
}

H264Decoder::~H264Decoder() {
  av_packet_free(&packet_);
  av_frame_free(&picture_);
  avcodec_free_context(&context_);
}

bool H264Decoder::open() {
  const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
  picture_ = av_frame_alloc();
  packet_ = av_packet_alloc();
  if (codec != nullptr) context_ = avcodec_alloc_context3(codec);
  bool ok = codec != nullptr && picture_ != nullptr && packet_ != nullptr && context_ != nullptr;
  if (ok) {
    // Slice threads, never frame threads: frame threads hold each picture
    // back one unit per thread, slice threads decode the slices of one
    // picture side by side, so a picture still comes out of the unit that
    // completes it (a stream of one slice a picture decodes on one thread).
    context_->thread_type = FF_THREAD_SLICE;
    context_->thread_count = decodeThreads();
    if (avcodec_open2(context_, codec, nullptr) < 0) {
      error("Could not open codec");
      ok = false;
    }
  }
  if (!ok) {
    error("FFmepgDecoderContext open failed,session:%u", static_cast<unsigned>(sessionId_));
    av_packet_free(&packet_);
    av_frame_free(&picture_);
    avcodec_free_context(&context_);
  }
  return ok;
}

int H264Decoder::decode(const uint8_t* data, size_t length, int64_t timestamp,
                        const std::function<void(const AVFrame*)>& onPicture) {
  if (context_ == nullptr || length == 0) return 0;
  if (firstIn_) {
    debug("H264Decoder::filter first_in");
    firstIn_ = false;
  }
  padded_.assign(data, data + length);
  padded_.resize(length + AV_INPUT_BUFFER_PADDING_SIZE, 0);
  packet_->data = padded_.data();
  packet_->size = static_cast<int>(length);
  packet_->pts = timestamp;
  packet_->dts = timestamp;
  int ret = avcodec_send_packet(context_, packet_);
  if (ret < 0) {
    debug("Error while decoding frame ret:%d,session:%u", ret, static_cast<unsigned>(sessionId_));
    return ret;
  }
  int pictures = 0;
  while ((ret = avcodec_receive_frame(context_, picture_)) == 0) {
    if (firstOut_) {
      debug("H264Decoder::filter first_out,session:%u w:%d h:%d", static_cast<unsigned>(sessionId_),
            picture_->width, picture_->height);
      firstOut_ = false;
    }
    ++pictures;
    onPicture(picture_);
    av_frame_unref(picture_);
  }
  if (ret != AVERROR(EAGAIN) && ret != AVERROR_EOF) {
    debug("Error while decoding frame ret:%d,session:%u", ret, static_cast<unsigned>(sessionId_));
  }
  return pictures;
}

}  // namespace demo
