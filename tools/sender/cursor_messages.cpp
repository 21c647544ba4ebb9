#include "sender/cursor_messages.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
}

#include <algorithm>
#include <cmath>

#include "platform/byte_io.h"

namespace sender {

using platform::storeBe16;
using platform::storeBe32;

std::vector<uint8_t> cursorPositionMessage(uint16_t x, uint16_t y) {
  std::vector<uint8_t> m(kCursorPositionSize);
  m[0] = kCursorMsgPosition;
  storeBe16(&m[1], static_cast<uint16_t>(kCursorPositionSize));
  storeBe16(&m[3], x);
  storeBe16(&m[5], y);
  return m;
}

std::vector<std::vector<uint8_t>> cursorShapeMessages(uint16_t imageId, uint16_t x, uint16_t y,
                                                      uint8_t shapeType,
                                                      const std::vector<uint8_t>& image,
                                                      size_t maxMessage) {
  // The lower bound leaves room for at least one image byte after the larger of the two headers,
  // so the loop below always advances. The upper one exists because the length field has 16 bits.
  maxMessage = std::min<size_t>(std::max(maxMessage, kCursorShapeHeaderSize + 1), 0xFFFF);
  const uint32_t total = static_cast<uint32_t>(image.size());
  std::vector<std::vector<uint8_t>> out;
  size_t piece = std::min(image.size(), maxMessage - kCursorShapeHeaderSize);
  // Zero-filled, which also supplies header bytes 14 to 17; no line below writes them.
  std::vector<uint8_t> m(kCursorShapeHeaderSize + piece, 0);
  m[0] = kCursorMsgShape;
  storeBe16(&m[1], static_cast<uint16_t>(m.size()));
  storeBe32(&m[3], total);
  storeBe16(&m[7], imageId);
  storeBe16(&m[9], x);
  storeBe16(&m[11], y);
  m[13] = shapeType;
  std::copy(image.begin(), image.begin() + static_cast<std::ptrdiff_t>(piece),
            m.begin() + kCursorShapeHeaderSize);
  out.push_back(std::move(m));
  size_t offset = piece;
  // With 9216 bytes and a limit of 1200, the shape message carries 1182, six continuations carry
  // 1187 each and a seventh the last 912: 8 messages. An empty image never enters the loop.
  while (offset < image.size()) {
    piece = std::min(image.size() - offset, maxMessage - kCursorContinuationHeaderSize);
    std::vector<uint8_t> c(kCursorContinuationHeaderSize + piece);
    c[0] = kCursorMsgContinuation;
    storeBe16(&c[1], static_cast<uint16_t>(c.size()));
    storeBe32(&c[3], total);
    storeBe16(&c[7], imageId);
    storeBe32(&c[9], static_cast<uint32_t>(offset));
    std::copy(image.begin() + static_cast<std::ptrdiff_t>(offset),
              image.begin() + static_cast<std::ptrdiff_t>(offset + piece),
              c.begin() + kCursorContinuationHeaderSize);
    out.push_back(std::move(c));
    offset += piece;
  }
  return out;
}

namespace {

// One RGBA picture as a PNG file; `level` is zlib's (0: stored).
std::vector<uint8_t> encodePng(const std::vector<uint8_t>& rgba, int side, int level) {
  std::vector<uint8_t> out;
  const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_PNG);
  AVCodecContext* ctx = codec != nullptr ? avcodec_alloc_context3(codec) : nullptr;
  AVFrame* frame = av_frame_alloc();
  AVPacket* packet = av_packet_alloc();
  if (ctx != nullptr && frame != nullptr && packet != nullptr) {
    ctx->width = side;
    ctx->height = side;
    ctx->pix_fmt = AV_PIX_FMT_RGBA;
    ctx->time_base = AVRational{1, 25};
    ctx->compression_level = level;
    frame->format = AV_PIX_FMT_RGBA;
    frame->width = side;
    frame->height = side;
    if (avcodec_open2(ctx, codec, nullptr) == 0 && av_frame_get_buffer(frame, 0) == 0) {
      for (int row = 0; row < side; ++row) {
        std::copy_n(&rgba[static_cast<size_t>(row) * side * 4], static_cast<size_t>(side) * 4,
                    frame->data[0] + static_cast<ptrdiff_t>(row) * frame->linesize[0]);
      }
      if (avcodec_send_frame(ctx, frame) == 0 && avcodec_receive_packet(ctx, packet) == 0) {
        out.assign(packet->data, packet->data + packet->size);
      }
    }
  }
  av_packet_free(&packet);
  av_frame_free(&frame);
  avcodec_free_context(&ctx);
  return out;
}

}  // namespace

std::vector<uint8_t> CursorAnimation::image(int side, uint16_t id) {
  return encodePng(pixels(side, id), side, side > kSmallSide ? 0 : 9);
}

std::vector<uint8_t> CursorAnimation::pixels(int side, uint16_t id) {
  // An arrow-like triangle, its colour taken from the id so that every image
  // differs from the one before.
  std::vector<uint8_t> rgba(static_cast<size_t>(side) * side * 4, 0);
  for (int row = 0; row < side; ++row) {
    for (int col = 0; col <= row; ++col) {
      uint8_t* p = &rgba[(static_cast<size_t>(row) * side + col) * 4];
      p[0] = static_cast<uint8_t>(id * 40);
      p[1] = static_cast<uint8_t>(255 - row * 4);
      p[2] = static_cast<uint8_t>(col * 4);
      p[3] = 255;
    }
  }
  return rgba;
}

// Call it once per picture, since each call that is due an image takes a new id.
std::vector<std::vector<uint8_t>> CursorAnimation::messagesFor(int64_t n, int fps) {
  // Seconds serve directly as radians, so one circle takes about 6.3 s. A rate of 0 or less pins
  // the pointer and sends positions only.
  const double t = fps > 0 ? static_cast<double>(n) / fps : 0;
  const double cx = width_ / 2.0, cy = height_ / 2.0;
  // A third of the shorter side keeps the circle inside the picture: at 1280x720 the radius is 240
  // around (640, 360), and picture 0 puts the pointer at (880, 360).
  const double r = std::min(width_, height_) / 3.0;
  const auto x = static_cast<uint16_t>(std::lround(cx + r * std::cos(t)));
  const auto y = static_cast<uint16_t>(std::lround(cy + r * std::sin(t)));
  if (fps > 0 && n % fps == 0) {
    ++imageId_;
    ++imagesSent_;
    // Even seconds get the small image and odd ones the large.
    const int side = (n / fps) % 2 == 0 ? kSmallSide : kLargeSide;
    return cursorShapeMessages(imageId_, x, y, kCursorShapeColour, image(side, imageId_));
  }
  return {cursorPositionMessage(x, y)};
}

}  // namespace sender
