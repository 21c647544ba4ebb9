#include "sender/file_source.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "sender/h264_encoder.h"
#include "sender/test_pattern.h"

namespace sender {
namespace {

// Writes `frames` pictures of the test pattern as a raw H.264 stream.
std::string writeRawH264(int width, int height, int frames) {
  char path[] = "/tmp/pravik_file_source_XXXXXX";
  int fd = mkstemp(path);
  EXPECT_GE(fd, 0);
  H264Encoder enc;
  H264EncoderConfig cfg;
  cfg.width = width;
  cfg.height = height;
  cfg.bitrateKbps = 500;
  EXPECT_TRUE(enc.open(cfg)) << enc.error();
  TestPattern pattern(width, height);
  YuvFrame pic;
  std::vector<EncodedAccessUnit> aus;
  for (int i = 0; i < frames; ++i) {
    pattern.render(static_cast<uint64_t>(i), &pic);
    EXPECT_TRUE(enc.encode(pic, i, &aus));
  }
  for (const EncodedAccessUnit& au : aus) {
    EXPECT_EQ(write(fd, au.data.data(), au.data.size()), static_cast<ssize_t>(au.data.size()));
  }
  close(fd);
  return path;
}

TEST(FileSource, DecodesAndScalesEveryPictureOfTheFile) {
  std::string path = writeRawH264(320, 240, 12);
  struct Case {
    int width, height;
  } cases[] = {{320, 240}, {160, 96}, {640, 480}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
    FileSource src;
    ASSERT_TRUE(src.open(path, c.width, c.height)) << src.error();
    EXPECT_TRUE(src.hasVideo());
    EXPECT_FALSE(src.hasAudio());
    int16_t pcm[1024];
    EXPECT_FALSE(src.nextAudioFrame(pcm));
    YuvFrame pic;
    int count = 0;
    while (src.nextPicture(&pic)) {
      EXPECT_EQ(pic.width, c.width);
      EXPECT_EQ(pic.height, c.height);
      EXPECT_EQ(pic.y.size(), static_cast<size_t>(c.width * c.height));
      EXPECT_EQ(pic.u.size(), static_cast<size_t>(c.width * c.height / 4));
      ++count;
    }
    EXPECT_EQ(count, 12);
    EXPECT_FALSE(src.nextPicture(&pic)) << "stays at the end";
  }
  std::remove(path.c_str());
}

// Where a picture lands in the cast size when its shape is kept: centred,
// even sizes and offsets, the pixel aspect counted.
TEST(FitPicture, KeepsTheShapeCentredOnEvenPixels) {
  struct Case {
    int srcW, srcH, sarNum, sarDen, w, h;
    FitRect expected;
  } cases[] = {
      {1920, 1080, 0, 1, 1920, 1080, {0, 0, 1920, 1080}},   // same shape: no bars
      {1920, 1080, 0, 1, 1280, 1024, {0, 152, 1280, 720}},  // wider: bars above and below
      {1080, 1920, 0, 1, 1280, 720, {438, 0, 404, 720}},    // portrait: bars left and right
      {120, 200, 0, 1, 320, 240, {88, 0, 144, 240}},        // 144 wide, from column 88
      {720, 576, 64, 45, 1280, 720, {0, 0, 1280, 720}},     // PAL 16:9 with its pixel aspect
      {720, 576, 16, 15, 1280, 720, {160, 0, 960, 720}},    // PAL 4:3
      {100, 1, 0, 1, 320, 240, {0, 118, 320, 2}},           // at least two lines
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.srcW) + "x" + std::to_string(c.srcH) + " in " +
                 std::to_string(c.w) + "x" + std::to_string(c.h));
    const FitRect r = fitPicture(c.srcW, c.srcH, c.sarNum, c.sarDen, c.w, c.h);
    EXPECT_EQ(r.x, c.expected.x);
    EXPECT_EQ(r.y, c.expected.y);
    EXPECT_EQ(r.width, c.expected.width);
    EXPECT_EQ(r.height, c.expected.height);
    EXPECT_EQ(r.x % 2 + r.y % 2 + r.width % 2 + r.height % 2, 0);
    EXPECT_LE(r.x + r.width, c.w);
    EXPECT_LE(r.y + r.height, c.h);
  }
}

// A raw H.264 stream has no timestamps of its own: its pictures are timed at
// the rate the demuxer assumes, one step apart, from 0.
TEST(FileSource, PicturesCarryTheirTimesFromTheStart) {
  std::string path = writeRawH264(160, 96, 6);
  FileSource src;
  ASSERT_TRUE(src.open(path, 160, 96)) << src.error();
  ASSERT_GT(src.frameRate(), 0);
  const double step = 1.0 / src.frameRate();
  YuvFrame pic;
  double t = -1;
  for (int i = 0; i < 6; ++i) {
    ASSERT_TRUE(src.nextPicture(&pic, &t));
    EXPECT_NEAR(t, i * step, 1e-3) << i;
  }
  EXPECT_FALSE(src.nextPicture(&pic, &t));
  std::remove(path.c_str());
}

TEST(FileSource, RefusesMissingAndNonMediaFiles) {
  FileSource src;
  EXPECT_FALSE(src.open("/nonexistent/pravik.mkv", 320, 240));
  EXPECT_FALSE(src.error().empty());
  char path[] = "/tmp/pravik_not_media_XXXXXX";
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(write(fd, "hello", 5), 5);
  close(fd);
  FileSource other;
  EXPECT_FALSE(other.open(path, 320, 240));
  YuvFrame pic;
  EXPECT_FALSE(other.nextPicture(&pic));
  std::remove(path);
}

}  // namespace
}  // namespace sender
