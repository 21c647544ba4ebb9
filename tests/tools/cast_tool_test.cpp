// pravik_cast against a scripted receiver in the test: the control dialogue,
// the receiver's key-frame request and hangup, refusals, and what arrives on
// the media sockets.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <json/json.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "media/h264_depacketizer.h"
#include "media/rtp_header.h"
#include "platform/byte_io.h"
#include "sender/h264_encoder.h"
#include "sender/test_pattern.h"
#include "support/child_process.h"

namespace {

using Bytes = std::vector<uint8_t>;
using Clock = std::chrono::steady_clock;
using testing_support::ChildProcess;

using platform::loadBe16;
using platform::loadBe32;

int bindLoopback(int type, uint16_t* port) {
  int fd = ::socket(AF_INET, type, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0) return -1;
  if (type == SOCK_STREAM) ::listen(fd, 4);
  socklen_t len = sizeof(a);
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  *port = ntohs(a.sin_port);
  return fd;
}

// The receiver's side of one cast, driven step by step by the test.
class ScriptedReceiver {
 public:
  explicit ScriptedReceiver(bool tcp) : tcp_(tcp) {
    // pravik_cast connects to --port + 2.
    do {
      if (controlListen_ >= 0) ::close(controlListen_);
      controlListen_ = bindLoopback(SOCK_STREAM, &controlPort_);
    } while (controlPort_ < 1026);
    int type = tcp ? SOCK_STREAM : SOCK_DGRAM;
    video_ = bindLoopback(type, &videoPort_);
    audio_ = bindLoopback(type, &audioPort_);
  }
  ~ScriptedReceiver() {
    for (int fd : {controlListen_, control_, video_, audio_, videoConn_, audioConn_}) {
      if (fd >= 0) ::close(fd);
    }
  }
  uint16_t basePort() const { return static_cast<uint16_t>(controlPort_ - 2); }

  bool accept(int timeoutMs) {
    pollfd p{controlListen_, POLLIN, 0};
    if (::poll(&p, 1, timeoutMs) != 1) return false;
    control_ = ::accept(controlListen_, nullptr, nullptr);
    return control_ >= 0;
  }

  // The next NUL-terminated JSON text from the sender.
  bool read(Json::Value* out, int timeoutMs) {
    auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
      size_t nul = in_.find('\0');
      if (nul != std::string::npos) {
        std::string text = in_.substr(0, nul);
        in_.erase(0, nul + 1);
        Json::CharReaderBuilder b;
        std::unique_ptr<Json::CharReader> r(b.newCharReader());
        std::string errs;
        return r->parse(text.data(), text.data() + text.size(), out, &errs);
      }
      int left = static_cast<int>(
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count());
      if (left <= 0) return false;
      pollfd p{control_, POLLIN, 0};
      if (::poll(&p, 1, left) != 1) return false;
      char buf[2048];
      ssize_t n = ::recv(control_, buf, sizeof(buf), 0);
      if (n <= 0) return false;
      in_.append(buf, static_cast<size_t>(n));
    }
  }

  void send(const std::string& json) {
    std::string wire = json + "\n" + std::string(1, '\0');
    ::send(control_, wire.data(), wire.size(), MSG_NOSIGNAL);
  }

  // Receives media for `ms` milliseconds.
  void collect(int ms) {
    auto end = Clock::now() + std::chrono::milliseconds(ms);
    while (Clock::now() < end) {
      std::vector<pollfd> fds;
      if (tcp_) {
        fds.push_back({videoConn_ >= 0 ? videoConn_ : video_, POLLIN, 0});
        fds.push_back({audioConn_ >= 0 ? audioConn_ : audio_, POLLIN, 0});
      } else {
        fds.push_back({video_, POLLIN, 0});
        fds.push_back({audio_, POLLIN, 0});
      }
      int left = static_cast<int>(
          std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count());
      if (::poll(fds.data(), fds.size(), std::max(left, 0)) <= 0) continue;
      for (int i = 0; i < 2; ++i) {
        if (!(fds[i].revents & (POLLIN | POLLHUP))) continue;
        std::vector<Bytes>& dst = i == 0 ? videoPackets : audioPackets;
        if (!tcp_) {
          uint8_t buf[2048];
          ssize_t n = ::recv(fds[i].fd, buf, sizeof(buf), 0);
          if (n > 0) dst.emplace_back(buf, buf + n);
          continue;
        }
        int& conn = i == 0 ? videoConn_ : audioConn_;
        if (conn < 0) {
          conn = ::accept(fds[i].fd, nullptr, nullptr);
          continue;
        }
        uint8_t buf[8192];
        ssize_t n = ::recv(conn, buf, sizeof(buf), 0);
        if (n <= 0) {
          ::close(conn);
          conn = -2;  // ended; poll on the listener no more
          continue;
        }
        Bytes& stream = i == 0 ? videoStream_ : audioStream_;
        stream.insert(stream.end(), buf, buf + n);
        // Frames: media type, length, RTP packet.
        while (stream.size() >= 8 && stream.size() >= 8 + loadBe32(stream.data() + 4)) {
          uint32_t len = loadBe32(stream.data() + 4);
          (i == 0 ? videoFrameTypes : audioFrameTypes).push_back(loadBe32(stream.data()));
          EXPECT_LE(len, 2000u);
          dst.emplace_back(stream.begin() + 8, stream.begin() + 8 + len);
          stream.erase(stream.begin(), stream.begin() + 8 + len);
        }
      }
    }
  }

