/*
 * Copies a decoded picture into a pool buffer's bytes as packed 4:2:0, going through the software
 * scaler first when the picture has another format. PictureCopier::copy() keeps one SwsScaler and
 * one intermediate frame, converted_, from picture to picture and makes both anew when the
 * source's size or format changes. An SwsScaler serves a single ResizeInfo: init() must succeed
 * before scale() can write anything. Neither class locks, so an instance must be used by one
 * thread at a time.
 */
#include "picture_copier.h"

extern "C" {
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

#include <cstdio>

#include "console.h"

namespace demo {

SwsScaler::~SwsScaler() { sws_freeContext(context_); }

// May be called again: the previous context is freed first, and sws_freeContext accepts the null
// of a first call. After a failure context_ is null, so scale() returns -1.
bool SwsScaler::init(const ResizeInfo& info) {
  sws_freeContext(context_);
  resizeInfo_ = info;
  context_ = sws_getContext(info.src_w, info.src_h, static_cast<AVPixelFormat>(info.src_format),
                            info.dst_w, info.dst_h, static_cast<AVPixelFormat>(info.dst_format),
                            SWS_BICUBIC, nullptr, nullptr, nullptr);
  return context_ != nullptr;
}

int SwsScaler::scale(const AVFrame* src, AVFrame* dst) {
  // sws_scale reads the planes by the size and format the context was made for, not by the frame's
  // own fields, so a frame that differs must be turned away before it.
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

bool isYuv420(int format) { return format == AV_PIX_FMT_YUV420P || format == AV_PIX_FMT_YUVJ420P; }

PictureCopier::~PictureCopier() { av_frame_free(&converted_); }

size_t PictureCopier::bytesFor(int width, int height) {
  // Alignment 1 means rows without padding. A 5x3 picture takes 15 bytes of Y and 3x2 = 6 each of
  // U and V, 27 in all.
  const int n = av_image_get_buffer_size(AV_PIX_FMT_YUV420P, width, height, 1);
  return n > 0 ? static_cast<size_t>(n) : 0;
}

bool PictureCopier::copy(const AVFrame* pic, YuvFrameBuffer* out) {
  out->size = 0;
  const AVFrame* src = pic;
  if (!isYuv420(pic->format)) {
    const bool fits = converter_ != nullptr && converter_->resizeInfo().src_w == pic->width &&
                      converter_->resizeInfo().src_h == pic->height &&
                      converter_->resizeInfo().src_format == pic->format;
    if (!fits) {
      // New or changed source: a converter to 4:2:0 of the same size.
      SwsScaler::ResizeInfo info;
      info.src_w = info.dst_w = pic->width;
      info.src_h = info.dst_h = pic->height;
      info.src_format = pic->format;
      auto conv = std::make_unique<SwsScaler>();
      // The old pair goes before anything can fail, and converter_ is set last. A non-null
      // converter_ therefore means that converted_ matches it, and after a failure the next
      // picture that needs converting starts afresh.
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
    src = converted_;
  }
  const size_t need = bytesFor(src->width, src->height);
  if (need == 0) return false;
  if (out->data.size() < need) out->data.resize(need);
  const int n =
      av_image_copy_to_buffer(out->data.data(), static_cast<int>(out->data.size()), src->data,
                              src->linesize, AV_PIX_FMT_YUV420P, src->width, src->height, 1);
  if (n < 0) {
    debug("av_image_copy_to_buffer failed %d", n);
    return false;
  }
  out->size = static_cast<size_t>(n);
  out->width = src->width;
  out->height = src->height;
  // Taken from pic, since scaling fills only the planes of converted_ and not its pts.
  out->timestamp = pic->pts;
  return true;
}

}  // namespace demo
