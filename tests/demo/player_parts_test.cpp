// The player's pieces without a window: layout, picture pool, decode queue,
// audio bound, pictures into the pool, options.
#include <gtest/gtest.h>

extern "C" {
#include <libavutil/frame.h>
}

#include <cstring>
#include <string>
#include <vector>

#include "au_queue.h"
#include "audio_fifo.h"
#include "demo_options.h"
#include "picture_converter.h"
#include "picture_pool.h"
#include "player_layout.h"

namespace demo {
namespace {

// One row of the layout table: the window and content sizes go into layoutPicture, and x, y, w, h
// are the rectangle expected back. The text in what is printed when a check fails, so it should
// tell the cases apart.
struct LayoutCase {
  const char* what;
  int winW, winH, contentW, contentH;
  int x, y, w, h;
};

class Layout : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(Layout, KeepsTheAspectRatioCentredWithEvenSides) {
  const LayoutCase& c = GetParam();
  const LayoutRect r = layoutPicture(c.winW, c.winH, c.contentW, c.contentH);
  EXPECT_EQ(r.x, c.x) << c.what;
  EXPECT_EQ(r.y, c.y) << c.what;
  EXPECT_EQ(r.w, c.w) << c.what;
  EXPECT_EQ(r.h, c.h) << c.what;
}

// The larger side ratio decides the scale, and the space left over is split evenly. The square
// case fits 500x500 to the height, giving 720x720 at x = (1280 - 720) / 2 = 280. A content size of
// 0x0 must give an all-zero rectangle, with no division by the missing size.
INSTANTIATE_TEST_SUITE_P(
    Cases, Layout,
    ::testing::Values(
        LayoutCase{"720p in its own size: unscaled at 0,0", 1280, 720, 1280, 720, 0, 0, 1280, 720},
        LayoutCase{"1080p scaled down to the window", 1280, 720, 1920, 1080, 0, 0, 1280, 720},
        // 1080 * 720 / 1920 = 405, rounded down to even.
        LayoutCase{"portrait: pillar-boxed", 1280, 720, 1080, 1920, 438, 0, 404, 720},
        LayoutCase{"square picture", 1280, 720, 500, 500, 280, 0, 720, 720},
        // 1080 * 720 / 1920 = 405 -> 404 rows, (1280 - 404) / 2 = 438.
        LayoutCase{"landscape in a tall window: letter-boxed", 720, 1280, 1920, 1080, 0, 438, 720,
                   404},
        LayoutCase{"no picture yet", 1280, 720, 0, 0, 0, 0, 0, 0}));

TEST(LayoutRotation, TurnedPictureIsDrawnIntoTheSwappedRectangle) {
  // A 1280x720 picture turned by 90 degrees shows as 720x1280: in a 1280x720
  // window it takes 404x720 at x 438; unturned it is drawn 720x404 about the
  // same centre.
  const LayoutRect shown = layoutPicture(1280, 720, 720, 1280);
  EXPECT_EQ(shown.w, 404);
  EXPECT_EQ(shown.h, 720);
  // The sides are swapped about the centre of shown, which is (640, 360). The 720x404 rectangle
  // therefore starts at 640 - 360 = 280 and 360 - 202 = 158, and turning it by 90 degrees about
  // that centre covers the shown area exactly.
  const LayoutRect d = drawRectForRotation(shown, 90);
  EXPECT_EQ(d.w, 720);
  EXPECT_EQ(d.h, 404);
  EXPECT_EQ(d.x + d.w / 2, shown.x + shown.w / 2);
  EXPECT_EQ(d.y + d.h / 2, shown.y + shown.h / 2);
  // A half turn keeps width and height in place, so the rectangle must come back unchanged.
  const LayoutRect same = drawRectForRotation(shown, 180);
  EXPECT_EQ(same.x, shown.x);
  EXPECT_EQ(same.w, shown.w);
}

TEST(PicturePool, RecyclesTheOldestReadyPictureOnceThirtyTwoExist) {
  PicturePool pool;
  EXPECT_EQ(pool.counters().allocated, PicturePool::kInitialCount);
  // Nothing returns to the free list in this loop, so the pool has to grow from its initial count
  // up to kMaxCount.
  for (int i = 0; i < PicturePool::kMaxCount; ++i) {
    FrameRef f = pool.getFree(100);
    ASSERT_NE(f, nullptr);
    // The timestamp serves as the picture's identity below, where the order of recycling is
    // checked.
    f->timestamp = i;
    pool.putReady(f);
  }
  EXPECT_EQ(pool.counters().allocated, 32);
  EXPECT_EQ(pool.counters().ready, 32);
  // Growing comes before recycling: no waiting picture is lost while the pool may still allocate.
  EXPECT_EQ(pool.counters().dropped, 0u);

  // No free buffer and no room for another: the oldest waiting picture (0)
  // is given up, then the next oldest (1).
  FrameRef a = pool.getFree(100);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->timestamp, 0);
  FrameRef b = pool.getFree(100);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->timestamp, 1);
  EXPECT_EQ(pool.counters().allocated, 32);
  EXPECT_EQ(pool.counters().dropped, 2u);
  // The display sees the rest in order.
  FrameRef next = pool.popReady();
  ASSERT_NE(next, nullptr);
  EXPECT_EQ(next->timestamp, 2);
  // The picture goes back as free, so the next getFree has no reason to take a ready one, and the
  // drop count stays at 2.
  pool.putFree(next);
  EXPECT_EQ(pool.getFree(100), next) << "a returned buffer is reused before any recycling";
  EXPECT_EQ(pool.counters().dropped, 2u);
}

