// The recording of a cast: H.264 copied as received, the sound as PCM, in a
// Matroska file that FFmpeg reads back.
#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/codec_id.h>
}

#include <dirent.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "annexb.h"
#include "cast_recorder.h"
#include "recording_reader.h"
#include "sender/h264_encoder.h"

namespace demo {
namespace {

// Encodes `count` pictures and returns the units in order. The encoder is not flushed at the end,
// so callers that need one unit per picture check the count, as the recorder test does.
std::vector<sender::EncodedAccessUnit> encodePictures(int count, int w, int h) {
  sender::H264Encoder enc;
  sender::H264EncoderConfig cfg;
  cfg.width = w;
  cfg.height = h;
  cfg.bitrateKbps = 300;
  cfg.gopFrames = 10;
  EXPECT_TRUE(enc.open(cfg)) << enc.error();
  std::vector<sender::EncodedAccessUnit> units;
  for (int i = 0; i < count; ++i) {
    sender::YuvFrame f;
    f.allocate(w, h);
    // Draws a bright column that moves 4 pixels to the right per picture and wraps at the width,
    // so successive pictures differ.
    for (int y = 0; y < h; ++y) f.y[static_cast<size_t>(y) * w + (i * 4) % w] = 235;
    EXPECT_TRUE(enc.encode(f, i, &units));
  }
  return units;
}

// mkdtemp writes the final name into the pattern, which is why it is a local array and not a
// literal. Failure gives an empty string.
std::string tempDir() {
  char pattern[] = "/tmp/pravik-record-XXXXXX";
  const char* d = mkdtemp(pattern);
  return d != nullptr ? d : "";
}

// Skips names that begin with a dot, which covers the "." and ".." entries. A directory that
// cannot be opened gives an empty list.
std::vector<std::string> filesIn(const std::string& dir) {
  std::vector<std::string> out;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d)) {
      if (e->d_name[0] != '.') out.push_back(dir + "/" + e->d_name);
    }
    closedir(d);
  }
  return out;
}

TEST(AnnexB, FindsIdrSlicesAndParameterSets) {
  const std::vector<uint8_t> idrUnit = {
      0, 0, 0, 1,    0x67, 0x42, 0x1E,  // SPS (type 7), 4-byte start code
      0, 0, 1, 0x68, 0xCE,              // PPS (type 8), 3-byte start code
      0, 0, 0, 1,    0x06, 0x05,        // SEI (type 6)
      0, 0, 0, 1,    0x65, 0x88, 0x80   // IDR slice (type 5)
  };
  const std::vector<uint8_t> pUnit = {0, 0, 0, 1, 0x41, 0x9A, 0x00};  // non-IDR slice
  EXPECT_TRUE(hasIdrSlice(idrUnit.data(), idrUnit.size()));
  EXPECT_FALSE(hasIdrSlice(pUnit.data(), pUnit.size()));
  EXPECT_FALSE(hasIdrSlice(nullptr, 0));
  // The PPS had a 3-byte start code in idrUnit; parameterSets returns both sets with 4-byte ones
  // and leaves out the SEI and the slice.
  const std::vector<uint8_t> sets = {0, 0, 0, 1, 0x67, 0x42, 0x1E, 0, 0, 0, 1, 0x68, 0xCE};
  EXPECT_EQ(parameterSets(idrUnit.data(), idrUnit.size()), sets);
  EXPECT_TRUE(parameterSets(pUnit.data(), pUnit.size()).empty());
}

TEST(CastRecorder, FileHoldsThePicturesAndTheSoundThatWereCast) {
  const std::string dir = tempDir();
  ASSERT_FALSE(dir.empty());
  const auto units = encodePictures(30, 320, 240);
  ASSERT_EQ(units.size(), 30u);
  std::string path;
  {
    // The inner scope destroys the recorder before the file is read back.
    CastRecorder rec(dir, 7);
    path = rec.path();
    EXPECT_EQ(path.rfind(dir + "/cast-7-", 0), 0u) << path;
    const std::vector<uint8_t> pcm(2048, 0x11);
    const int64_t base = 5000000;  // the channel's play clock need not start at 0
    // Sound from before the first picture is left out.
    rec.writeAudio(pcm.data(), pcm.size(), base - 20000);
    for (size_t i = 0; i < units.size(); ++i) {
      // Timestamps are in microseconds: 33333 per picture is 30 pictures a second, with three
      // sound blocks of 10667 each laid over every picture.
      const int64_t ts = base + static_cast<int64_t>(i) * 33333;
      rec.writeVideo(units[i].data.data(), units[i].data.size(), ts);
      rec.writeAudio(pcm.data(), pcm.size(), ts);
      rec.writeAudio(pcm.data(), pcm.size(), ts + 10667);
      rec.writeAudio(pcm.data(), pcm.size(), ts + 21333);
    }
    rec.finish();
    // Were this late picture written, the file would hold 31 pictures and end near 2000 ms instead
    // of 966.
    rec.writeVideo(units[0].data.data(), units[0].data.size(), base + 2000000);  // ignored
  }
  ASSERT_EQ(filesIn(dir).size(), 1u);

  const demo_test::Recording r = demo_test::readRecording(path);
  ASSERT_TRUE(r.opened);
  EXPECT_EQ(r.streams, 2);
  EXPECT_EQ(r.videoCodec, AV_CODEC_ID_H264);
  EXPECT_EQ(r.width, 320);
  EXPECT_EQ(r.height, 240);
  EXPECT_EQ(r.audioCodec, AV_CODEC_ID_PCM_S16LE);
  EXPECT_EQ(r.sampleRate, 48000);
  EXPECT_EQ(r.channels, 2);
  EXPECT_EQ(r.pictures, 30);
  EXPECT_EQ(r.decodeErrors, 0);
  // The recording starts at 0 although the first timestamp was 5000000: times are stored relative
  // to the first picture.
  EXPECT_EQ(r.firstVideoMs, 0);
  EXPECT_NEAR(r.lastVideoMs, 29 * 33333 / 1000, 1) << "the callbacks' timestamps, in ms";
  // 184320 bytes, exactly the blocks written with the pictures. The early block would have added
  // another 2048.
  EXPECT_EQ(r.audioBytes, 30 * 3 * 2048);
  EXPECT_GT(r.durationUs, 900000) << "finished: the container knows its duration";
  // rmdir removes only an empty directory, so the files go first.
  for (const std::string& f : filesIn(dir)) unlink(f.c_str());
  rmdir(dir.c_str());
}

}  // namespace
}  // namespace demo