  uint16_t videoPort_ = 0, audioPort_ = 0;
  std::vector<Bytes> videoPackets, audioPackets;
  std::vector<uint32_t> videoFrameTypes, audioFrameTypes;

 private:
  bool tcp_;
  int controlListen_ = -1;
  uint16_t controlPort_ = 0;
  int control_ = -1;
  int video_ = -1, audio_ = -1;
  int videoConn_ = -1, audioConn_ = -1;
  std::string in_;
  Bytes videoStream_, audioStream_;
};

std::vector<std::string> castArgs(uint16_t base, std::vector<std::string> extra) {
  std::vector<std::string> a = {"127.0.0.1", "--port", std::to_string(base), "--size",    "320x240",
                                "--bitrate", "500",    "--verbose",          "--timeout", "3"};
  a.insert(a.end(), extra.begin(), extra.end());
  return a;
}

// Rebuilds access units with the receiver's depacketiser: timestamp -> unit.
std::map<uint32_t, Bytes> accessUnits(const std::vector<Bytes>& packets) {
  std::map<uint32_t, Bytes> units;
  cm::VideoUnframingHandle* h = cm::VideoUnframingInit();
  for (Bytes p : packets) {
    cm::rtpHeaderToHostOrder(p.data());
    cm::VideoFrameOutput out;
    if (cm::VideoRtp2Frame(h, p.data(), p.size(), &out) == cm::kFrameComplete && out.length) {
      units[out.timestamp] = Bytes(out.data, out.data + out.length);
    }
  }
  cm::VideoUnframingFree(h);
  return units;
}

struct TransportCase {
  const char* name;
  bool tcp;
};

void PrintTo(const TransportCase& c, std::ostream* os) { *os << c.name; }

class CastToolTransport : public ::testing::TestWithParam<TransportCase> {};

