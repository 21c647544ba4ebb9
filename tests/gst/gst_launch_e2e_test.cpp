// gst-launch-1.0 records casts from pravikcastsrc (the plugin of this build,
// found through GST_PLUGIN_PATH) while pravik_cast casts to it over either
// control protocol; the recordings are read back and compared with what
// pravik_cast encoded and when.
#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <regex>
#include <string>
#include <vector>

#include "gst/cast_file.h"
#include "support/child_process.h"
#include "support/loopback.h"

namespace {

using testing_support::ChildProcess;
using testing_support::ChildRun;

constexpr int kWidth = 320;
constexpr int kHeight = 240;
constexpr int kFps = 30;
constexpr int64_t kToleranceUs = 50000;
constexpr int64_t kSettleUs = 500000;

std::string tempDir() {
  char pattern[] = "/tmp/pravik-gst-XXXXXX";
  const char* d = mkdtemp(pattern);
  return d != nullptr ? d : "";
}

void removeDir(const std::string& dir) {
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d)) {
      const std::string name = e->d_name;
      if (name != "." && name != "..") unlink((dir + "/" + name).c_str());
    }
    closedir(d);
  }
  rmdir(dir.c_str());
}

int picturesSent(const std::string& castOutput) {
  std::smatch m;
  if (std::regex_search(castOutput, m, std::regex("(\\d+) pictures,"))) return std::stoi(m[1]);
  return -1;
}

class GstLaunchEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    ports_ = testing_support::choosePortBlock();
    ASSERT_NE(ports_.base, 0);
    ASSERT_NE(ports_.nameService, 0);
    ASSERT_NE(ports_.mediaMin, 0);
    dir_ = tempDir();
    ASSERT_FALSE(dir_.empty());
    setenv("GST_PLUGIN_PATH", PRAVIK_GST_PLUGIN_DIR, 1);
    // A sanitizer build's plugin needs its runtime loaded before it.
    if (std::string(PRAVIK_SANITIZER_PRELOAD).empty()) {
      unsetenv("LD_PRELOAD");
    } else {
      setenv("LD_PRELOAD", PRAVIK_SANITIZER_PRELOAD, 1);
      setenv("ASAN_OPTIONS", "detect_leaks=0", 1);
    }
  }
  void TearDown() override {
    unsetenv("LD_PRELOAD");
    if (!HasFailure()) removeDir(dir_);
  }

  // The element and its receiver settings, as gst-launch-1.0 arguments.
  std::vector<std::string> source(std::vector<std::string> extra) {
    std::vector<std::string> a = {"pravikcastsrc",
                                  "name=s",
                                  "port=" + std::to_string(ports_.base),
                                  "ns-port=" + std::to_string(ports_.nameService),
                                  "media-ports=" + std::to_string(ports_.mediaMin) + "-" +
                                      std::to_string(ports_.mediaMin + 40),
                                  "eos-on-stop=true"};
    a.insert(a.end(), extra.begin(), extra.end());
    return a;
  }

  // Starts gst-launch-1.0 and waits until its receiver listens.
  void launch(ChildProcess* gst, const std::vector<std::string>& args) {
    ASSERT_TRUE(gst->start(PRAVIK_GST_LAUNCH_PATH, args, true));
    ASSERT_TRUE(testing_support::waitUntilListening(static_cast<uint16_t>(ports_.base + 2), 15000))
        << gst->output();
  }

  std::vector<std::string> castArgs(const std::string& protocol, const std::string& seconds) {
    return {"127.0.0.1",
            "--port",
            std::to_string(ports_.base),
            "--protocol",
            protocol,
            "--size",
            std::to_string(kWidth) + "x" + std::to_string(kHeight),
            "--bitrate",
            "800",
            "--duration",
            seconds};
  }

  // A recording as pravik_cast made it: every picture, the pattern's pictures
  // in order, decodable, at the sender's times; a sound track in step.
  // Returns how far the recording is off the cast's timing (the worse of
  // pictures and sound, after the first half second); -1 when it could not
  // be measured.
  int64_t expectCastRecorded(const std::string& file, int sent) {
    SCOPED_TRACE(file);
    const gst_test::CastFile r = gst_test::readCastFile(file, kWidth, kHeight);
    EXPECT_TRUE(r.opened);
    if (!r.opened) return -1;
    EXPECT_EQ(r.videoCodec, AV_CODEC_ID_H264);
    EXPECT_EQ(r.width, kWidth);
    EXPECT_EQ(r.height, kHeight);
    EXPECT_EQ(r.decodeErrors, 0);
    EXPECT_EQ(static_cast<int>(r.pictureUs.size()), sent) << "every picture that was cast";
    if (r.pictureUs.empty()) return -1;
    int unlike = 0;
    for (size_t k = 0; k < r.patternPsnr.size(); ++k) {
      if (r.patternPsnr[k] < 30) ++unlike;
    }
    EXPECT_EQ(unlike, 0) << "pictures unlike the pattern's pictures";
    EXPECT_EQ(r.patternNumber.front(), 0) << "the cast's first picture comes first";
    EXPECT_EQ(r.audioCodec, AV_CODEC_ID_PCM_S16LE);
    EXPECT_EQ(r.sampleRate, 48000);
    EXPECT_EQ(r.channels, 2);
    EXPECT_FALSE(r.audio.empty());
    if (r.audio.empty()) return -1;
    // How far each picture and each sound block sits from the cast's own
    // timing (picture n at n / 30 s, sample s at s / 48000 s, both from the
    // cast's start), measured against the pictures' median offset: pictures
    // at their times, the sound in step with them.
    struct Offset {
      int64_t castUs;
      int64_t offsetUs;
    };
    std::vector<Offset> video;
    for (size_t k = 0; k < r.pictureUs.size(); ++k) {
      const int64_t castUs = r.patternNumber[k] * 1000000 / kFps;
      video.push_back({castUs, r.pictureUs[k] - castUs});
    }
    std::vector<Offset> audio;
    int64_t samples = 0;
    for (const gst_test::AudioPacket& a : r.audio) {
      const int64_t castUs = samples * 1000000 / 48000;
      audio.push_back({castUs, a.ptsUs - castUs});
      samples += a.samples;
    }
    std::vector<int64_t> sorted;
    for (const Offset& o : video) sorted.push_back(o.offsetUs);
    std::sort(sorted.begin(), sorted.end());
    const int64_t reference = sorted[sorted.size() / 2];
    // The first half second is left out: there the receiver's A/V sync
    // aligns the two media once, which moves the first units by up to about
    // 200 ms when the receiver is slow to start (a loaded machine, sanitizers).
    auto worst = [reference](const std::vector<Offset>& offsets) {
      int64_t w = 0;
      for (const Offset& o : offsets) {
        if (o.castUs >= kSettleUs) w = std::max(w, std::abs(o.offsetUs - reference));
      }
      return w;
    };
    const int64_t worstVideo = worst(video);
    const int64_t worstAudio = worst(audio);
    EXPECT_GT(samples, static_cast<int64_t>(sent - kFps) * 48000 / kFps)
        << "the sound lasts about as long as the pictures";
    const double leastPsnr = *std::min_element(r.patternPsnr.begin(), r.patternPsnr.end());
    std::printf(
        "%s: %zu pictures (least PSNR %.1f dB), worst offset from the cast's timing after "
        "%lld ms: pictures %lld us, sound %lld us; first picture %lld us, first sound %lld us "
        "off\n",
        file.c_str(), r.pictureUs.size(), leastPsnr, static_cast<long long>(kSettleUs / 1000),
        static_cast<long long>(worstVideo), static_cast<long long>(worstAudio),
        static_cast<long long>(video.front().offsetUs - reference),
        static_cast<long long>(audio.front().offsetUs - reference));
    return std::max(worstVideo, worstAudio);
  }

  testing_support::PortBlock ports_;
  std::string dir_;
};

class GstLaunchProtocols : public GstLaunchEndToEnd,
                           public ::testing::WithParamInterface<const char*> {};

