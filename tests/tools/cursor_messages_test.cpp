// The sender's cursor messages: their bytes, and what the receiver's cursor
// stream makes of them.
#include "sender/cursor_messages.h"

#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <cstring>
#include <vector>

#include "media/cursor_stream.h"
#include "sender/rtp_packet_builder.h"
#include "support/stream_fakes.h"

namespace sender {
namespace {

using Bytes = std::vector<uint8_t>;

// The RGBA pixels FFmpeg's PNG decoder reads from a file (empty on failure).
Bytes decodePng(const Bytes& png, int* side) {
  Bytes out;
  const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_PNG);
  AVCodecContext* ctx = avcodec_alloc_context3(codec);
  AVPacket* packet = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  Bytes padded(png);
  padded.resize(png.size() + AV_INPUT_BUFFER_PADDING_SIZE, 0);
  packet->data = padded.data();
  packet->size = static_cast<int>(png.size());
  if (avcodec_open2(ctx, codec, nullptr) == 0 && avcodec_send_packet(ctx, packet) == 0 &&
      avcodec_receive_frame(ctx, frame) == 0 && frame->format == AV_PIX_FMT_RGBA) {
    *side = frame->width;
    for (int row = 0; row < frame->height; ++row) {
      const uint8_t* p = frame->data[0] + static_cast<ptrdiff_t>(row) * frame->linesize[0];
      out.insert(out.end(), p, p + frame->width * 4);
    }
  }
  av_frame_free(&frame);
  av_packet_free(&packet);
  avcodec_free_context(&ctx);
  return out;
}

TEST(CursorMessages, PositionAndShapeBytes) {
  EXPECT_EQ(cursorPositionMessage(0x0102, 0x0304), (Bytes{
                                                       0x01,        // type: position
                                                       0x00, 0x07,  // length
                                                       0x01, 0x02,  // x
                                                       0x03, 0x04,  // y
                                                   }));
  // A 5-byte image in messages of at most 21 bytes: 3 bytes in the shape
  // message, 2 in one continuation.
  const auto m = cursorShapeMessages(0x0A0B, 17, 18, kCursorShapeColour, {1, 2, 3, 4, 5}, 21);
  ASSERT_EQ(m.size(), 2u);
  EXPECT_EQ(m[0], (Bytes{
                      0x02,                    // type: shape
                      0x00, 0x15,              // length 21
                      0x00, 0x00, 0x00, 0x05,  // total image size
                      0x0A, 0x0B,              // image id
                      0x00, 0x11,              // x
                      0x00, 0x12,              // y
                      0x02,                    // shape type
                      0x00, 0x00, 0x00, 0x00,  // not read
                      0x01, 0x02, 0x03,        // first piece
                  }));
  EXPECT_EQ(m[1], (Bytes{
                      0x03,                    // type: continuation
                      0x00, 0x0F,              // length 15
                      0x00, 0x00, 0x00, 0x05,  // total image size
                      0x0A, 0x0B,              // image id
                      0x00, 0x00, 0x00, 0x03,  // offset of the piece
                      0x04, 0x05,              // piece
                  }));
}

class Recorder : public cm::CursorEventListener {
 public:
  void onCursorNoImage() override { ++noImage; }
  void onCursorPosition(int x, int y) override { positions.push_back({x, y}); }
  void onCursorShape(const uint8_t* image, int size) override {
    images.emplace_back(image, image + size);
  }
  int noImage = 0;
  std::vector<std::pair<int, int>> positions;
  std::vector<Bytes> images;
};

// The animation's messages in RTP packets through the receiver's stream: one
// image per second, alternating one message and several, each delivered
// whole and once; a position for every other picture.
TEST(CursorMessages, AnimationReachesTheReceiverStream) {
  media_test::FakeOwner owner;
  Recorder got;
  cm::CursorStream stream(&owner, &got);
  RtpPacketBuilder rtp(kRtpCursorPayloadType, 0x1234);
  CursorAnimation animation(320, 240);
  constexpr int kFps = 10;
  size_t packets = 0;
  for (int n = 0; n < 3 * kFps; ++n) {
    for (const Bytes& m : animation.messagesFor(n, kFps)) {
      ASSERT_LE(m.size(), kCursorMaxMessage);
      Bytes p = rtp.build(m.data(), m.size(), static_cast<uint32_t>(n * 9000), true);
      stream.dispatchDecData(p.data(), static_cast<int>(p.size()));
      ++packets;
    }
  }
  ASSERT_EQ(got.images.size(), 3u);
  // PNG files whose pixels are the animation's.
  const int sides[] = {CursorAnimation::kSmallSide, CursorAnimation::kLargeSide,
                       CursorAnimation::kSmallSide};
  for (size_t i = 0; i < 3; ++i) {
    ASSERT_GT(got.images[i].size(), 8u);
    EXPECT_EQ(0, std::memcmp(got.images[i].data(), "\x89PNG\r\n\x1a\n", 8));
    int side = 0;
    EXPECT_EQ(decodePng(got.images[i], &side),
              CursorAnimation::pixels(sides[i], static_cast<uint16_t>(i + 2)))
        << "image " << i;
    EXPECT_EQ(sides[i], side);
  }
  EXPECT_LT(got.images[0].size(), kCursorMaxMessage - kCursorShapeHeaderSize)
      << "the small image fits one message";
  EXPECT_EQ(got.images[0], CursorAnimation::image(CursorAnimation::kSmallSide, 2));
  EXPECT_EQ(got.images[1], CursorAnimation::image(CursorAnimation::kLargeSide, 3));
  EXPECT_EQ(got.images[2], CursorAnimation::image(CursorAnimation::kSmallSide, 4));
  EXPECT_EQ(animation.imagesSent(), 3u);
  // The large image is stored uncompressed: it needs several messages.
  const size_t largeMessages =
      cursorShapeMessages(3, 0, 0, kCursorShapeColour,
                          CursorAnimation::image(CursorAnimation::kLargeSide, 3))
          .size();
  EXPECT_GE(largeMessages, 8u);
  EXPECT_EQ(packets, 3u * kFps - 3 + 1 + largeMessages + 1);
  // Positions: every picture but picture 10, whose image came in pieces.
  ASSERT_EQ(got.positions.size(), 3u * kFps - 1);
  EXPECT_EQ(got.positions[0], std::make_pair(240, 120));
  EXPECT_EQ(got.noImage, 0);
}

}  // namespace
}  // namespace sender
