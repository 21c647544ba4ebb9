/*
 * Lays out a decoded picture as three 4:2:0 planes in a YuvFrameBuffer. PictureConverter::put
 * references a picture that is 4:2:0 already and runs others through an SwsScaler of the same
 * size, then packs the result into the buffer's own memory. The scaler and its target frame are
 * kept between calls and rebuilt when the source's size or format changes.
 */
#include "picture_converter.h"

extern "C" {
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

#include <cstdio>

#include "console.h"

namespace demo {

SwsScaler::~SwsScaler() { sws_freeContext(context_); }

bool SwsScaler::init(const ResizeInfo& info) {
  sws_freeContext(context_);
  resizeInfo_ = info;
  context_ = sws_getContext(info.src_w, info.src_h, static_cast<AVPixelFormat>(info.src_format),
                            info.dst_w, info.dst_h, static_cast<AVPixelFormat>(info.dst_format),
                            SWS_BICUBIC, nullptr, nullptr, nullptr);
  return context_ != nullptr;
}

int SwsScaler::scale(const AVFrame* src, AVFrame* dst) {
  // Checked first because sws_scale goes by the sizes and format the context was made for and
  // cannot see that the frame differs.
  if (src->width != resizeInfo_.src_w || src->height != resizeInfo_.src_h) {
    debug("SRCSIZE_ERR src_frame size (%d,%d) resizeInfo_ src:(%d,%d)", src->width, src->height,
          resizeInfo_.src_w, resizeInfo_.src_h);
    return kSizeMismatch;
  }
  if (src->format != resizeInfo_.src_format) {
    debug("SRCSIZE_ERR src_frame format %d, resizeInfo_ src_format:%d", src->format,
          resizeInfo_.src_format);
    return kFormatMismatch;
  }
  if (context_ == nullptr) return -1;
  const int rows =
      sws_scale(context_, src->data, src->linesize, 0, src->height, dst->data, dst->linesize);
  return rows == resizeInfo_.dst_h ? 0 : -1;
}

// YUVJ420P has the same plane layout and differs only in its full value range.
bool isYuv420(int format) { return format == AV_PIX_FMT_YUV420P || format == AV_PIX_FMT_YUVJ420P; }

PictureConverter::~PictureConverter() { av_frame_free(&converted_); }

// Alignment 1 means rows without padding: 1280 x 720 needs 921600 + 2 x 230400 = 1382400 bytes. An
// error from FFmpeg comes back as 0.
size_t PictureConverter::bytesFor(int width, int height) {
  const int n = av_image_get_buffer_size(AV_PIX_FMT_YUV420P, width, height, 1);
  return n > 0 ? static_cast<size_t>(n) : 0;
}

// 0 for a 4:2:0 picture, because put() references it and needs no memory of its own.
size_t PictureConverter::bufferBytesFor(const AVFrame* pic) {
  return isYuv420(pic->format) ? 0 : bytesFor(pic->width, pic->height);
}

bool PictureConverter::put(const AVFrame* pic, YuvFrameBuffer* out) {
  out->release();
  out->width = pic->width;
  out->height = pic->height;
  out->timestamp = pic->pts;
  if (isYuv420(pic->format)) {
    // The decoder's picture itself: its buffers are reference counted, and
    // the decoder takes a new one for its next picture.
    if (out->decoded == nullptr) out->decoded = av_frame_alloc();
    if (out->decoded == nullptr || av_frame_ref(out->decoded, pic) < 0) return false;
    // These pointers lead into out->decoded and hold as long as its reference does.
    for (int p = 0; p < 3; ++p) {
      out->planes[p] = out->decoded->data[p];
      out->pitches[p] = out->decoded->linesize[p];
    }
    return true;
  }
  const bool fits = converter_ != nullptr && converter_->resizeInfo().src_w == pic->width &&
                    converter_->resizeInfo().src_h == pic->height &&
                    converter_->resizeInfo().src_format == pic->format;
  if (!fits) {
    // New or changed source: a converter to 4:2:0 of the same size.
    SwsScaler::ResizeInfo info;
    info.src_w = info.dst_w = pic->width;
    info.src_h = info.dst_h = pic->height;
    info.src_format = pic->format;
    // conv becomes converter_ only when the target frame is ready too, so after a failure here
    // converter_ is null and the next picture tries again.
    auto conv = std::make_unique<SwsScaler>();
    av_frame_free(&converted_);
    converter_.reset();
    if (!conv->init(info)) return false;
    converted_ = av_frame_alloc();
    if (converted_ == nullptr) return false;
    converted_->format = AV_PIX_FMT_YUV420P;
    converted_->width = pic->width;
    converted_->height = pic->height;
    if (av_frame_get_buffer(converted_, 32) < 0) {
      error("Could not allocate frame data.");
      av_frame_free(&converted_);
      return false;
    }
    converter_ = std::move(conv);
  }
  if (converter_->scale(pic, converted_) != 0) return false;
  const size_t need = bytesFor(pic->width, pic->height);
  if (need == 0) return false;
  // The buffer grows but does not shrink here, so pictures of a steady size reuse it.
  if (out->data.size() < need) out->data.resize(need);
  const int n = av_image_copy_to_buffer(out->data.data(), static_cast<int>(out->data.size()),
                                        converted_->data, converted_->linesize, AV_PIX_FMT_YUV420P,
                                        pic->width, pic->height, 1);
  if (n < 0) {
    debug("av_image_copy_to_buffer failed %d", n);
    return false;
  }
  // Rounded up for odd sizes, as FFmpeg does: 5 x 3 gives chroma of 3 x 2, so the planes start at
  // 0, 15 and 21 and end at 27.
  const int cw = (pic->width + 1) / 2;
  const int ch = (pic->height + 1) / 2;
  out->planes[0] = out->data.data();
  out->planes[1] = out->planes[0] + static_cast<size_t>(pic->width) * pic->height;
  out->planes[2] = out->planes[1] + static_cast<size_t>(cw) * ch;
  out->pitches[0] = pic->width;
  out->pitches[1] = out->pitches[2] = cw;
  return true;
}

}  // namespace demo
