// pravik_cast against a real receiver: this test is the host application
// (public API only), records the callbacks, and runs pravik_cast as a child
// process on loopback.
#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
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
using testing_support::picturesSent;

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
  void SetUp() override { startOnPortBlock("Cast test receiver", false); }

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

// Asked as a Pravik2 sender (answered with base + 2) or as a Pellor sender
// (answered with the base), --discover prints the base port --port takes and
// both control ports.
TEST_F(CastEndToEnd, DiscoverPrintsTheReceiverNameAndPorts) {
  const std::string base = std::to_string(basePort());
  const std::string ports =
      "base port " + base + " (Pellor " + base + ", Pravik2 " + std::to_string(pravik2Port()) + ")";
  for (const char* protocol : {"pravik2", "pellor"}) {
    SCOPED_TRACE(protocol);
    ChildRun run =
        runCast({"--discover", "127.0.0.1", "--ns-port", std::to_string(nameServicePort()),
                 "--timeout", "0.5", "--protocol", protocol});
    ASSERT_EQ(run.status, 0) << run.output << run.errors;
    EXPECT_NE(run.output.find("\"Cast test receiver\""), std::string::npos) << run.output;
    EXPECT_NE(run.output.find(ports), std::string::npos) << run.output;
  }
}

TEST_F(CastEndToEnd, RefusedLoginExitsWithItsCode) {
  ChildRun run = runCast(castArgs({"--user", "intruder", "--duration", "1"}));
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.errors.find("login refused: error -1"), std::string::npos) << run.errors;
}

// Four casts run; a fifth pravik_cast is refused, says the receiver is busy
// and exits with 1, while the four go on.
TEST_F(CastEndToEnd, FifthCastIsToldTheReceiverIsBusy) {
  std::vector<std::unique_ptr<testing_support::ChildProcess>> casts;
  for (int i = 0; i < 4; ++i) {
    casts.push_back(std::make_unique<testing_support::ChildProcess>());
    ASSERT_TRUE(casts.back()->start(
        PRAVIK_CAST_PATH, {"127.0.0.1", "--port", std::to_string(basePort()), "--size", "160x96",
                           "--bitrate", "200", "--duration", "30"}));
    ASSERT_TRUE(casts.back()->waitForOutput("cast: session", 10000)) << casts.back()->errors();
  }
  ChildRun fifth = runCast(castArgs({"--duration", "1"}));
  EXPECT_EQ(fifth.status, 1) << fifth.output;
  EXPECT_NE(fifth.errors.find("setup refused: error -14 (the receiver is busy"), std::string::npos)
      << fifth.errors;
  for (auto& c : casts) {
    c->interrupt();
    EXPECT_EQ(c->wait(10000), 0) << c->errors();
    EXPECT_NE(c->output().find("cast ended (stopped)"), std::string::npos) << c->output();
  }
}

}  // namespace