TEST(PicturePool, NothingToRecycleWhenEveryBufferIsHeldOutside) {
  PicturePool pool;
  std::vector<FrameRef> held;
  // The pictures are taken but never made ready, so at the limit there is neither a free buffer
  // nor a waiting one to give up. getFree then returns null, which callers have to handle.
  for (int i = 0; i < PicturePool::kMaxCount; ++i) held.push_back(pool.getFree(10));
  EXPECT_EQ(pool.getFree(10), nullptr);
  // The vector still holds its reference here. It is the putFree call, not the release of the last
  // reference, that makes a buffer available again.
  pool.putFree(held.back());
  EXPECT_NE(pool.getFree(10), nullptr);
}

TEST(PicturePool, BuffersGrowToPicturesLargerThan1080p) {
  PicturePool pool;
  const size_t uhd = PictureConverter::bytesFor(3840, 2160);
  // 3110400 is 1920 * 1080 * 3 / 2, the bytes of a 1080p picture in 4:2:0.
  EXPECT_GT(uhd, 3110400u);
  FrameRef f = pool.getFree(uhd);
  ASSERT_NE(f, nullptr);
  EXPECT_GE(f->data.size(), uhd);
}

// Builds a tiny access unit whose key flag and last byte are both set from key. The queue test
// tells units apart by timestamp.
AccessUnit unit(int64_t ts, bool key) {
  AccessUnit u;
  u.bytes = {0, 0, 0, 1, static_cast<uint8_t>(key ? 0x65 : 0x41)};
  u.timestamp = ts;
  u.key = key;
  return u;
}

TEST(DecodeQueue, FullQueueDropsUpToTheNextKeyFrame) {
  AuQueue q(3);
  EXPECT_TRUE(q.push(unit(0, true)));
  EXPECT_TRUE(q.push(unit(1, false)));
  EXPECT_TRUE(q.push(unit(2, false)));
  EXPECT_FALSE(q.push(unit(3, false))) << "full";
  AccessUnit out;
  ASSERT_TRUE(q.pop(&out));
  EXPECT_EQ(out.timestamp, 0);
  // Room again, but 4 depends on the dropped 3: dropped too.
  EXPECT_FALSE(q.push(unit(4, false)));
  // The two drops so far are 3, refused by the full queue, and 4, refused although there was room.
  EXPECT_EQ(q.dropped(), 2u);
  // A key frame ends the dropping.
  EXPECT_TRUE(q.push(unit(5, true)));
  // The queue holds 1, 2 and 5 at this point, so 6 is refused and becomes the third drop.
  EXPECT_TRUE(q.push(unit(6, false)) == false) << "full again";
  // A key frame that finds the queue full replaces what waits there.
  EXPECT_TRUE(q.push(unit(7, true)));
  EXPECT_EQ(q.size(), 1u);
  // Three units were refused on push (3, 4, 6) and three were thrown out by key frame 7 while
  // waiting (1, 2, 5). Both kinds count as dropped.
  EXPECT_EQ(q.dropped(), 3u + 3u);
  ASSERT_TRUE(q.pop(&out));
  EXPECT_EQ(out.timestamp, 7);
  // The queue is already empty when it is closed, so pop reports false. After that even a key
  // frame is refused.
  q.close();
  EXPECT_FALSE(q.pop(&out));
  EXPECT_FALSE(q.push(unit(8, true)));
}