TEST_P(CastToolTransport, DialogueKeyFrameRequestAndReceiverHangup) {
  const TransportCase& tc = GetParam();
  ScriptedReceiver rx(tc.tcp);
  ChildProcess cast;
  ASSERT_TRUE(cast.start(
      PRAVIK_CAST_PATH,
      castArgs(rx.basePort(), {"--transport", tc.tcp ? "tcp" : "udp", "--name", "phone",
                               "--device-type", "3", "--player-mode", "1", "--pass", "pw"})));
  ASSERT_TRUE(rx.accept(5000));
  Json::Value login, setup;
  ASSERT_TRUE(rx.read(&login, 5000));
  EXPECT_EQ(login["msg"].asString(), "login");
  EXPECT_EQ(login["user"].asString(), "mavel");
  EXPECT_EQ(login["pass"].asString(), "pw");
  rx.send("{\"error\":0,\"msg\":\"login_rsp\",\"seq\":0,\"tokon\":\"TOKEN-1\"}");
  ASSERT_TRUE(rx.read(&setup, 5000));
  EXPECT_EQ(setup["msg"].asString(), "setup");
  EXPECT_EQ(setup["tokon"].asString(), "TOKEN-1");
  EXPECT_EQ(setup["name"].asString(), "phone");
  EXPECT_EQ(setup["device_type"].asInt(), 3);
  EXPECT_EQ(setup["player_mode"].asInt(), 1);
  EXPECT_EQ(setup["vtran_type"].asInt(), tc.tcp ? 1 : 0);
  EXPECT_EQ(setup["atran_type"].asInt(), tc.tcp ? 1 : 0);
  rx.send("{\"aport\":" + std::to_string(rx.audioPort_) +
          ",\"error\":0,\"ip\":\"\",\"msg\":\"setup_rsp\",\"seq\":0,\"session\":4,"
          "\"tokon\":\"\",\"vport\":" +
          std::to_string(rx.videoPort_) + "}");
  rx.collect(700);
  rx.send(
      "{\"ctrl\":2,\"msg\":\"update\",\"seq\":1,\"session\":4,\"tokon\":\"TOKEN-1\","
      "\"value\":0}");
  ASSERT_TRUE(cast.waitForOutput("receiver: update ctrl 2", 3000)) << cast.output();
  rx.collect(500);
  rx.send("{\"msg\":\"hangup\",\"seq\":2,\"session\":4,\"tokon\":\"TOKEN-1\"}");
  EXPECT_EQ(cast.wait(5000), 0) << cast.output();
  rx.collect(100);
  std::string out = cast.output();
  EXPECT_NE(out.find("the receiver hung up"), std::string::npos) << out;

  // The first access unit after the request is an IDR, on the wire too.
  std::vector<std::string> lines = testing_support::splitLines(out);
  long long idrPts = -1;
  for (size_t i = 0; i < lines.size() && idrPts < 0; ++i) {
    if (lines[i].find("receiver: update ctrl 2") == std::string::npos) continue;
    for (size_t j = i + 1; j < lines.size(); ++j) {
      if (lines[j].rfind("video: au ", 0) != 0) continue;
      ASSERT_NE(lines[j].find(" IDR "), std::string::npos) << lines[j];
      idrPts = std::stoll(lines[j].substr(10));
      break;
    }
  }
  ASSERT_GT(idrPts, 0) << out;

  ASSERT_GT(rx.videoPackets.size(), 20u);
  ASSERT_GT(rx.audioPackets.size(), 50u);
  const uint32_t ssrc = loadBe32(rx.videoPackets[0].data() + 8);
  const uint32_t ts0 = loadBe32(rx.videoPackets[0].data() + 4);
  for (size_t i = 0; i < rx.videoPackets.size(); ++i) {
    const Bytes& p = rx.videoPackets[i];
    ASSERT_GT(p.size(), 12u);
    EXPECT_LE(p.size(), 12u + 1400u);
    EXPECT_EQ(p[0], 0x80);
    EXPECT_EQ(p[1] & 0x7F, 96);
    EXPECT_EQ(loadBe32(p.data() + 8), ssrc);
    if (i > 0) {
      uint16_t previous = loadBe16(rx.videoPackets[i - 1].data() + 2);
      EXPECT_EQ(loadBe16(p.data() + 2), static_cast<uint16_t>(previous + 1));
    }
    // The marker closes an access unit: the next packet has a new timestamp.
    if (i + 1 < rx.videoPackets.size()) {
      bool newUnit = loadBe32(rx.videoPackets[i + 1].data() + 4) != loadBe32(p.data() + 4);
      EXPECT_EQ((p[1] & 0x80) != 0, newUnit) << i;
    }
  }
  std::map<uint32_t, Bytes> units = accessUnits(rx.videoPackets);
  ASSERT_TRUE(units.count(ts0));
  EXPECT_EQ(cm::firstNalType(units[ts0].data(), units[ts0].size()), 7);
  uint32_t idrTs = ts0 + static_cast<uint32_t>(idrPts * 3000);  // 90 kHz at 30 fps
  ASSERT_TRUE(units.count(idrTs)) << idrPts;
  EXPECT_EQ(cm::firstNalType(units[idrTs].data(), units[idrTs].size()), 7);
  if (units.count(idrTs - 3000)) {
    EXPECT_EQ(cm::firstNalType(units[idrTs - 3000].data(), units[idrTs - 3000].size()), 1);
  }

  uint32_t ats0 = loadBe32(rx.audioPackets[0].data() + 4);
  for (size_t i = 0; i < rx.audioPackets.size(); ++i) {
    const Bytes& p = rx.audioPackets[i];
    ASSERT_GT(p.size(), 16u);
    EXPECT_EQ(p[1], 0x80 | 37);                              // marker, pt 37
    EXPECT_EQ(loadBe16(p.data() + 12), 16);                  // AU-headers-length
    EXPECT_EQ(loadBe16(p.data() + 14) >> 3, p.size() - 16);  // AU-size
    EXPECT_EQ((loadBe32(p.data() + 4) - ats0) % 512, 0u);    // 512-sample steps
  }
  if (tc.tcp) {
    for (uint32_t t : rx.videoFrameTypes) EXPECT_EQ(t, 0u);
    for (uint32_t t : rx.audioFrameTypes) EXPECT_EQ(t, 1u);
  }
}

