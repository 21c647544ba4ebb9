// Decoded pictures into pool buffers as planar YUV 4:2:0 (what the window's
// IYUV texture takes): a 4:2:0 picture by reference to the decoder's own
// planes, with no copy; pictures in other formats (4:2:2, 4:4:4, high bit
// depth) converted at the same size by FFmpeg's software scaler into the
// buffer's bytes.
#pragma once

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/pixfmt.h>
}

#include <memory>

#include "picture_pool.h"

struct SwsContext;

namespace demo {

class SwsScaler {
 public:
  struct ResizeInfo {
    int src_w = 0;
    int src_h = 0;
    int src_format = AV_PIX_FMT_NONE;
    int dst_w = 0;
    int dst_h = 0;
    int dst_format = AV_PIX_FMT_YUV420P;
  };
  static constexpr int kSizeMismatch = -2;
  static constexpr int kFormatMismatch = -3;

  SwsScaler() = default;
  ~SwsScaler();
  SwsScaler(const SwsScaler&) = delete;
  SwsScaler& operator=(const SwsScaler&) = delete;

  // False when the scaler cannot be made for these settings.
  bool init(const ResizeInfo& info);
  // Scales every row of src into dst (allocated for the output settings):
  // 0, kSizeMismatch or kFormatMismatch (nothing written), or -1.
  int scale(const AVFrame* src, AVFrame* dst);
  const ResizeInfo& resizeInfo() const { return resizeInfo_; }

 private:
  ResizeInfo resizeInfo_;
  SwsContext* context_ = nullptr;
};

// True for the formats the texture takes as they are.
bool isYuv420(int format);

// Turns decoded pictures into pool buffers, converting when needed.
class PictureConverter {
 public:
  PictureConverter() = default;
  ~PictureConverter();
  PictureConverter(const PictureConverter&) = delete;
  PictureConverter& operator=(const PictureConverter&) = delete;

  // Bytes a picture takes as packed YUV 4:2:0.
  static size_t bytesFor(int width, int height);
  // Bytes a pool buffer needs for a picture of this format: none for 4:2:0.
  static size_t bufferBytesFor(const AVFrame* pic);
  // Puts pic (any format the scaler reads) into out, a released buffer:
  // a reference to it when it is 4:2:0, else converted. False when it could
  // not be (out is then released).
  bool put(const AVFrame* pic, YuvFrameBuffer* out);
  bool converting() const { return converter_ != nullptr; }

 private:
  std::unique_ptr<SwsScaler> converter_;
  AVFrame* converted_ = nullptr;
};

}  // namespace demo