// Fills a block with equal 16-bit little-endian samples of value 0x1000 + index, so a single low
// byte tells which block it came from. The index must fit in one byte, and bytes must be even
// because the loop writes in pairs.
std::vector<uint8_t> block(int index, size_t bytes) {
  std::vector<uint8_t> b(bytes);
  for (size_t i = 0; i < bytes; i += 2) {
    b[i] = static_cast<uint8_t>(index);  // low byte: which block
    b[i + 1] = 0x10;
  }
  return b;
}

TEST(AudioBound, QueuedSoundStaysUnderTheBoundDroppingTheOldest) {
  // At 48 kHz, stereo, 16 bits, one millisecond is 192 bytes, so the bound is 23040 bytes: 11
  // whole blocks of 2048 plus 512 bytes.
  const size_t bound = 120 * kAudioBytesPerMs;
  AudioFifo fifo(bound);
  const size_t blockBytes = 2048;  // 512 stereo samples, 10.7 ms
  const int blocks = 30;           // 320 ms
  for (int i = 0; i < blocks; ++i) {
    // The block is a temporary that dies at the end of this statement, so the fifo has to keep its
    // own copy. Timestamps advance by 10667, the length of a block in microseconds.
    fifo.push(block(i, blockBytes).data(), blockBytes, i * 10667);
    EXPECT_LE(fifo.queuedBytes(), bound);
  }
  EXPECT_EQ(fifo.queuedBytes(), bound);
  // 30 * 2048 = 61440 bytes went in and 23040 stay, so 38400 are dropped: 18 whole blocks and 1536
  // bytes of block 18.
  EXPECT_EQ(fifo.droppedBytes(), blocks * blockBytes - bound);
  // What is left is the newest sound, ending with the last block.
  std::vector<uint8_t> out(bound + 400, 0xEE);
  std::vector<AudioBlockStart> starts;
  // The request is 400 bytes longer than the queued sound. The return value counts only real
  // sound, not the silence that pads the rest.
  EXPECT_EQ(fifo.pull(out.data(), out.size(), &starts), bound);
  EXPECT_EQ(out[bound - 2], blocks - 1);
  const size_t firstWhole = bound % blockBytes;  // the cut block comes first
  // The last 512 bytes of block 18 come first, then block 30 - 11 = 19 begins at offset 512.
  EXPECT_EQ(out[firstWhole], blocks - static_cast<int>(bound / blockBytes));
  ASSERT_FALSE(starts.empty());
  // The cut block has lost its beginning and gets no entry in starts, so the first entry is that
  // of block 19.
  EXPECT_EQ(starts.front().offset, firstWhole);
  EXPECT_EQ(starts.back().timestamp, (blocks - 1) * 10667);
  // The samples of a block are all equal, so its peak is simply that value, 0x1000 + 29 for the
  // last one.
  EXPECT_EQ(starts.back().peak, 0x1000 + blocks - 1);
  // Silence where no sound is left.
  EXPECT_EQ(out[bound], 0);
  // The output was filled with 0xEE beforehand, so a zero here shows that pull wrote the silence
  // itself.
  EXPECT_EQ(out.back(), 0);
  EXPECT_EQ(fifo.queuedBytes(), 0u);
}

TEST(AudioMix, CastsAddUpClippedAtFullScale) {
  // Samples (little-endian): 1000 + 2000, 30000 + 10000 (clipped), -30000 - 10000 (clipped).
  std::vector<uint8_t> dst = {0xE8, 0x03, 0x30, 0x75, 0xD0, 0x8A};
  const std::vector<uint8_t> src = {0xD0, 0x07, 0x10, 0x27, 0xF0, 0xD8};
  // The sums are stored in dst: 3000 is B8 0B, 40000 stops at 32767 (FF 7F) and -40000 at -32768
  // (00 80). Wrapping in 16 bits would turn 40000 into -25536, a loud click.
  mixS16(dst.data(), src.data(), dst.size());
  EXPECT_EQ(dst, (std::vector<uint8_t>{0xB8, 0x0B, 0xFF, 0x7F, 0x00, 0x80}));
}