INSTANTIATE_TEST_SUITE_P(Transports, CastToolTransport,
                         ::testing::Values(TransportCase{"udp", false}, TransportCase{"tcp", true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(CastTool, RefusalsExitWithTheCodeAndItsMeaning) {
  struct Case {
    int loginError;
    int setupError;
    const char* expected;
  } cases[] = {
      {-1, 0, "login refused: error -1 (the user name was not accepted)"},
      {0, -8, "setup refused: error -8 (the login token does not match, or no such session)"},
      {0, -10, "setup refused: error -10 (the auth code (pin) does not match)"},
      {0, -14, "setup refused: error -14 (the receiver could not set the call up)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    ScriptedReceiver rx(false);
    ChildProcess cast;
    ASSERT_TRUE(cast.start(PRAVIK_CAST_PATH, castArgs(rx.basePort(), {})));
    ASSERT_TRUE(rx.accept(5000));
    Json::Value m;
    ASSERT_TRUE(rx.read(&m, 5000));
    rx.send("{\"error\":" + std::to_string(c.loginError) +
            ",\"msg\":\"login_rsp\",\"seq\":0,\"tokon\":\"T\"}");
    if (c.loginError == 0) {
      ASSERT_TRUE(rx.read(&m, 5000));
      rx.send("{\"aport\":0,\"error\":" + std::to_string(c.setupError) +
              ",\"ip\":\"\",\"msg\":\"setup_rsp\",\"seq\":0,\"session\":-1,\"tokon\":\"T\","
              "\"vport\":0}");
    }
    EXPECT_EQ(cast.wait(5000), 1);
    EXPECT_NE(cast.output().find(c.expected), std::string::npos) << cast.output();
  }
}

// A cast that ends on the sender's side says goodbye with "hangup" carrying
// its token and session: after --duration, or on Ctrl-C.
TEST(CastTool, SenderEndsWithHangupOnDurationOrInterrupt) {
  for (bool interrupt : {false, true}) {
    SCOPED_TRACE(interrupt ? "Ctrl-C" : "--duration");
    ScriptedReceiver rx(false);
    ChildProcess cast;
    std::vector<std::string> extra = {"--no-audio", "--stats", "--loss", "20", "--seed", "5"};
    if (!interrupt) extra.insert(extra.end(), {"--duration", "1.3"});
    ASSERT_TRUE(cast.start(PRAVIK_CAST_PATH, castArgs(rx.basePort(), extra)));
    ASSERT_TRUE(rx.accept(5000));
    Json::Value m;
    ASSERT_TRUE(rx.read(&m, 5000));
    rx.send("{\"error\":0,\"msg\":\"login_rsp\",\"seq\":0,\"tokon\":\"TK\"}");
    ASSERT_TRUE(rx.read(&m, 5000));
    rx.send("{\"aport\":" + std::to_string(rx.audioPort_) +
            ",\"error\":0,\"ip\":\"\",\"msg\":\"setup_rsp\",\"seq\":0,\"session\":9,"
            "\"tokon\":\"\",\"vport\":" +
            std::to_string(rx.videoPort_) + "}");
    if (interrupt) {
      rx.collect(300);
      cast.interrupt();
    } else {
      ASSERT_TRUE(cast.waitForOutput("stats 1s: video ", 3000)) << cast.output();
    }
    Json::Value bye;
    ASSERT_TRUE(rx.read(&bye, 5000));
    EXPECT_EQ(bye["msg"].asString(), "hangup");
    EXPECT_EQ(bye["tokon"].asString(), "TK");
    EXPECT_EQ(bye["session"].asInt(), 9);
    EXPECT_EQ(cast.wait(5000), 0) << cast.output();
    rx.collect(50);
    EXPECT_TRUE(rx.audioPackets.empty()) << "--no-audio";
    // --loss 20: sequence numbers show gaps.
    ASSERT_GT(rx.videoPackets.size(), 5u);
    uint16_t first = loadBe16(rx.videoPackets.front().data() + 2);
    uint16_t last = loadBe16(rx.videoPackets.back().data() + 2);
    EXPECT_GT(static_cast<uint16_t>(last - first) + 1u, rx.videoPackets.size());
    const std::string out = cast.output();
    EXPECT_NE(out.find(interrupt ? "cast ended (stopped)" : "cast ended (duration reached)"),
              std::string::npos)
        << out;
    if (!interrupt) {
      EXPECT_EQ(out.find("dropped 0,"), std::string::npos) << out;
      EXPECT_NE(out.find("key frames 1,"), std::string::npos) << out;
    }
  }
}

TEST(CastTool, HelpAndBadOptions) {
  ChildProcess help;
  ASSERT_TRUE(help.start(PRAVIK_CAST_PATH, {"--help"}));
  EXPECT_EQ(help.wait(5000), 0);
  EXPECT_NE(help.output().find("Usage: pravik_cast"), std::string::npos);
  ChildProcess bad;
  ASSERT_TRUE(bad.start(PRAVIK_CAST_PATH, {"--fps", "0", "127.0.0.1"}));
  EXPECT_EQ(bad.wait(5000), 2);
}

TEST(CastTool, DiscoverWithoutAnswerFails) {
  uint16_t port = 0;
  int fd = bindLoopback(SOCK_DGRAM, &port);  // bound, never answers
  ChildProcess d;
  ASSERT_TRUE(d.start(PRAVIK_CAST_PATH, {"--discover", "127.0.0.1", "--ns-port",
                                         std::to_string(port), "--timeout", "0.2"}));
  EXPECT_EQ(d.wait(5000), 1);
  EXPECT_NE(d.output().find("no receiver answered"), std::string::npos) << d.output();
  ::close(fd);
}

}  // namespace

namespace {

TEST(CastTool, InputFileIsCastUntilItsEnd) {
  char path[] = "/tmp/pravik_cast_input_XXXXXX";
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  {
    sender::H264Encoder enc;
    sender::H264EncoderConfig cfg;
    cfg.width = 176;
    cfg.height = 144;
    ASSERT_TRUE(enc.open(cfg));
    sender::TestPattern pattern(176, 144);
    sender::YuvFrame pic;
    std::vector<sender::EncodedAccessUnit> aus;
    for (int i = 0; i < 9; ++i) {
      pattern.render(static_cast<uint64_t>(i), &pic);
      ASSERT_TRUE(enc.encode(pic, i, &aus));
    }
    for (const auto& au : aus) {
      ASSERT_EQ(write(fd, au.data.data(), au.data.size()), static_cast<ssize_t>(au.data.size()));
    }
    close(fd);
  }
  ScriptedReceiver rx(false);
  ChildProcess cast;
  ASSERT_TRUE(cast.start(PRAVIK_CAST_PATH, castArgs(rx.basePort(), {"--input", path})));
  ASSERT_TRUE(rx.accept(5000));
  Json::Value m;
  ASSERT_TRUE(rx.read(&m, 5000));
  rx.send("{\"error\":0,\"msg\":\"login_rsp\",\"seq\":0,\"tokon\":\"TK\"}");
  ASSERT_TRUE(rx.read(&m, 5000));
  rx.send("{\"aport\":" + std::to_string(rx.audioPort_) +
          ",\"error\":0,\"ip\":\"\",\"msg\":\"setup_rsp\",\"seq\":0,\"session\":1,"
          "\"tokon\":\"\",\"vport\":" +
          std::to_string(rx.videoPort_) + "}");
  rx.collect(500);
  ASSERT_TRUE(rx.read(&m, 5000));
  EXPECT_EQ(m["msg"].asString(), "hangup");
  EXPECT_EQ(cast.wait(5000), 0) << cast.output();
  EXPECT_NE(cast.output().find("cast ended (end of input)"), std::string::npos) << cast.output();
  std::map<uint32_t, Bytes> units = accessUnits(rx.videoPackets);
  EXPECT_EQ(units.size(), 9u) << "every picture of the file, re-encoded";
  EXPECT_FALSE(rx.audioPackets.empty()) << "a file without sound gets the tone";
  std::remove(path);
}

}  // namespace
