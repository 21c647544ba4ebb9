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
