// FFmpeg's software scaler for one source size and format, and the copy of a
// decoded picture into a pool buffer as packed planar YUV 4:2:0 (what the
// window's IYUV texture takes): pictures in other formats (4:2:2, 4:4:4,
// high bit depth) are converted at the same size first.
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
class PictureCopier {
 public:
  PictureCopier() = default;
  ~PictureCopier();
  PictureCopier(const PictureCopier&) = delete;
  PictureCopier& operator=(const PictureCopier&) = delete;

  // Bytes the picture takes as packed YUV 4:2:0.
  static size_t bytesFor(int width, int height);
  // Copies pic (any format the scaler reads) into out; false when it could
  // not be converted or copied (out->size is then 0).
  bool copy(const AVFrame* pic, YuvFrameBuffer* out);
  bool converting() const { return converter_ != nullptr; }

 private:
  std::unique_ptr<SwsScaler> converter_;
  AVFrame* converted_ = nullptr;
};

}  // namespace demo