TEST(AudioBound, TotalDelayWithTheDeviceBufferIsUnder150Ms) {
  // The device buffer is 1024 samples at 48 kHz.
  const double deviceMs = 1024.0 * 1000 / kAudioRate;
  // 1024 samples last about 21.3 ms, which with the 120 ms bound of the fifo makes 141.3 ms.
  // Raising either one uses up the remaining 8.7 ms.
  EXPECT_LT(deviceMs + 120.0, 150.0);
}

// A picture of one format with constant planes.
AVFrame* constantFrame(AVPixelFormat format, int w, int h, uint8_t y, uint8_t u, uint8_t v) {
  // The caller owns the returned frame and must release it with av_frame_free.
  AVFrame* f = av_frame_alloc();
  f->format = format;
  f->width = w;
  f->height = h;
  // av_frame_get_buffer works out the planes from format, width and height, so these must be set
  // first.
  EXPECT_EQ(av_frame_get_buffer(f, 64), 0);
  const uint8_t values[3] = {y, u, v};
  for (int p = 0; p < 3; ++p) {
    // Only 4:2:0 halves the chroma rows; 4:2:2 and 4:4:4 keep the full height. Filling whole lines
    // by linesize covers the differing chroma widths without working them out.
    const int rows = (p == 0 || format != AV_PIX_FMT_YUV420P) ? h : (h + 1) / 2;
    for (int r = 0; r < rows; ++r)
      std::memset(f->data[p] + r * f->linesize[p], values[p], f->linesize[p]);
  }
  f->pts = 1234;
  return f;
}

class YuvPut : public ::testing::TestWithParam<AVPixelFormat> {};

// Every sample of each plane of `out` (4:2:0 with its pitches) near `value`.
void expectPlanes(const YuvFrameBuffer& out, int w, int h, const uint8_t (&values)[3]) {
  for (int p = 0; p < 3; ++p) {
    // Chroma sizes round up, so an odd width or height keeps its last column or row.
    const int pw = p == 0 ? w : (w + 1) / 2;
    const int ph = p == 0 ? h : (h + 1) / 2;
    // A failed ASSERT leaves only this helper, not the test that called it, so the caller's later
    // checks still run.
    ASSERT_NE(out.planes[p], nullptr);
    ASSERT_GE(out.pitches[p], pw);
    for (int y = 0; y < ph; ++y) {
      for (int x = 0; x < pw; ++x) {
        // A difference of 1 is allowed for rounding in the conversion.
        ASSERT_NEAR(out.planes[p][y * out.pitches[p] + x], values[p], 1)
            << "plane " << p << " at " << x << "," << y;
      }
    }
  }
}

TEST_P(YuvPut, GivesYuv420OfTheSameSizeAndNoCopyOf420) {
  // Rows padded by the decoder's alignment (64): the planes' pitches count.
  const int w = 70;
  const int h = 48;
  const bool is420 = GetParam() == AV_PIX_FMT_YUV420P;
  AVFrame* pic = constantFrame(GetParam(), w, h, 200, 60, 180);
  PictureConverter converter;
  PicturePool pool;
  FrameRef out = pool.getFree(PictureConverter::bufferBytesFor(pic));
  ASSERT_TRUE(converter.put(pic, out.get()));
  EXPECT_EQ(converter.converting(), !is420);
  EXPECT_EQ(out->width, w);
  EXPECT_EQ(out->height, h);
  EXPECT_EQ(out->timestamp, 1234);
  expectPlanes(*out, w, h, {200, 60, 180});
  if (is420) {
    // The decoder's own planes, held by a reference until the buffer is
    // given back.
    for (int p = 0; p < 3; ++p) EXPECT_EQ(out->planes[p], pic->data[p]) << "plane " << p;
    EXPECT_TRUE(out->data.empty());
    // One reference belongs to pic and the other to out, which is how the planes stay valid
    // without a copy.
    EXPECT_EQ(av_buffer_get_ref_count(pic->buf[0]), 2);
    pool.putFree(out);
    // putFree must let go of the decoder's buffer at once, even though the test still holds out.
    // Otherwise idle pool entries would keep decoder memory in use.
    EXPECT_EQ(av_buffer_get_ref_count(pic->buf[0]), 1);
    EXPECT_EQ(out->planes[0], nullptr);
  } else {
    // Converted pictures live in the buffer's own data, with rows packed at a pitch equal to the
    // width.
    EXPECT_EQ(out->planes[0], out->data.data());
    EXPECT_EQ(out->pitches[0], w);
    pool.putFree(out);
  }
  // A new size (rebuilds the converter), into the buffer used before.
  AVFrame* bigger = constantFrame(GetParam(), 2 * w, 2 * h, 16, 128, 128);
  // No getFree call sizes the buffer this time, so for converted formats put itself has to make
  // room for the 140x96 picture.
  ASSERT_TRUE(converter.put(bigger, out.get()));
  EXPECT_EQ(out->width, 2 * w);
  expectPlanes(*out, 2 * w, 2 * h, {16, 128, 128});
  av_frame_free(&bigger);
  av_frame_free(&pic);
}

