/*
 * Turns planar YUV 4:2:0 pictures into Annex-B access units through libavcodec. open() builds a
 * codec context, one reusable frame and one packet, and stores them in impl_ only after each step
 * has succeeded, so a non-null impl_ tells encode() that the encoder is usable. encode() copies a
 * picture into the frame, sends it, and drains the packets that are ready, using the packetizer's
 * functions to normalise the start codes and to detect an IDR. A failure returns false with its
 * reason in error_.
 */
#include "sender/h264_encoder.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/error.h>
#include <libavutil/frame.h>
#include <libavutil/log.h>
#include <libavutil/opt.h>
}

#include <cstring>

#include "sender/h264_packetizer.h"

namespace sender {

struct H264Encoder::Impl {
  AVCodecContext* ctx = nullptr;
  AVFrame* frame = nullptr;
  AVPacket* packet = nullptr;
  // These libav functions accept a pointer to null, so an Impl abandoned halfway through open() is
  // released correctly too.
  ~Impl() {
    av_packet_free(&packet);
    av_frame_free(&frame);
    avcodec_free_context(&ctx);
  }
};

namespace {
std::string avError(int code) {
  char buf[AV_ERROR_MAX_STRING_SIZE] = {0};
  av_strerror(code, buf, sizeof(buf));
  return buf;
}
}  // namespace

H264Encoder::H264Encoder() = default;
H264Encoder::~H264Encoder() = default;

bool H264Encoder::open(const H264EncoderConfig& config) {
  impl_.reset();
  config_ = config;
  // OR-ing the sizes lets one low-bit test cover both: 1280 | 721 is odd and is refused, since
  // 4:2:0 chroma planes have half the width and height.
  if (config.width < 16 || config.height < 16 || (config.width | config.height) & 1 ||
      config.fps <= 0 || config.bitrateKbps <= 0) {
    error_ = "invalid picture size, rate or bitrate";
    return false;
  }
  av_log_set_level(AV_LOG_ERROR);
  const AVCodec* codec = avcodec_find_encoder_by_name("libx264");
  if (codec == nullptr) {
    error_ = "libx264 encoder not available";
    return false;
  }
  auto impl = std::make_unique<Impl>();
  impl->ctx = avcodec_alloc_context3(codec);
  impl->frame = av_frame_alloc();
  impl->packet = av_packet_alloc();
  if (!impl->ctx || !impl->frame || !impl->packet) {
    error_ = "out of memory";
    return false;
  }
  AVCodecContext* c = impl->ctx;
  c->width = config.width;
  c->height = config.height;
  c->pix_fmt = AV_PIX_FMT_YUV420P;
  c->time_base = AVRational{1, config.fps};
  c->framerate = AVRational{config.fps, 1};
  c->bit_rate = static_cast<int64_t>(config.bitrateKbps) * 1000;
  c->rc_max_rate = c->bit_rate;
  // Room for two average pictures, in bits: 4000 kbit/s at 30 fps gives 4000000 / 30 = 133333,
  // times 2 = 266666. A small buffer keeps a large picture from taking long to send.
  c->rc_buffer_size = static_cast<int>(c->bit_rate / config.fps * 2);
  c->gop_size = config.gopFrames > 0 ? config.gopFrames : config.fps * 2;
  c->keyint_min = 1;
  c->max_b_frames = 0;
  c->thread_count = 1;  // one slice per picture
  av_opt_set(c->priv_data, "preset", "veryfast", 0);
  av_opt_set(c->priv_data, "tune", "zerolatency", 0);
  av_opt_set(c->priv_data, "profile", "baseline", 0);
  int rc = avcodec_open2(c, codec, nullptr);
  if (rc < 0) {
    error_ = "avcodec_open2: " + avError(rc);
    return false;
  }
  AVFrame* f = impl->frame;
  f->format = AV_PIX_FMT_YUV420P;
  f->width = config.width;
  f->height = config.height;
  rc = av_frame_get_buffer(f, 0);
  if (rc < 0) {
    error_ = "av_frame_get_buffer: " + avError(rc);
    return false;
  }
  impl_ = std::move(impl);
  return true;
}

bool H264Encoder::encode(const YuvFrame& in, int64_t pts, std::vector<EncodedAccessUnit>* out) {
  if (!impl_) {
    error_ = "encoder not open";
    return false;
  }
  if (in.width != config_.width || in.height != config_.height) {
    error_ = "picture size does not match the encoder";
    return false;
  }
  AVFrame* f = impl_->frame;
  // The encoder may still hold a reference to the previous picture's buffer; this gives the frame
  // its own buffer in that case, so the copy below cannot alter it.
  int rc = av_frame_make_writable(f);
  if (rc < 0) {
    error_ = "av_frame_make_writable: " + avError(rc);
    return false;
  }
  const uint8_t* planes[3] = {in.y.data(), in.u.data(), in.v.data()};
  int widths[3] = {in.width, in.width / 2, in.width / 2};
  int heights[3] = {in.height, in.height / 2, in.height / 2};
  for (int p = 0; p < 3; ++p) {
    for (int row = 0; row < heights[p]; ++row) {
      // Copied row by row because linesize may include padding, while the source planes are read
      // as packed rows.
      std::memcpy(f->data[p] + row * f->linesize[p], planes[p] + row * widths[p], widths[p]);
    }
  }
  f->pts = pts;
  // A forced request covers one picture; NONE leaves the type to the encoder.
  f->pict_type = forceIdr_ ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
  forceIdr_ = false;
  rc = avcodec_send_frame(impl_->ctx, f);
  if (rc < 0) {
    error_ = "avcodec_send_frame: " + avError(rc);
    return false;
  }
  for (;;) {
    rc = avcodec_receive_packet(impl_->ctx, impl_->packet);
    // EAGAIN means that the encoder wants another picture first, so a successful call may add
    // nothing to `out`.
    if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) break;
    if (rc < 0) {
      error_ = "avcodec_receive_packet: " + avError(rc);
      return false;
    }
    EncodedAccessUnit au;
    au.data = normalizeAnnexB(impl_->packet->data, static_cast<size_t>(impl_->packet->size));
    au.pts = impl_->packet->pts;
    au.idr = containsIdr(au.data.data(), au.data.size());
    av_packet_unref(impl_->packet);
    if (!au.data.empty()) out->push_back(std::move(au));
  }
  return true;
}

}  // namespace sender
