/*
 * Turns the bytes of a pointer image into RGBA pixels, and draws a built-in arrow from text rows.
 * The format is told from the leading bytes: PNG and BMP go straight to FFmpeg, anything else is
 * tried as an icon directory, whose chosen entry is decoded as PNG or first rebuilt into a
 * complete BMP file. Output is reset before decoding and again on failure, so a caller sees either
 * a whole image or an empty one.
 */
#include "cursor_image.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cstring>

namespace demo {

namespace {

constexpr int kMaxSide = 512;

uint16_t le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
// Each byte is widened to unsigned before its shift; as a plain int, a top byte of 0x80 or more
// would be shifted into the sign bit.
uint32_t le32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
void putLe32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

bool isPng(const uint8_t* d, size_t n) {
  static const uint8_t kSig[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  return n >= 8 && std::memcmp(d, kSig, 8) == 0;
}

// One picture of an image codec, converted to RGBA.
bool decodeWith(AVCodecID id, const uint8_t* data, size_t length, RgbaImage* out) {
  const AVCodec* codec = avcodec_find_decoder(id);
  // The cap of 16 MiB also keeps the length within the int that packet->size holds.
  if (codec == nullptr || length == 0 || length > (1u << 24)) return false;
  AVCodecContext* ctx = avcodec_alloc_context3(codec);
  AVPacket* packet = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  // FFmpeg's decoders may read beyond the end of the packet, so they get a copy followed by zeroed
  // padding; packet->size still counts the real bytes alone.
  std::vector<uint8_t> padded(data, data + length);
  padded.resize(length + AV_INPUT_BUFFER_PADDING_SIZE, 0);
  bool ok = false;
  if (ctx != nullptr && packet != nullptr && frame != nullptr) {
    // Frame threads could hold the picture back for later packets, but here one packet is sent and
    // one frame is asked for.
    ctx->thread_count = 1;
    packet->data = padded.data();
    packet->size = static_cast<int>(length);
    if (avcodec_open2(ctx, codec, nullptr) == 0 && avcodec_send_packet(ctx, packet) == 0 &&
        avcodec_receive_frame(ctx, frame) == 0 && frame->width > 0 && frame->height > 0 &&
        frame->width <= kMaxSide && frame->height <= kMaxSide) {
      // Source and destination have the same size, so this changes the pixel format only and point
      // sampling loses nothing.
      SwsContext* sws = sws_getContext(
          frame->width, frame->height, static_cast<AVPixelFormat>(frame->format), frame->width,
          frame->height, AV_PIX_FMT_RGBA, SWS_POINT, nullptr, nullptr, nullptr);
      if (sws != nullptr) {
        out->width = frame->width;
        out->height = frame->height;
        out->pixels.assign(static_cast<size_t>(frame->width) * frame->height * 4, 0);
        uint8_t* dst[4] = {out->pixels.data(), nullptr, nullptr, nullptr};
        int dstStride[4] = {frame->width * 4, 0, 0, 0};
        sws_scale(sws, frame->data, frame->linesize, 0, frame->height, dst, dstStride);
        sws_freeContext(sws);
        ok = true;
      }
    }
  }
  // Success and failure both end here; the three free functions accept pointers that are still
  // null.
  av_frame_free(&frame);
  av_packet_free(&packet);
  avcodec_free_context(&ctx);
  return ok;
}

// ICO (type 1) and CUR (type 2): a directory of images, each a PNG file or
// a BMP without its file header whose height counts the AND mask too. The
// largest image is taken.
bool decodeIco(const uint8_t* d, size_t n, RgbaImage* out) {
  if (n < 6 || le16(d) != 0 || (le16(d + 2) != 1 && le16(d + 2) != 2)) return false;
  const bool cursor = le16(d + 2) == 2;
  const size_t count = le16(d + 4);
  // The header takes 6 bytes and each entry 16, so a directory of two images needs at least 38
  // bytes.
  if (count == 0 || n < 6 + 16 * count) return false;
  size_t best = count;
  int bestArea = -1;
  for (size_t i = 0; i < count; ++i) {
    const uint8_t* e = d + 6 + 16 * i;
    // A side is stored in one byte, where 0 stands for 256.
    const int w = e[0] == 0 ? 256 : e[0];
    const int h = e[1] == 0 ? 256 : e[1];
    const uint32_t size = le32(e + 8);
    const uint32_t offset = le32(e + 12);
    // Testing the offset first keeps n - offset from wrapping below zero. Entries that fail are
    // skipped, not fatal.
    if (offset > n || size > n - offset || size < 8) continue;
    // Being strict, the comparison keeps the first of several entries of equal area.
    if (w * h > bestArea) {
      bestArea = w * h;
      best = i;
    }
  }
  if (best == count) return false;
  const uint8_t* e = d + 6 + 16 * best;
  const uint8_t* image = d + le32(e + 12);
  const uint32_t size = le32(e + 8);
  bool ok = false;
  if (isPng(image, size)) {
    ok = decodeWith(AV_CODEC_ID_PNG, image, size, out);
  } else if (size >= 40 && le32(image) >= 40) {
    // A BMP file of the bitmap: its file header, then the info header with
    // the height of the colour part alone.
    std::vector<uint8_t> bmp(14 + size);
    bmp[0] = 'B';
    bmp[1] = 'M';
    putLe32(&bmp[2], static_cast<uint32_t>(bmp.size()));
    // The size check above covers these reads, the furthest of which ends at byte 36 of the info
    // header.
    const uint32_t infoSize = le32(image);
    const uint16_t bits = le16(image + 14);
    const uint32_t colours = le32(image + 32);
    // A palette entry takes 4 bytes, and a colour count of 0 means the full 2^bits. With 4 bits
    // and count 0 that is 16 * 4 = 64 bytes, so after a 40-byte info header the pixels start at 14
    // + 40 + 64 = 118.
    const uint32_t palette = bits <= 8 ? (colours != 0 ? colours : (1u << bits)) * 4 : 0;
    putLe32(&bmp[10], 14 + infoSize + palette);
    std::memcpy(&bmp[14], image, size);
    const int32_t height = static_cast<int32_t>(le32(image + 8));
    // A 32 x 32 icon states height 64 for colours plus mask; halving gives 32. The signed division
    // keeps a negative height, which marks rows stored top-down, negative.
    putLe32(&bmp[14 + 8], static_cast<uint32_t>(height / 2));
    ok = decodeWith(AV_CODEC_ID_BMP, bmp.data(), bmp.size(), out);
    if (ok && bits == 32) {
      // An icon whose alpha is all zero takes its pixels as opaque.
      bool anyAlpha = false;
      for (size_t i = 3; i < out->pixels.size(); i += 4) anyAlpha |= out->pixels[i] != 0;
      if (!anyAlpha) {
        for (size_t i = 3; i < out->pixels.size(); i += 4) out->pixels[i] = 255;
      }
    }
  }
  if (ok && cursor) {
    // Only a CUR entry has the pointing pixel in these two fields. It is held inside the image: x
    // = 40 in a picture 32 wide becomes 31.
    out->hotX = std::min<int>(le16(e + 4), out->width - 1);
    out->hotY = std::min<int>(le16(e + 6), out->height - 1);
  }
  return ok;
}

}  // namespace

bool decodeCursorImage(const uint8_t* data, size_t length, RgbaImage* out) {
  *out = RgbaImage();
  if (data == nullptr || length < 8) return false;
  bool ok = false;
  if (isPng(data, length)) {
    ok = decodeWith(AV_CODEC_ID_PNG, data, length, out);
  } else if (data[0] == 'B' && data[1] == 'M') {
    ok = decodeWith(AV_CODEC_ID_BMP, data, length, out);
  } else {
    ok = decodeIco(data, length, out);
  }
  if (!ok) *out = RgbaImage();
  return ok;
}

RgbaImage builtInArrow() {
  // Rows of the arrow: '#' edge, '.' fill, ' ' clear.
  static const char* const kRows[] = {
      "#",           "##",           "#.#",         "#..#",        "#...#",
      "#....#",      "#.....#",      "#......#",    "#.......#",   "#........#",
      "#.........#", "#......#####", "#...#..#",    "#..# #..#",   "#.#  #..#",
      "##    #..#",  "#     #..#",   "       #..#", "       ####",
  };
  RgbaImage a;
  a.width = 12;
  a.height = static_cast<int>(sizeof(kRows) / sizeof(kRows[0]));
  a.pixels.assign(static_cast<size_t>(a.width) * a.height * 4, 0);
  for (int y = 0; y < a.height; ++y) {
    // Rows differ in length, so the terminator ends a short one; pixels to its right keep alpha 0.
    for (int x = 0; kRows[y][x] != '\0' && x < a.width; ++x) {
      const char c = kRows[y][x];
      if (c == ' ') continue;
      uint8_t* p = &a.pixels[(static_cast<size_t>(y) * a.width + x) * 4];
      const uint8_t v = c == '#' ? 0 : 255;
      p[0] = p[1] = p[2] = v;
      p[3] = 255;
    }
  }
  return a;
}

}  // namespace demo