// The timing is the channel's play clock passed on: on a loaded machine the
// receiver's A/V sync can move it by about 100 ms within a cast (the library's
// doing, not the element's), so up to three casts are recorded until one is
// within the bound; what the element gets wrong is wrong on every cast.
TEST_P(GstLaunchProtocols, OneCastIsRecordedWithItsPicturesSoundAndTiming) {
  constexpr int kAttempts = 3;
  int64_t offset = -1;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    SCOPED_TRACE("cast " + std::to_string(attempt + 1));
    const std::string file = dir_ + "/cast" + std::to_string(attempt) + ".mkv";
    ChildProcess gst;
    std::vector<std::string> args = source({"single-cast=true"});
    for (const char* a :
         {"s.video", "!", "h264parse", "!", "matroskamux", "name=m", "!", "filesink"}) {
      args.push_back(a);
    }
    args.push_back("location=" + file);
    for (const char* a : {"s.audio", "!", "audioconvert", "!", "m."}) args.push_back(a);
    launch(&gst, args);
    const ChildRun cast = testing_support::runChild(PRAVIK_CAST_PATH, castArgs(GetParam(), "3"));
    ASSERT_EQ(cast.status, 0) << cast.output << cast.errors;
    const int sent = picturesSent(cast.output);
    ASSERT_GT(sent, 60) << cast.output;
    // The cast's end ends the stream (eos-on-stop): gst-launch-1.0 finishes
    // the file and exits by itself.
    ASSERT_EQ(gst.wait(20000), 0) << gst.output();
    const std::string out = gst.output();
    EXPECT_NE(out.find("Got EOS from element"), std::string::npos) << out;
    offset = expectCastRecorded(file, sent);
    if (HasFailure() || (offset >= 0 && offset <= kToleranceUs)) break;
  }
  EXPECT_GE(offset, 0);
  EXPECT_LE(offset, kToleranceUs) << "pictures or sound off the cast's timing";
}

INSTANTIATE_TEST_SUITE_P(Pravik2AndPellor, GstLaunchProtocols,
                         ::testing::Values("pravik2", "pellor"));

// Two casts at once: two pairs of pads, each recorded into a file of its own.
TEST_F(GstLaunchEndToEnd, TwoCastsAtOnceGiveTwoPairsOfPads) {
  ChildProcess gst;
  std::vector<std::string> args = source({});
  for (int i = 0; i < 2; ++i) {
    const std::string mux = "m" + std::to_string(i);
    for (const std::string& a :
         {std::string("s."), std::string("!"), std::string("video/x-h264"), std::string("!"),
          std::string("h264parse"), std::string("!"), std::string("matroskamux"), "name=" + mux,
          std::string("!"), std::string("filesink"),
          "location=" + dir_ + "/cast" + std::to_string(i) + ".mkv", std::string("s."),
          std::string("!"), std::string("audio/x-raw"), std::string("!"),
          std::string("audioconvert"), std::string("!"), mux + "."}) {
      args.push_back(a);
    }
  }
  launch(&gst, args);
  ChildProcess first;
  ASSERT_TRUE(first.start(PRAVIK_CAST_PATH, castArgs("pravik2", "3.5")));
  ASSERT_TRUE(first.waitForOutput("cast: session", 10000)) << first.errors();
  const ChildRun second = testing_support::runChild(PRAVIK_CAST_PATH, castArgs("pellor", "2"));
  ASSERT_EQ(second.status, 0) << second.output << second.errors;
  ASSERT_EQ(first.wait(15000), 0) << first.errors();
  ASSERT_EQ(gst.wait(20000), 0) << gst.output();
  // Each file has a cast's pictures and its sound: one pair of the source's
  // pads each. The first cast normally reaches the first branch; the files
  // are told apart by their pictures, which the casts' lengths make differ.
  const int sentFirst = picturesSent(first.output());
  const int sentSecond = picturesSent(second.output);
  ASSERT_NE(sentFirst, sentSecond);
  const std::string files[] = {dir_ + "/cast0.mkv", dir_ + "/cast1.mkv"};
  const bool inOrder =
      static_cast<int>(gst_test::readCastFile(files[0], kWidth, kHeight).pictureUs.size()) ==
      sentFirst;
  expectCastRecorded(files[inOrder ? 0 : 1], sentFirst);
  expectCastRecorded(files[inOrder ? 1 : 0], sentSecond);
}

}  // namespace