namespace {

using testing_support::Clock;

// Each channel's figures as the statistics query gave them while its onStop
// ran: in full, and through a caller struct of an older release that ends
// after rtpPacketsLost.
constexpr uint32_t kShortStatsSize = offsetof(PravikChannelStats, rtpPacketsReordered);
struct StatsAtStop {
  int result = -1;
  PravikChannelStats full{};
  PravikChannelStats partial{};
};
std::mutex gStatsLock;
std::map<int, StatsAtStop> gStatsAtStop;
PravikStopFunction gRecorderStop = nullptr;

void queryStatsThenStop(int id) {
  StatsAtStop s;
  s.full.size = sizeof(s.full);
  s.result = PravikGetChannelStats(id, &s.full);
  std::memset(&s.partial, 0xEE, sizeof(s.partial));
  s.partial.size = kShortStatsSize;
  PravikGetChannelStats(id, &s.partial);
  {
    std::lock_guard<std::mutex> g(gStatsLock);
    gStatsAtStop[id] = s;
  }
  gRecorderStop(id);
}

int countLines(const std::string& output, const std::string& needle) {
  int n = 0;
  for (const std::string& l : testing_support::splitLines(output)) {
    if (l.find(needle) != std::string::npos) ++n;
  }
  return n;
}

// The channel id of the latest onStart (the id the callbacks and the
// statistics query use; pravik_cast's "session" is the Pravik2 session's).
int latestChannel(testing_support::CastRecorder& r) {
  return r.read(
      [](const CastEvents& e) { return e.starts.empty() ? -1 : e.starts.back().session; });
}

// Pictures a decoder made of the units; errors are concealed, not refused.
int decodedPictures(const std::vector<const testing_support::VideoUnit*>& units) {
  const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
  AVCodecContext* dec = avcodec_alloc_context3(codec);
  avcodec_open2(dec, codec, nullptr);
  AVPacket* pkt = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  int pictures = 0;
  for (const testing_support::VideoUnit* u : units) {
    Bytes copy(u->bytes);
    copy.resize(u->bytes.size() + AV_INPUT_BUFFER_PADDING_SIZE, 0);
    pkt->data = copy.data();
    pkt->size = static_cast<int>(u->bytes.size());
    avcodec_send_packet(dec, pkt);
    while (avcodec_receive_frame(dec, frame) == 0) ++pictures;
  }
  avcodec_send_packet(dec, nullptr);
  while (avcodec_receive_frame(dec, frame) == 0) ++pictures;
  av_frame_free(&frame);
  av_packet_free(&pkt);
  avcodec_free_context(&dec);
  return pictures;
}

// A receiver whose onStop first reads the channel's figures.
class CastWithStats : public CastEndToEnd {
 protected:
  void SetUp() override {
    CastEndToEnd::SetUp();
    {
      std::lock_guard<std::mutex> g(gStatsLock);
      gStatsAtStop.clear();
    }
    // The table is changed while no IO thread runs, then the receiver starts
    // again (InitPravik returns once its ports are open).
    ASSERT_EQ(0, stopReceiver());
    gRecorderStop = config_.onStop;
    config_.onStop = queryStatsThenStop;
    ASSERT_EQ(0, restartReceiver());
  }
  void TearDown() override {
    PravikSetOption("video_after_loss", "wait_key_frame");
    CastEndToEnd::TearDown();
  }
  StatsAtStop statsOf(int id) {
    std::lock_guard<std::mutex> g(gStatsLock);
    return gStatsAtStop[id];
  }
};

struct StatsCase {
  const char* name;
  const char* transport;
  std::vector<std::string> impairment;
};

class CastStats : public CastWithStats, public ::testing::WithParamInterface<StatsCase> {};

// The channel's figures, read while its onStop runs, agree with what
// pravik_cast did to its packets and with what the callbacks received.
TEST_P(CastStats, FiguresAgreeWithTheCastAndTheCallbacks) {
  const StatsCase& c = GetParam();
  std::vector<std::string> args = {"--transport", c.transport, "--duration", "3.5", "--seed", "3"};
  args.insert(args.end(), c.impairment.begin(), c.impairment.end());
  ChildRun run = runCast(castArgs(args));
  ASSERT_EQ(run.status, 0) << run.output;
  ASSERT_TRUE(waitForStop());
  const int id = latestChannel(recorder());
  const StatsAtStop at = statsOf(id);
  ASSERT_EQ(0, at.result) << run.output;
  const PravikChannelStats& s = at.full;
  const CastEvents got = recorder().snapshot();
  const bool lossy = c.impairment[0] == "--loss";
  const int transport =
      std::string(c.transport) == "tcp" ? PRAVIK_TRANSPORT_TCP : PRAVIK_TRANSPORT_UDP;

  EXPECT_EQ(sizeof(PravikChannelStats), s.size);
  EXPECT_GT(s.rtpPacketsReceived, 150u);
  EXPECT_GT(s.bytesReceived, s.rtpPacketsReceived * 12);
  EXPECT_EQ(0u, s.rtpPacketsDuplicated);
  EXPECT_EQ(0u, s.rtpPacketsMalformed);
  EXPECT_EQ(got.videoCount, s.videoUnitsDelivered);
  EXPECT_EQ(got.audioCount, s.audioBlocksDelivered);
  EXPECT_EQ(0u, s.videoUnitsDamaged) << "the default waits for a key frame";
  EXPECT_EQ(static_cast<uint64_t>(countLines(run.output, "receiver: update ctrl 2")),
            s.keyFrameRequests);
  EXPECT_EQ(transport, s.videoTransport);
  EXPECT_EQ(transport, s.audioTransport);
  EXPECT_STREQ("127.0.0.1", s.senderAddress);
  EXPECT_LT(s.videoJitterUs, 1000000u);
  EXPECT_GT(s.audioJitterUs + s.videoJitterUs, 0u);
  if (lossy) {
    // 5 % of the packets dropped by the sender.
    const double share = static_cast<double>(s.rtpPacketsLost) /
                         static_cast<double>(s.rtpPacketsReceived + s.rtpPacketsLost);
    EXPECT_GT(share, 0.015) << s.rtpPacketsLost << " of " << s.rtpPacketsReceived;
    EXPECT_LT(share, 0.10) << s.rtpPacketsLost << " of " << s.rtpPacketsReceived;
  } else {
    // Swapped pairs: out of order, and nothing missing behind the reorder
    // list.
    EXPECT_GT(s.rtpPacketsReordered, 5u);
    EXPECT_EQ(0u, s.rtpPacketsLost);
    EXPECT_EQ(0u, s.keyFrameRequests) << "reordering alone loses nothing";
  }

  // A caller's smaller struct gets the fields that fit, and nothing beyond.
  EXPECT_EQ(kShortStatsSize, at.partial.size);
  EXPECT_EQ(s.rtpPacketsReceived, at.partial.rtpPacketsReceived);
  EXPECT_EQ(s.rtpPacketsLost, at.partial.rtpPacketsLost);
  const uint8_t* tail = reinterpret_cast<const uint8_t*>(&at.partial) + kShortStatsSize;
  const size_t tailSize = sizeof(PravikChannelStats) - kShortStatsSize;
  EXPECT_EQ(tailSize, static_cast<size_t>(std::count(tail, tail + tailSize, 0xEE)));

  // Once onStop has returned the channel is unknown.
  PravikChannelStats after;
  after.size = sizeof(after);
  EXPECT_EQ(-1, PravikGetChannelStats(id, &after));
}

INSTANTIATE_TEST_SUITE_P(Impairments, CastStats,
                         ::testing::Values(StatsCase{"UdpLoss", "udp", {"--loss", "5"}},
                                           StatsCase{"UdpReorder", "udp", {"--reorder", "5"}},
                                           StatsCase{"TcpLoss", "tcp", {"--loss", "5"}}),
                         [](const ::testing::TestParamInfo<StatsCase>& i) {
                           return std::string(i.param.name);
                         });

struct LossCell {
  const char* mode;
  const char* transport;
  int lossPercent;
  int session = -1;
  int sent = 0;
  std::string output;
};

// The longest time without a new picture: from onStart to the first one,
// between two in play time, and from the last one to onStop.
double longestGapSeconds(const std::vector<const testing_support::VideoUnit*>& units,
                         Clock::time_point started, Clock::time_point stopped) {
  using Seconds = std::chrono::duration<double>;
  if (units.empty()) return Seconds(stopped - started).count();
  double gap = Seconds(units.front()->at - started).count();
  for (size_t i = 1; i < units.size(); ++i) {
    gap = std::max(gap, (units[i]->timestamp - units[i - 1]->timestamp) / 1e6);
  }
  return std::max(gap, Seconds(stopped - units.back()->at).count());
}

}  // namespace