INSTANTIATE_TEST_SUITE_P(Formats, YuvPut,
                         ::testing::Values(AV_PIX_FMT_YUV420P, AV_PIX_FMT_YUV422P,
                                           AV_PIX_FMT_YUV444P));

TEST(Options, NoArgumentsGiveTheReceiverOf8188) {
  DemoOptions o;
  std::string error;
  ASSERT_TRUE(parseDemoOptions({}, &o, &error));
  EXPECT_EQ(o.port, 8188);
  EXPECT_EQ(o.name, "rivena0002");
  EXPECT_FALSE(o.headless);
  // The second port follows from the first: 8188 + 2 = 8190.
  EXPECT_EQ(startupLine(o), "receiver rivena0002: Pellor 8188, Pravik2 8190, name service 8089");
}

TEST(Options, ValuesAndFlags) {
  DemoOptions o;
  std::string error;
  // Values may follow as a separate argument or after an equals sign, and both forms are mixed
  // here. A value with a space, such as the one for --login-pass, is kept whole.
  ASSERT_TRUE(parseDemoOptions({"--port",
                                "9000",
                                "--name=desk",
                                "--window",
                                "640x480",
                                "--rotate",
                                "270",
                                "--flip",
                                "v",
                                "--headless",
                                "--stats",
                                "--record",
                                "/tmp/x",
                                "--ns-port",
                                "9100",
                                "--media-ports",
                                "31000-31100",
                                "--quiet",
                                "--wait-key-frame",
                                "--login-pass",
                                "pw 1",
                                "--auth-code-all"},
                               &o, &error))
      << error;
  EXPECT_EQ(o.port, 9000);
  EXPECT_EQ(o.name, "desk");
  EXPECT_EQ(o.windowWidth, 640);
  EXPECT_EQ(o.windowHeight, 480);
  EXPECT_EQ(o.rotate, 270);
  EXPECT_EQ(o.flip, 'v');
  EXPECT_TRUE(o.headless && o.stats && o.quiet && o.waitKeyFrame);
  EXPECT_EQ(o.recordDir, "/tmp/x");
  EXPECT_EQ(o.mediaPortMin, 31000);
  EXPECT_EQ(o.mediaPortMax, 31100);
  EXPECT_EQ(o.loginPass, "pw 1");
  EXPECT_TRUE(o.authCodeAll);
  EXPECT_EQ(startupLine(o), "receiver desk: Pellor 9000, Pravik2 9002, name service 9100");
}

TEST(Options, RefusedWithAReason) {
  const std::vector<std::vector<std::string>> bad = {
      {"--port", "80"},       {"--port", "65535"}, {"--rotate", "45"},  {"--flip", "x"},
      {"--window", "640"},    {"--bogus"},         {"--port"},          {"--quiet=1"},
      {"--media-ports", "9"}, {"extra"},           {"--login-pass", ""}};
  for (const auto& args : bad) {
    // Fresh options and an empty error for each case, so a reason left by one cannot satisfy the
    // next.
    DemoOptions o;
    std::string error;
    EXPECT_FALSE(parseDemoOptions(args, &o, &error)) << args[0];
    EXPECT_FALSE(error.empty());
  }
  EXPECT_NE(demoUsage().find("--record DIR"), std::string::npos);
}

}  // namespace
}  // namespace demo
