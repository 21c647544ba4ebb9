// pravik_cast against a real receiver: this test is the host application
// (public API only), records the callbacks, and runs pravik_cast as a child
// process on loopback.
#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <string>
#include <vector>

#include "pravik/pravik.h"
#include "support/child_process.h"
#include "support/e2e_receiver.h"
#include "support/loopback.h"

namespace {

using testing_support::Bytes;
using testing_support::CastEvents;
using testing_support::ChildRun;

ChildRun runCast(const std::vector<std::string>& args, int timeoutMs = 30000) {
  return testing_support::runChild(PRAVIK_CAST_PATH, args, timeoutMs);
}

int firstNalType(const Bytes& au) {
  for (size_t i = 0; i + 3 < au.size(); ++i) {
    if (au[i] == 0 && au[i + 1] == 0 && au[i + 2] == 1) return au[i + 3] & 0x1F;
  }
  return -1;
}

// Decodes every unit; returns the number of units the decoder refused.
int decodeErrors(const std::vector<Bytes>& units, int* pictures) {
  const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
  AVCodecContext* dec = avcodec_alloc_context3(codec);
  dec->err_recognition = AV_EF_EXPLODE;
  avcodec_open2(dec, codec, nullptr);
  AVPacket* pkt = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  int errors = 0;
  *pictures = 0;
  for (const Bytes& au : units) {
    Bytes copy(au);
    copy.resize(au.size() + AV_INPUT_BUFFER_PADDING_SIZE, 0);
    pkt->data = copy.data();
    pkt->size = static_cast<int>(au.size());
    if (avcodec_send_packet(dec, pkt) != 0) ++errors;
    while (avcodec_receive_frame(dec, frame) == 0) {
      if (frame->decode_error_flags != 0) ++errors;
      ++*pictures;
    }
  }
  av_frame_free(&frame);
  av_packet_free(&pkt);
  avcodec_free_context(&dec);
  return errors;
}

class CastEndToEnd : public testing_support::ReceiverTest {
 protected:
  void SetUp() override {
    const testing_support::PortBlock ports = testing_support::choosePortBlock();
    ASSERT_NE(ports.base, 0);
    ASSERT_NE(ports.nameService, 0);
    ASSERT_NE(ports.mediaMin, 0);
    testing_support::ReceiverOptions o;
    o.name = "Cast test receiver";
    o.basePort = ports.base;
    o.nameServicePort = ports.nameService;
    o.mediaPortMin = std::to_string(ports.mediaMin);
    o.mediaPortMax = std::to_string(ports.mediaMin + 40);
    o.waitForListener = true;
    startReceiver(o);
  }

  std::vector<std::string> castArgs(std::vector<std::string> extra) {
    std::vector<std::string> a = {"127.0.0.1", "--port",   std::to_string(basePort()),
                                  "--size",    "320x240",  "--bitrate",
                                  "600",       "--verbose"};
    a.insert(a.end(), extra.begin(), extra.end());
    return a;
  }

  bool waitForStop() {
    return recorder().waitFor([](const CastEvents& e) { return !e.stops.empty(); });
  }
};

class CastTransports : public CastEndToEnd, public ::testing::WithParamInterface<const char*> {};

TEST_P(CastTransports, ReceiverGetsDecodableVideoAndAudio) {
  ChildRun run = runCast(castArgs({"--transport", GetParam(), "--duration", "2.5"}));
  ASSERT_EQ(run.status, 0) << run.output;
  EXPECT_NE(run.output.find("cast ended (duration reached)"), std::string::npos) << run.output;
  ASSERT_TRUE(waitForStop()) << "the hangup ends the channel";
  const CastEvents got = recorder().snapshot();
  const std::vector<Bytes> video = got.videoBytes();
  ASSERT_GE(video.size(), 40u) << run.output;
  EXPECT_EQ(firstNalType(video.front()), 7) << "the first unit starts with an SPS";
  int pictures = 0;
  EXPECT_EQ(decodeErrors(video, &pictures), 0);
  EXPECT_EQ(pictures, static_cast<int>(video.size()));
  int audioBlocks = 0;
  for (const auto& block : got.audio)
    if (block.length > 0) ++audioBlocks;
  EXPECT_GT(audioBlocks, 50);
}

INSTANTIATE_TEST_SUITE_P(UdpAndTcp, CastTransports, ::testing::Values("udp", "tcp"));

TEST_F(CastEndToEnd, KeyFrameRequestsAfterLossAreAnsweredWithAnIdr) {
  ChildRun run = runCast(
      castArgs({"--loss", "5", "--seed", "3", "--duration", "4.5", "--no-audio", "--gop", "60"}));
  ASSERT_EQ(run.status, 0) << run.output;
  std::vector<std::string> out = testing_support::splitLines(run.output);
  int requests = 0;
  for (size_t i = 0; i < out.size(); ++i) {
    if (out[i].find("receiver: update ctrl 2") == std::string::npos) continue;
    ++requests;
    size_t j = i + 1;
    while (j < out.size() && out[j].rfind("video: au", 0) != 0) ++j;
    if (j < out.size()) {
      EXPECT_NE(out[j].find(" IDR "), std::string::npos) << out[j];
    }
  }
  EXPECT_GE(requests, 1) << run.output;
  ASSERT_TRUE(waitForStop());
  const std::vector<Bytes> video = recorder().snapshot().videoBytes();
  ASSERT_FALSE(video.empty());
  // The receiver forwards from a key frame on: the first unit it handed out
  // starts with an SPS, and what it handed out decodes into pictures.
  EXPECT_EQ(firstNalType(video.front()), 7);
  int pictures = 0;
  decodeErrors(video, &pictures);
  EXPECT_GT(pictures, 0);
}

TEST_F(CastEndToEnd, DiscoverPrintsTheReceiverNameAndPort) {
  ChildRun run = runCast({"--discover", "127.0.0.1", "--ns-port", std::to_string(nameServicePort()),
                          "--timeout", "0.5"});
  ASSERT_EQ(run.status, 0) << run.output;
  EXPECT_NE(run.output.find("\"Cast test receiver\""), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("port " + std::to_string(pravik2Port())), std::string::npos)
      << run.output;
  run = runCast({"--discover", "127.0.0.1", "--ns-port", std::to_string(nameServicePort()),
                 "--timeout", "0.5", "--protocol", "pellor"});
  ASSERT_EQ(run.status, 0) << run.output;
  EXPECT_NE(run.output.find("port " + std::to_string(basePort()) + " "), std::string::npos)
      << run.output;
}

TEST_F(CastEndToEnd, RefusedLoginExitsWithItsCode) {
  ChildRun run = runCast(castArgs({"--user", "intruder", "--duration", "1"}));
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.output.find("login refused: error -1"), std::string::npos) << run.output;
}

}  // namespace