// 720p30 with a 2 s GOP under 0, 2 and 5 % packet loss, over UDP and TCP, with
// both settings of "video_after_loss": how much of the picture reaches the
// application and how long it freezes. Casts run four at a time; each read
// its setting when its channel was set up.
TEST_F(CastWithStats, LossTableAt720p) {
  std::vector<LossCell> cells;
  for (const char* mode : {"wait_key_frame", "deliver"}) {
    for (const char* transport : {"udp", "tcp"}) {
      for (int loss : {0, 2, 5}) cells.push_back({mode, transport, loss});
    }
  }
  // The receiver serves four channels. Four 720p senders at once keep up even
  // when the whole test is held to two cores (measured with taskset -c 0,1).
  constexpr size_t kParallel = 4;
  for (size_t first = 0; first < cells.size(); first += kParallel) {
    std::vector<std::unique_ptr<testing_support::ChildProcess>> casts;
    const size_t end = std::min(cells.size(), first + kParallel);
    for (size_t i = first; i < end; ++i) {
      LossCell& c = cells[i];
      ASSERT_EQ(0, PravikSetOption("video_after_loss", c.mode));
      casts.push_back(std::make_unique<testing_support::ChildProcess>());
      ASSERT_TRUE(casts.back()->start(
          PRAVIK_CAST_PATH,
          {"127.0.0.1", "--port", std::to_string(basePort()), "--size", "1280x720", "--fps", "30",
           "--gop", "2", "--duration", "3.5", "--no-audio", "--transport", c.transport, "--loss",
           std::to_string(c.lossPercent), "--seed", "1"}));
      // Set up (and so its setting read) before the next cast changes it;
      // onStart came before the sender got its answer.
      ASSERT_TRUE(casts.back()->waitForOutput("cast: session", 10000)) << casts.back()->output();
      c.session = latestChannel(recorder());
    }
    for (size_t i = first; i < end; ++i) {
      testing_support::ChildProcess& p = *casts[i - first];
      EXPECT_EQ(0, p.wait(30000));
      cells[i].output = p.output();
      cells[i].sent = picturesSent(cells[i].output);
    }
  }
  const size_t n = cells.size();
  ASSERT_TRUE(recorder().waitFor([n](const CastEvents& e) { return e.stops.size() >= n; }, 10000));
  const CastEvents got = recorder().snapshot();

  std::printf(
      "mode            transport loss  sent delivered share damaged decoded lost-pkts "
      "longest-gap\n");
  for (const LossCell& c : cells) {
    ASSERT_GT(c.sent, 0) << c.output;
    std::vector<const testing_support::VideoUnit*> units;
    for (const auto& u : got.video) {
      if (u.session == c.session) units.push_back(&u);
    }
    Clock::time_point started{}, stopped{};
    for (const auto& e : got.starts) {
      if (e.session == c.session) started = e.at;
    }
    for (const auto& e : got.stops) {
      if (e.session == c.session) stopped = e.at;
    }
    const StatsAtStop at = statsOf(c.session);
    ASSERT_EQ(0, at.result) << c.output;
    const double share = static_cast<double>(units.size()) / c.sent;
    const double gap = longestGapSeconds(units, started, stopped);
    const int decoded = decodedPictures(units);
    const uint64_t damaged = at.full.videoUnitsDamaged;
    std::printf("%-15s %-9s %3d%% %5d %9zu %4.0f%% %7llu %7d %9llu %8.2f s\n", c.mode, c.transport,
                c.lossPercent, c.sent, units.size(), 100 * share,
                static_cast<unsigned long long>(damaged), decoded,
                static_cast<unsigned long long>(at.full.rtpPacketsLost), gap);
    const std::string what =
        std::string(c.mode) + " " + c.transport + " " + std::to_string(c.lossPercent) + "%";
    EXPECT_EQ(units.size(), at.full.videoUnitsDelivered) << what;
    if (c.lossPercent == 0) {
      EXPECT_GE(share, 0.95) << what;
      EXPECT_LE(gap, 0.5) << what;
      EXPECT_EQ(0u, at.full.rtpPacketsLost) << what;
    }
    const bool deliver = std::string(c.mode) == "deliver";
    if (deliver && c.lossPercent == 2) {
      EXPECT_GE(share, 0.85) << what;
      EXPECT_LE(gap, 0.5) << what;
      // FFmpeg conceals what is missing; it drops a few pictures that lean
      // on a damaged one (90 of 105 when measured).
      EXPECT_GE(decoded, 0.7 * c.sent) << what;
    }
    if (!deliver) {
      EXPECT_EQ(0u, damaged) << what;
    }
    if (deliver && c.lossPercent > 0) {
      EXPECT_GT(damaged, 0u) << what;
    }
  }
}
