// pravik_cast against a real receiver: this test is the host application
// (public API only), records the callbacks, and runs pravik_cast as a child
// process on loopback.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <chrono>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "cast_process.h"
#include "pravik/pravik.h"

namespace {

using Bytes = std::vector<uint8_t>;

// What the receiver handed to the application.
struct Recorder {
  std::mutex lock;
  std::vector<Bytes> video;
  int audioBlocks = 0;
  int stops = 0;
  void clear() {
    std::lock_guard<std::mutex> g(lock);
    video.clear();
    audioBlocks = 0;
    stops = 0;
  }
};
Recorder gRec;

int onStart(int, const char*) { return 0; }
int onAudio(int, const uint8_t*, int length, int64_t) {
  std::lock_guard<std::mutex> g(gRec.lock);
  if (length > 0) ++gRec.audioBlocks;
  return 0;
}
int onVideo(int, const uint8_t* data, int length, int64_t) {
  std::lock_guard<std::mutex> g(gRec.lock);
  gRec.video.emplace_back(data, data + length);
  return 0;
}
void onStop(int) {
  std::lock_guard<std::mutex> g(gRec.lock);
  ++gRec.stops;
}

bool portFree(int type, uint16_t port) {
  int fd = ::socket(AF_INET, type, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0;
  ::close(fd);
  return ok;
}

// Ports for one test process, below the kernel's ephemeral range (so that no
// outgoing connection takes them meanwhile) and away from the fixed ports
// other tests use (8089, 8188, 8190, 25000-30000). Spread by process id so
// parallel test processes do not meet.
struct TestPorts {
  uint16_t base = 0;  // TCP base and base + 2
  uint16_t nameService = 0;
  uint16_t mediaMin = 0;  // even; the first channel takes min + 2, min + 4
};

TestPorts choosePorts() {
  TestPorts p;
  const unsigned slot = static_cast<unsigned>(getpid()) % 400;
  for (unsigned i = 0; i < 400 && p.base == 0; ++i) {
    uint16_t b = static_cast<uint16_t>(20000 + ((slot + i) % 400) * 4);
    if (portFree(SOCK_STREAM, b) && portFree(SOCK_STREAM, static_cast<uint16_t>(b + 2))) p.base = b;
  }
  for (unsigned i = 0; i < 400 && p.nameService == 0; ++i) {
    uint16_t n = static_cast<uint16_t>(21600 + (slot + i) % 400);
    if (portFree(SOCK_DGRAM, n)) p.nameService = n;
  }
  for (unsigned i = 0; i < 400 && p.mediaMin == 0; ++i) {
    uint16_t m = static_cast<uint16_t>(30100 + ((slot + i) % 400) * 6);
    bool ok = true;
    for (uint16_t q = static_cast<uint16_t>(m + 2); q <= m + 4; q = static_cast<uint16_t>(q + 2)) {
      ok = ok && portFree(SOCK_STREAM, q) && portFree(SOCK_DGRAM, q);
    }
    if (ok) p.mediaMin = m;
  }
  return p;
}

bool canConnect(uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0;
  ::close(fd);
  return ok;
}

struct CastRun {
  int status = -1;
  std::string output;
};

CastRun runCast(const std::vector<std::string>& args, int timeoutMs = 30000) {
  testing_tools::CastProcess p;
  CastRun run;
  if (!p.start(PRAVIK_CAST_PATH, args)) return run;
  run.status = p.wait(timeoutMs);
  run.output = p.output();
  return run;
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

class CastEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    gRec.clear();
    TestPorts ports = choosePorts();
    basePort_ = ports.base;
    nsPort_ = ports.nameService;
    const uint16_t media = ports.mediaMin;
    ASSERT_NE(basePort_, 0);
    ASSERT_NE(nsPort_, 0);
    ASSERT_NE(media, 0);
    ASSERT_EQ(PravikSetOption("name_service_port", std::to_string(nsPort_).c_str()), 0);
    ASSERT_EQ(PravikSetOption("media_port_min", std::to_string(media).c_str()), 0);
    ASSERT_EQ(PravikSetOption("media_port_max", std::to_string(media + 40).c_str()), 0);
    std::memset(&config_, 0, sizeof(config_));
    config_.listenPort = basePort_;
    std::strcpy(config_.receiverName, "Cast test receiver");
    config_.onStart = onStart;
    config_.onAudio = onAudio;
    config_.onVideo = onVideo;
    config_.onStop = onStop;
    ASSERT_EQ(InitPravik(&config_), 0);
    // The listeners open on the library's IO thread shortly after InitPravik.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!canConnect(static_cast<uint16_t>(basePort_ + 2)) &&
           std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  void TearDown() override { UninitPravik(); }

  std::vector<std::string> castArgs(std::vector<std::string> extra) {
    std::vector<std::string> a = {"127.0.0.1", "--port",   std::to_string(basePort_),
                                  "--size",    "320x240",  "--bitrate",
                                  "600",       "--verbose"};
    a.insert(a.end(), extra.begin(), extra.end());
    return a;
  }

  bool waitForStop() {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < deadline) {
      {
        std::lock_guard<std::mutex> g(gRec.lock);
        if (gRec.stops > 0) return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

  uint16_t basePort_ = 0;
  uint16_t nsPort_ = 0;
  PravikConfig config_;
};

class CastTransports : public CastEndToEnd, public ::testing::WithParamInterface<const char*> {};

TEST_P(CastTransports, ReceiverGetsDecodableVideoAndAudio) {
  CastRun run = runCast(castArgs({"--transport", GetParam(), "--duration", "2.5"}));
  ASSERT_EQ(run.status, 0) << run.output;
  EXPECT_NE(run.output.find("cast ended (duration reached)"), std::string::npos) << run.output;
  ASSERT_TRUE(waitForStop()) << "the hangup ends the channel";
  std::lock_guard<std::mutex> g(gRec.lock);
  ASSERT_GE(gRec.video.size(), 40u) << run.output;
  EXPECT_EQ(firstNalType(gRec.video.front()), 7) << "the first unit starts with an SPS";
  int pictures = 0;
  EXPECT_EQ(decodeErrors(gRec.video, &pictures), 0);
  EXPECT_EQ(pictures, static_cast<int>(gRec.video.size()));
  EXPECT_GT(gRec.audioBlocks, 50);
}

INSTANTIATE_TEST_SUITE_P(UdpAndTcp, CastTransports, ::testing::Values("udp", "tcp"));

TEST_F(CastEndToEnd, KeyFrameRequestsAfterLossAreAnsweredWithAnIdr) {
  CastRun run = runCast(
      castArgs({"--loss", "5", "--seed", "3", "--duration", "4.5", "--no-audio", "--gop", "60"}));
  ASSERT_EQ(run.status, 0) << run.output;
  std::vector<std::string> out = testing_tools::splitLines(run.output);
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
  std::lock_guard<std::mutex> g(gRec.lock);
  ASSERT_FALSE(gRec.video.empty());
  // The receiver forwards from a key frame on: the first unit it handed out
  // starts with an SPS, and what it handed out decodes into pictures.
  EXPECT_EQ(firstNalType(gRec.video.front()), 7);
  int pictures = 0;
  decodeErrors(gRec.video, &pictures);
  EXPECT_GT(pictures, 0);
}

TEST_F(CastEndToEnd, DiscoverPrintsTheReceiverNameAndPort) {
  CastRun run = runCast(
      {"--discover", "127.0.0.1", "--ns-port", std::to_string(nsPort_), "--timeout", "0.5"});
  ASSERT_EQ(run.status, 0) << run.output;
  EXPECT_NE(run.output.find("\"Cast test receiver\""), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("port " + std::to_string(basePort_ + 2)), std::string::npos)
      << run.output;
  run = runCast({"--discover", "127.0.0.1", "--ns-port", std::to_string(nsPort_), "--timeout",
                 "0.5", "--protocol", "pellor"});
  ASSERT_EQ(run.status, 0) << run.output;
  EXPECT_NE(run.output.find("port " + std::to_string(basePort_) + " "), std::string::npos)
      << run.output;
}

TEST_F(CastEndToEnd, RefusedLoginExitsWithItsCode) {
  CastRun run = runCast(castArgs({"--user", "intruder", "--duration", "1"}));
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.output.find("login refused: error -1"), std::string::npos) << run.output;
}

}  // namespace
