// The player's H.264 decoder: each access unit gives its picture at once,
// whole, however many slices the sender cut it into.
#include "h264_decoder.h"

#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/opt.h>
}

#include <cstdlib>
#include <string>
#include <vector>

namespace demo {
namespace {

constexpr int kWidth = 320;
constexpr int kHeight = 240;

struct Unit {
  std::vector<uint8_t> bytes;
  int64_t pts = 0;
};

// Y of picture `i` at row `y`: each quarter of the rows its own level, which
// moves from picture to picture, so that every slice of every picture is
// checked.
uint8_t level(int i, int y) { return static_cast<uint8_t>(40 + 40 * (y * 4 / kHeight) + 3 * i); }

// libx264 through libavcodec with `slices` slices a picture, no B-frames.
std::vector<Unit> encode(int count, int slices) {
  std::vector<Unit> units;
  const AVCodec* codec = avcodec_find_encoder_by_name("libx264");
  if (codec == nullptr) return units;
  AVCodecContext* ctx = avcodec_alloc_context3(codec);
  AVFrame* frame = av_frame_alloc();
  AVPacket* pkt = av_packet_alloc();
  ctx->width = kWidth;
  ctx->height = kHeight;
  ctx->pix_fmt = AV_PIX_FMT_YUV420P;
  ctx->time_base = AVRational{1, 60};
  ctx->gop_size = 30;
  ctx->max_b_frames = 0;
  ctx->thread_count = 1;  // the slices asked for, not one a thread
  ctx->bit_rate = 2000000;
  av_opt_set(ctx->priv_data, "preset", "veryfast", 0);
  av_opt_set(ctx->priv_data, "tune", "zerolatency", 0);
  const std::string params = "slices=" + std::to_string(slices);
  av_opt_set(ctx->priv_data, "x264-params", params.c_str(), 0);
  if (avcodec_open2(ctx, codec, nullptr) == 0) {
    frame->format = ctx->pix_fmt;
    frame->width = kWidth;
    frame->height = kHeight;
    av_frame_get_buffer(frame, 32);
    for (int i = 0; i < count; ++i) {
      av_frame_make_writable(frame);
      for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) frame->data[0][y * frame->linesize[0] + x] = level(i, y);
      }
      for (int p = 1; p < 3; ++p) {
        for (int y = 0; y < kHeight / 2; ++y) {
          for (int x = 0; x < kWidth / 2; ++x) frame->data[p][y * frame->linesize[p] + x] = 128;
        }
      }
      frame->pts = i;
      avcodec_send_frame(ctx, frame);
      while (avcodec_receive_packet(ctx, pkt) == 0) {
        units.push_back({std::vector<uint8_t>(pkt->data, pkt->data + pkt->size), pkt->pts});
        av_packet_unref(pkt);
      }
    }
  }
  av_packet_free(&pkt);
  av_frame_free(&frame);
  avcodec_free_context(&ctx);
  return units;
}

// Slices in one Annex B access unit (NAL types 1 and 5).
int slicesIn(const std::vector<uint8_t>& au) {
  int n = 0;
  for (size_t i = 0; i + 3 < au.size(); ++i) {
    if (au[i] == 0 && au[i + 1] == 0 && au[i + 2] == 1) {
      const int type = au[i + 3] & 0x1f;
      if (type == 1 || type == 5) ++n;
    }
  }
  return n;
}

class SlicedStream : public ::testing::TestWithParam<int> {};

TEST_P(SlicedStream, EveryUnitGivesItsWholePictureAtOnce) {
  const int slices = GetParam();
  const std::vector<Unit> units = encode(12, slices);
  ASSERT_EQ(units.size(), 12u) << "libx264 through libavcodec";
  ASSERT_EQ(slicesIn(units[1].bytes), slices);
  H264Decoder decoder(1);
  ASSERT_TRUE(decoder.open());
  for (size_t i = 0; i < units.size(); ++i) {
    const int64_t ts = 1000 + 16667 * static_cast<int64_t>(i);
    std::vector<int64_t> pts;
    const int n =
        decoder.decode(units[i].bytes.data(), units[i].bytes.size(), ts, [&](const AVFrame* pic) {
          pts.push_back(pic->pts);
          ASSERT_EQ(pic->width, kWidth);
          ASSERT_EQ(pic->height, kHeight);
          // The middle row of every quarter: each
          // slice was decoded.
          for (int q = 0; q < 4; ++q) {
            const int y = q * kHeight / 4 + kHeight / 8;
            const int got = pic->data[0][y * pic->linesize[0] + kWidth / 2];
            EXPECT_NEAR(got, level(static_cast<int>(i), y), 4) << "unit " << i << ", quarter " << q;
          }
        });
    // A decoder that keeps pictures back (frame threads) gives none here.
    EXPECT_EQ(n, 1) << "unit " << i;
    ASSERT_EQ(pts.size(), 1u) << "unit " << i;
    EXPECT_EQ(pts[0], ts);
  }
}

INSTANTIATE_TEST_SUITE_P(Slices, SlicedStream, ::testing::Values(1, 4));

}  // namespace
}  // namespace demo
