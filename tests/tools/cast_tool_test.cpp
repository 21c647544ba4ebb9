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

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "media/aac_decoder.h"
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
  // The zeroed sin_port asks the kernel for a free port, which getsockname below reads back. Tests
  // running side by side therefore don't compete for a fixed port.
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
  // Has its sockets bound before a child is started, because the child's command line needs
  // basePort() and the setup answer needs the two media ports.
  explicit ScriptedReceiver(bool tcp) : tcp_(tcp) {
    // pravik_cast connects to --port + 2.
    do {
      // Closes the socket of the round before; on the first round controlListen_ is still -1. A
      // port below 1026 is tried again, so that the base port, two less, is at least 1024.
      if (controlListen_ >= 0) ::close(controlListen_);
      controlListen_ = bindLoopback(SOCK_STREAM, &controlPort_);
    } while (controlPort_ < 1026);
    // With TCP, video_ and audio_ are listeners and the data comes over videoConn_ and audioConn_.
    // With UDP they receive the packets themselves and the two connections stay unused.
    int type = tcp ? SOCK_STREAM : SOCK_DGRAM;
    video_ = bindLoopback(type, &videoPort_);
    audio_ = bindLoopback(type, &audioPort_);
  }
  // Negative values stand for sockets that were not opened or were closed earlier, so dropControl
  // and dropMedia must reset the members they close, or a descriptor would be closed twice.
  ~ScriptedReceiver() {
    for (int fd : {controlListen_, control_, video_, audio_, videoConn_, audioConn_}) {
      if (fd >= 0) ::close(fd);
    }
  }
  uint16_t basePort() const { return static_cast<uint16_t>(controlPort_ - 2); }

  // Takes the sender's control connection. It has to succeed before read or send is used, as both
  // work on control_; on a time-out control_ keeps its value of -1.
  bool accept(int timeoutMs) {
    pollfd p{controlListen_, POLLIN, 0};
    if (::poll(&p, 1, timeoutMs) != 1) return false;
    control_ = ::accept(controlListen_, nullptr, nullptr);
    return control_ >= 0;
  }

  // The next NUL-terminated JSON text from the sender.
  bool read(Json::Value* out, int timeoutMs) {
    // One deadline covers the whole message: a text arriving in several pieces doesn't get the
    // full time-out again for each piece.
    auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
      // Looks in the buffer before touching the socket, since one recv may bring the end of one
      // text and the start of the next. A text already buffered is returned even with no time
      // left.
      size_t nul = in_.find('\0');
      if (nul != std::string::npos) {
        std::string text = in_.substr(0, nul);
        in_.erase(0, nul + 1);
        Json::CharReaderBuilder b;
        std::unique_ptr<Json::CharReader> r(b.newCharReader());
        std::string errs;
        // The text has been taken out of in_ by now, so one that fails to parse gives false and
        // the next read goes on with the text after it.
        return r->parse(text.data(), text.data() + text.size(), out, &errs);
      }
      int left = static_cast<int>(
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count());
      // Also ends the loop when pieces keep coming without a NUL. What has arrived stays in in_
      // for a later call.
      if (left <= 0) return false;
      pollfd p{control_, POLLIN, 0};
      if (::poll(&p, 1, left) != 1) return false;
      char buf[2048];
      ssize_t n = ::recv(control_, buf, sizeof(buf), 0);
      // 0 means the sender closed the connection, a negative value an error. Either way a text
      // without its NUL is not handed out.
      if (n <= 0) return false;
      in_.append(buf, static_cast<size_t>(n));
    }
  }

  void send(const std::string& json) {
    // The NUL that ends the text is built with a count, because a "\0" literal converts to an
    // empty string. MSG_NOSIGNAL turns a send to a child that has already gone into an error,
    // where SIGPIPE would end the whole test program.
    std::string wire = json + "\n" + std::string(1, '\0');
    ::send(control_, wire.data(), wire.size(), MSG_NOSIGNAL);
  }

  // Receives media for `ms` milliseconds.
  void collect(int ms) {
    // The control connection is not read in here, so a hangup that comes meanwhile waits in its
    // socket until the test calls read.
    auto end = Clock::now() + std::chrono::milliseconds(ms);
    while (Clock::now() < end) {
      std::vector<pollfd> fds;
      if (tcp_) {
        // For a listener, readable means that a connection is waiting to be accepted; for a
        // connection it means data or its end. The index in fds, 0 for video and 1 for audio, is
        // what the loop below goes by.
        fds.push_back({videoConn_ >= 0 ? videoConn_ : video_, POLLIN, 0});
        fds.push_back({audioConn_ >= 0 ? audioConn_ : audio_, POLLIN, 0});
      } else {
        fds.push_back({video_, POLLIN, 0});
        fds.push_back({audio_, POLLIN, 0});
      }
      int left = static_cast<int>(
          std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count());
      // The clamp matters because poll waits without limit on a negative time-out, and the end may
      // pass between the loop's check and this line. A time-out goes back to the loop condition,
      // which then ends the collection.
      if (::poll(fds.data(), fds.size(), std::max(left, 0)) <= 0) continue;
      for (int i = 0; i < 2; ++i) {
        // POLLHUP counts as well, so that a connection the sender closed reaches recv and is
        // closed here too.
        if (!(fds[i].revents & (POLLIN | POLLHUP))) continue;
        std::vector<Bytes>& dst = i == 0 ? videoPackets : audioPackets;
        // One datagram is one RTP packet. Its arrival time is stored in the same step as its
        // bytes, so packet i and arrival i belong together; decodePictures and decodeSound index
        // both lists that way. TCP packets get no arrival times.
        if (!tcp_) {
          uint8_t buf[2048];
          ssize_t n = ::recv(fds[i].fd, buf, sizeof(buf), 0);
          if (n > 0) {
            dst.emplace_back(buf, buf + n);
            (i == 0 ? videoArrivals : audioArrivals).push_back(Clock::now());
          }
          continue;
        }
        int& conn = i == 0 ? videoConn_ : audioConn_;
        // The first event on a TCP medium is its connection. Data is read on the next round, when
        // fds holds the connection in place of the listener.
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
        // TCP may cut the stream anywhere, so bytes gather here until a whole frame is present. A
        // 1412-byte packet makes a frame of 1420 bytes: after a recv of 1000 the loop below does
        // nothing, and the next recv completes it.
        stream.insert(stream.end(), buf, buf + n);
        // Frames: media type, length, RTP packet.
        while (stream.size() >= 8 && stream.size() >= 8 + loadBe32(stream.data() + 4)) {
          uint32_t len = loadBe32(stream.data() + 4);
          (i == 0 ? videoFrameTypes : audioFrameTypes).push_back(loadBe32(stream.data()));
          // A length far above a packet's size means that the frame boundaries were lost or the
          // header was written wrongly.
          EXPECT_LE(len, 2000u);
          dst.emplace_back(stream.begin() + 8, stream.begin() + 8 + len);
          // Leaves the next frame's header at offset 0, where the loop condition expects it; one
          // recv can complete several frames.
          stream.erase(stream.begin(), stream.begin() + 8 + len);
        }
      }
    }
  }

  // The receiver's answers to the sender's login and setup.
  void answerLoginAndSetup(int session = 1) {
    // For tests that don't look at the dialogue itself: the two requests are read and dropped. A
    // failed ASSERT in here ends this method but not the calling test. Accept must have succeeded
    // before.
    Json::Value m;
    ASSERT_TRUE(read(&m, 5000));
    send("{\"error\":0,\"msg\":\"login_rsp\",\"seq\":0,\"tokon\":\"TK\"}");
    ASSERT_TRUE(read(&m, 5000));
    // The ports tell the sender where to send its media, so no packet can be expected before this
    // answer.
    send("{\"aport\":" + std::to_string(audioPort_) +
         ",\"error\":0,\"ip\":\"\",\"msg\":\"setup_rsp\",\"seq\":0,\"session\":" +
         std::to_string(session) + ",\"tokon\":\"\",\"vport\":" + std::to_string(videoPort_) + "}");
  }
  // Closes the control connection without a word, as a receiver that dies.
  void dropControl() {
    ::close(control_);
    // Keeps the destructor from closing the same number again, which might belong to another
    // socket by then.
    control_ = -1;
  }
  // Ends the TCP media connections, as a receiver that dies.
  // Shrinks the receive buffer of the TCP media connections still to come.
  void shrinkMediaBuffers() {
    // Set on the listeners because an accepted connection takes its buffer size from its listener,
    // and the sender may connect before the test runs again. It must therefore be called before
    // the child is started.
    const int size = 4096;
    for (int fd : {video_, audio_}) setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof(size));
  }
  // Closes the listeners along with the connections, so the sender can't connect again. poll
  // ignores the negative descriptors left behind, and collect may still be called.
  void dropMedia() {
    for (int* fd : {&videoConn_, &audioConn_}) {
      if (*fd >= 0) ::close(*fd);
      *fd = -2;
    }
    for (int* fd : {&video_, &audio_}) {
      if (*fd >= 0) ::close(*fd);
      *fd = -1;
    }
  }

  uint16_t videoPort_ = 0, audioPort_ = 0;
  // Whole RTP packets in wire byte order, in order of arrival. The eight bytes that precede a
  // packet on TCP are not included.
  std::vector<Bytes> videoPackets, audioPackets;
  std::vector<Clock::time_point> videoArrivals, audioArrivals;  // UDP
  // The media type in front of each TCP packet, at the packet's index; empty with UDP.
  std::vector<uint32_t> videoFrameTypes, audioFrameTypes;

 private:
  bool tcp_;
  int controlListen_ = -1;
  uint16_t controlPort_ = 0;
  int control_ = -1;
  int video_ = -1, audio_ = -1;
  // -1 before the sender has connected, -2 after the connection ended.
  int videoConn_ = -1, audioConn_ = -1;
  // Control bytes received but not yet returned by read: part of a text, or further texts that
  // came with an earlier one.
  std::string in_;
  // TCP media bytes still short of a whole frame.
  Bytes videoStream_, audioStream_;
};

// Puts the extra options behind the common ones. A test may name an option a second time, as the
// one about the missing login answer does with --timeout.
std::vector<std::string> castArgs(uint16_t base, std::vector<std::string> extra) {
  std::vector<std::string> a = {"127.0.0.1", "--port", std::to_string(base), "--size",    "320x240",
                                "--bitrate", "500",    "--verbose",          "--timeout", "3"};
  a.insert(a.end(), extra.begin(), extra.end());
  return a;
}

// Rebuilds access units with the receiver's depacketiser: timestamp -> unit.
std::map<uint32_t, Bytes> accessUnits(const std::vector<Bytes>& packets) {
  // The depacketiser keeps state between packets, so they must be given in order of arrival and to
  // one object. Two units with the same timestamp would leave just the later one in the map.
  std::map<uint32_t, Bytes> units;
  cm::H264Depacketizer depacketizer;
  // Taken by value on purpose: the header is converted to host order in place, and the callers
  // still read the stored packets as big-endian.
  for (Bytes p : packets) {
    cm::rtpHeaderToHostOrder(p.data());
    cm::H264AccessUnit out;
    if (depacketizer.addPacket(p.data(), p.size(), &out) == cm::kFrameComplete && out.length) {
      // The unit comes as a pointer and a length, so its bytes are copied before the next packet
      // is added.
      units[out.timestamp] = Bytes(out.data, out.data + out.length);
    }
  }
  return units;
}

struct TransportCase {
  const char* name;
  bool tcp;
};

// GoogleTest finds this by its name and argument type and prints the case's name in messages, in
// place of the raw bytes of the struct.
void PrintTo(const TransportCase& c, std::ostream* os) { *os << c.name; }

class CastToolTransport : public ::testing::TestWithParam<TransportCase> {};

// Goes through a whole cast that the receiver ends: login, setup, media, a key-frame request and a
// hangup. The log and the captured packets are checked after the child has exited, when both are
// complete.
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
  // The token handed out in the login answer has to come back in the setup request.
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
  // At 30 pictures a second this takes in about 21 pictures before the request, enough to tell the
  // requested key frame from the one that opens the cast.
  rx.collect(700);
  rx.send(
      "{\"ctrl\":2,\"msg\":\"update\",\"seq\":1,\"session\":4,\"tokon\":\"TOKEN-1\","
      "\"value\":0}");
  // Shows that the request was handled before the media after it is collected; otherwise the
  // hangup could overtake the new key frame.
  ASSERT_TRUE(cast.waitForOutput("receiver: update ctrl 2", 3000)) << cast.output();
  rx.collect(500);
  rx.send("{\"msg\":\"hangup\",\"seq\":2,\"session\":4,\"tokon\":\"TOKEN-1\"}");
  EXPECT_EQ(cast.wait(5000), 0) << cast.output();
  // Picks up what was still in the socket buffers when the child exited.
  rx.collect(100);
  std::string out = cast.output();
  EXPECT_NE(out.find("the receiver hung up"), std::string::npos) << out;

  // The first access unit after the request is an IDR, on the wire too.
  std::vector<std::string> lines = testing_support::splitLines(out);
  // Finds the log line of the request and then the first access-unit line after it. That line must
  // say IDR, and its picture number is kept for the check on the wire.
  long long idrPts = -1;
  for (size_t i = 0; i < lines.size() && idrPts < 0; ++i) {
    if (lines[i].find("receiver: update ctrl 2") == std::string::npos) continue;
    for (size_t j = i + 1; j < lines.size(); ++j) {
      if (lines[j].rfind("video: au ", 0) != 0) continue;
      ASSERT_NE(lines[j].find(" IDR "), std::string::npos) << lines[j];
      // "video: au " is ten characters long, so the number starts at index 10; stoll stops at the
      // space behind it.
      idrPts = std::stoll(lines[j].substr(10));
      break;
    }
  }
  // -1 means that the log showed no request or no picture after it, and 0 would be the opening
  // picture, which is a key frame anyway.
  ASSERT_GT(idrPts, 0) << out;

  ASSERT_GT(rx.videoPackets.size(), 20u);
  ASSERT_GT(rx.audioPackets.size(), 50u);
  // An RTP header is 12 bytes: the sequence number at offset 2, the timestamp at 4 and the SSRC at
  // 8. The SSRC must stay the same through the cast.
  const uint32_t ssrc = loadBe32(rx.videoPackets[0].data() + 8);
  const uint32_t ts0 = loadBe32(rx.videoPackets[0].data() + 4);
  for (size_t i = 0; i < rx.videoPackets.size(); ++i) {
    const Bytes& p = rx.videoPackets[i];
    ASSERT_GT(p.size(), 12u);
    EXPECT_LE(p.size(), 12u + 1400u);
    // Version 2 with no padding, no extension and no contributing sources, so the payload starts
    // right at byte 12.
    EXPECT_EQ(p[0], 0x80);
    EXPECT_EQ(p[1] & 0x7F, 96);
    EXPECT_EQ(loadBe32(p.data() + 8), ssrc);
    if (i > 0) {
      uint16_t previous = loadBe16(rx.videoPackets[i - 1].data() + 2);
      // The sum is cut back to 16 bits because sequence numbers go from 65535 to 0. The check also
      // relies on loopback neither losing nor reordering packets.
      EXPECT_EQ(loadBe16(p.data() + 2), static_cast<uint16_t>(previous + 1));
    }
    // The marker closes an access unit: the next packet has a new timestamp.
    if (i + 1 < rx.videoPackets.size()) {
      // Checks the marker both ways: set on a unit's last packet and clear on the others. The very
      // last packet has no successor to compare with and is left out.
      bool newUnit = loadBe32(rx.videoPackets[i + 1].data() + 4) != loadBe32(p.data() + 4);
      EXPECT_EQ((p[1] & 0x80) != 0, newUnit) << i;
    }
  }
  std::map<uint32_t, Bytes> units = accessUnits(rx.videoPackets);
  ASSERT_TRUE(units.count(ts0));
  // NAL type 7 is a sequence parameter set: a key unit starts with it, so that a decoder can begin
  // there.
  EXPECT_EQ(cm::firstNalType(units[ts0].data(), units[ts0].size()), 7);
  // One picture is 90000 / 30 = 3000 ticks, so picture 25 would be stamped ts0 + 75000. This holds
  // when the first captured packet belongs to picture 0. The unsigned sum wraps as RTP timestamps
  // do.
  uint32_t idrTs = ts0 + static_cast<uint32_t>(idrPts * 3000);  // 90 kHz at 30 fps
  ASSERT_TRUE(units.count(idrTs)) << idrPts;
  EXPECT_EQ(cm::firstNalType(units[idrTs].data(), units[idrTs].size()), 7);
  // The picture before must be an ordinary one, type 1, which shows that the request caused the
  // key frame. It is looked up first because the sender may have skipped that picture.
  if (units.count(idrTs - 3000)) {
    EXPECT_EQ(cm::firstNalType(units[idrTs - 3000].data(), units[idrTs - 3000].size()), 1);
  }

  uint32_t ats0 = loadBe32(rx.audioPackets[0].data() + 4);
  for (size_t i = 0; i < rx.audioPackets.size(); ++i) {
    const Bytes& p = rx.audioPackets[i];
    ASSERT_GT(p.size(), 16u);
    EXPECT_EQ(p[1], 0x80 | 37);                              // marker, pt 37
    EXPECT_EQ(loadBe16(p.data() + 12), 16);                  // AU-headers-length
    // The AU header holds the size in its upper 13 bits and an index in the lower 3. An AU of 200
    // bytes gives 1600, and 1600 >> 3 is 200 again, in a packet of 216 bytes.
    EXPECT_EQ(loadBe16(p.data() + 14) >> 3, p.size() - 16);  // AU-size
    // The difference may wrap, which does no harm, as 2^32 is a multiple of 512.
    EXPECT_EQ((loadBe32(p.data() + 4) - ats0) % 512, 0u);    // 512-sample steps
  }
  if (tc.tcp) {
    // The type word in front of a TCP frame is 0 for video and 1 for audio.
    for (uint32_t t : rx.videoFrameTypes) EXPECT_EQ(t, 0u);
    for (uint32_t t : rx.audioFrameTypes) EXPECT_EQ(t, 1u);
  }
}

INSTANTIATE_TEST_SUITE_P(Transports, CastToolTransport,
                         ::testing::Values(TransportCase{"udp", false}, TransportCase{"tcp", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// A refusal by the receiver must end the cast with status 1 and put the code with its meaning on
// standard error. A case refuses either the login or the setup.
TEST(CastTool, RefusalsExitWithTheCodeAndItsMeaning) {
  struct Case {
    int loginError;
    int setupError;
    const char* expected;
  } cases[] = {
      {-1, 0, "login refused: error -1 (the user name was not accepted)"},
      {0, -8, "setup refused: error -8 (the login token does not match, or no such session)"},
      {0, -10, "setup refused: error -10 (the auth code (pin) does not match)"},
      {0, -14,
       "setup refused: error -14 (the receiver is busy (it serves four casts at most) or could "
       "not set the call up)"},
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
    // After a refused login the sender asks for no setup, so a read here would just wait and fail.
    if (c.loginError == 0) {
      ASSERT_TRUE(rx.read(&m, 5000));
      rx.send("{\"aport\":0,\"error\":" + std::to_string(c.setupError) +
              ",\"ip\":\"\",\"msg\":\"setup_rsp\",\"seq\":0,\"session\":-1,\"tokon\":\"T\","
              "\"vport\":0}");
    }
    EXPECT_EQ(cast.wait(5000), 1);
    EXPECT_NE(cast.errors().find(c.expected), std::string::npos) << cast.errors();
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
    // Just over a second, so that the first stats line is printed before the cast ends by itself.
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
    // The goodbye is read before the child's exit is awaited; it must name the token and session
    // the receiver gave out.
    ASSERT_TRUE(rx.read(&bye, 5000));
    EXPECT_EQ(bye["msg"].asString(), "hangup");
    EXPECT_EQ(bye["tokon"].asString(), "TK");
    EXPECT_EQ(bye["session"].asInt(), 9);
    EXPECT_EQ(cast.wait(5000), 0) << cast.output();
    // In the --duration case nothing has been collected so far: the media sockets' buffers have
    // held the packets since the cast began.
    rx.collect(50);
    EXPECT_TRUE(rx.audioPackets.empty()) << "--no-audio";
    // --loss 20: sequence numbers show gaps.
    ASSERT_GT(rx.videoPackets.size(), 5u);
    uint16_t first = loadBe16(rx.videoPackets.front().data() + 2);
    uint16_t last = loadBe16(rx.videoPackets.back().data() + 2);
    // Sequence numbers 100 to 139 span 40 packets; if 32 of them arrived, the other 8 were lost.
    // The cast to 16 bits keeps this right across the wrap at 65535. Losses before the first or
    // after the last arrival don't show here.
    EXPECT_GT(static_cast<uint16_t>(last - first) + 1u, rx.videoPackets.size());
    const std::string out = cast.output();
    EXPECT_NE(out.find(interrupt ? "cast ended (stopped)" : "cast ended (duration reached)"),
              std::string::npos)
        << out;
    // The interrupted cast lasts about 300 ms and may end before a stats line for a full second,
    // so the counters are checked in the timed case alone.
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

// The bound socket takes the question in without a reply. On a closed port the system would report
// an error instead, and the time-out would not be what ends the search. No answer gives status 1,
// not the 3 of a network failure.
TEST(CastTool, DiscoverWithoutAnswerFails) {
  uint16_t port = 0;
  int fd = bindLoopback(SOCK_DGRAM, &port);  // bound, never answers
  ChildProcess d;
  ASSERT_TRUE(d.start(PRAVIK_CAST_PATH, {"--discover", "127.0.0.1", "--ns-port",
                                         std::to_string(port), "--timeout", "0.2"}));
  EXPECT_EQ(d.wait(5000), 1);
  EXPECT_NE(d.errors().find("no receiver answered"), std::string::npos) << d.errors();
  ::close(fd);
}

}  // namespace

namespace {

// Casts a file of bare H.264 access units, nine small pictures written one after another without a
// container, and expects nine pictures and a hangup at its end.
TEST(CastTool, InputFileIsCastUntilItsEnd) {
  char path[] = "/tmp/pravik_cast_input_XXXXXX";
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  {
    // The inner block ends the encoder and closes the file before the child opens it.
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
    // Writes the units gathered over the whole loop above, so encode is relied on to add to the
    // list. A short write would leave a cut-off picture and fails the test at once.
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
  // Nine pictures at 30 a second take 300 ms; the rest is for start-up. The hangup waits on the
  // control connection until the read below.
  rx.collect(500);
  ASSERT_TRUE(rx.read(&m, 5000));
  EXPECT_EQ(m["msg"].asString(), "hangup");
  EXPECT_EQ(cast.wait(5000), 0) << cast.output();
  EXPECT_NE(cast.output().find("cast ended (end of input)"), std::string::npos) << cast.output();
  std::map<uint32_t, Bytes> units = accessUnits(rx.videoPackets);
  // The map is keyed by timestamp, so nine entries also mean nine different timestamps.
  EXPECT_EQ(units.size(), 9u) << "every picture of the file, re-encoded";
  EXPECT_TRUE(rx.audioPackets.empty()) << "a file without sound sends none";
  EXPECT_NE(cast.output().find("has no sound, no audio is sent"), std::string::npos)
      << cast.output();
  std::remove(path);
}

}  // namespace

// pravik_cast --input: files made here with the ffmpeg command-line tool,
// 1.6 s long, with a white flash in the picture and a 1 kHz beep in the sound
// at the same moments (every 0.4 s), cast to the scripted receiver.
namespace {

using Seconds = std::chrono::duration<double>;

// Together with kMarkEverySec this gives four marks, at 0, 0.4, 0.8 and 1.2 s.
constexpr double kFileSeconds = 1.6;
constexpr double kMarkEverySec = 0.4;
constexpr int kCastWidth = 320;
constexpr int kCastHeight = 240;
constexpr int kGray = 120;  // the picture between flashes (luma)

// One file to make and what its cast must look like. The first fields and the channels shape the
// ffmpeg call in makeInputFile; castFps and bars are what the test expects on the wire.
struct InputCase {
  const char* name;
  int fps;
  int width, height;
  int sampleRate;  // 0: no sound
  int channels;
  std::vector<std::string> extra;  // more pravik_cast options
  int castFps;                     // the picture rate on the wire
  // Where black bars must fill the cast's 4:3 picture: beside a file that is too narrow, above and
  // below one that is too wide, or nowhere.
  enum Bars { kNone, kLeftRight, kTopBottom } bars;
};

void PrintTo(const InputCase& c, std::ostream* os) { *os << c.name; }

// Writes the case's file; its path, or "" when ffmpeg failed.
std::string makeInputFile(const InputCase& c) {
  char dir[] = "/tmp/pravik_cast_input_XXXXXX";
  if (mkdtemp(dir) == nullptr) return "";
  // Muxed into a directory of its own, since mkdtemp makes the name unique while ffmpeg picks the
  // container by the ending. The caller removes both the file and the directory.
  const std::string path = std::string(dir) + "/input.mkv";
  // The 0.0001 in the expression guards against rounding: a time of 0.8 held a hair too low would
  // give a remainder near 0.4 and miss its flash. The window of 0.01 s is shorter than one picture
  // at 30 fps, so a flash fills a single picture. 235 is limited-range white.
  char video[512];
  // A flash on the picture at (or, at 15 fps, right at) every mark: 0.4 s is a
  // whole number of pictures at 15, 25 and 30 fps.
  std::snprintf(video, sizeof(video),
                "nullsrc=s=%dx%d:r=%d:d=%.1f,geq=lum='if(lt(mod(T+0.0001,%.1f),0.01),235,%d)'"
                ":cb=128:cr=128,format=yuv420p",
                c.width, c.height, c.fps, kFileSeconds, kMarkEverySec, kGray);
  std::vector<std::string> args = {"-v", "error", "-y", "-f", "lavfi", "-i", video};
  if (c.sampleRate > 0) {
    char beep[160];
    // A beep lasts 40 ms and peaks at 0.6 of full scale, about 19660 in 16-bit samples, well over
    // the 8000 that decodeSound takes as loud.
    std::snprintf(beep, sizeof(beep), "if(lt(mod(t,%.1f),0.04),0.6*sin(2*PI*1000*t),0)",
                  kMarkEverySec);
    std::string exprs = beep;
    // aevalsrc wants one expression per channel, separated by a bar. The quotes in the filter text
    // below keep the commas of the expressions from ending the filter.
    if (c.channels == 2) exprs += std::string("|") + beep;
    char audio[512];
    std::snprintf(audio, sizeof(audio), "aevalsrc=exprs='%s':s=%d:d=%.1f", exprs.c_str(),
                  c.sampleRate, kFileSeconds);
    args.insert(args.end(), {"-f", "lavfi", "-i", audio, "-c:a", "pcm_s16le"});
  }
  // x264's defaults: B-pictures, so the file's pictures come in decoding
  // order with their own timestamps.
  args.insert(args.end(), {"-c:v", "libx264", "-preset", "ultrafast", "-g", "12", path});
  testing_support::ChildRun run = testing_support::runChild(PRAVIK_FFMPEG_PATH, args, 30000);
  if (run.status != 0) {
    // ADD_FAILURE because the ASSERT macros can't be used in a function that returns a value. The
    // empty path then stops the calling test.
    ADD_FAILURE() << "ffmpeg: " << run.errors;
    return "";
  }
  return path;
}

// One picture as it arrived: its RTP timestamp, arrival and luma plane.
struct ReceivedPicture {
  uint32_t timestamp;
  Clock::time_point arrival;  // of its last packet
  int width = 0, height = 0;
  std::vector<uint8_t> luma;

  // The average luma of the columns x0 to x1 - 1 and rows y0 to y1 - 1. The area must lie inside
  // the picture and must not be empty, as its size is the divisor.
  double mean(int x0, int y0, int x1, int y1) const {
    double sum = 0;
    for (int y = y0; y < y1; ++y) {
      for (int x = x0; x < x1; ++x) sum += luma[static_cast<size_t>(y) * width + x];
    }
    return sum / ((x1 - x0) * (y1 - y0));
  }
  // Looks at the middle third both ways, which stays clear of black bars: in the portrait case it
  // is columns 106 to 212, and the picture fills 88 to 231. 200 lies between the gray of 120 and
  // the white of 235.
  bool flash() const { return mean(width / 3, height / 3, 2 * width / 3, 2 * height / 3) > 200; }
};

// Rebuilds the access units with the receiver's depacketiser and decodes them
// with FFmpeg's decoder, in arrival order.
std::vector<ReceivedPicture> decodePictures(const std::vector<Bytes>& packets,
                                            const std::vector<Clock::time_point>& arrivals) {
  std::vector<ReceivedPicture> pictures;
  std::vector<std::pair<ReceivedPicture, Bytes>> units;
  cm::H264Depacketizer depacketizer;
  // Needs arrivals[i] for each packet i, which collect records for UDP.
  for (size_t i = 0; i < packets.size(); ++i) {
    Bytes p = packets[i];
    cm::rtpHeaderToHostOrder(p.data());
    cm::H264AccessUnit out;
    if (depacketizer.addPacket(p.data(), p.size(), &out) == cm::kFrameComplete && out.length) {
      ReceivedPicture pic;
      pic.timestamp = out.timestamp;
      // The packet that completes the unit gives the picture its arrival time.
      pic.arrival = arrivals[i];
      units.emplace_back(pic, Bytes(out.data, out.data + out.length));
    }
  }
  const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
  AVCodecContext* dec = avcodec_alloc_context3(codec);
  // Asks the decoder to return pictures without holding them back for reordering.
  dec->flags |= AV_CODEC_FLAG_LOW_DELAY;
  avcodec_open2(dec, codec, nullptr);
  AVPacket* pkt = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  auto take = [&] {
    while (avcodec_receive_frame(dec, frame) == 0) {
      // The packet's pts is its index in units, and the decoder hands it back with the picture. A
      // picture that comes out later than its packet went in still finds its own timestamp and
      // arrival.
      ReceivedPicture pic = units[static_cast<size_t>(frame->pts)].first;
      pic.width = frame->width;
      pic.height = frame->height;
      pic.luma.resize(static_cast<size_t>(frame->width) * frame->height);
      // Copied row by row because the decoder's rows may be padded, with linesize larger than
      // width; luma has no gaps.
      for (int y = 0; y < frame->height; ++y) {
        std::memcpy(&pic.luma[static_cast<size_t>(y) * frame->width],
                    frame->data[0] + y * frame->linesize[0], frame->width);
      }
      pictures.push_back(std::move(pic));
    }
  };
  for (size_t i = 0; i < units.size(); ++i) {
    Bytes copy = units[i].second;
    const int size = static_cast<int>(copy.size());
    // FFmpeg's readers may run past the end of the input, so zeroed padding must follow it. The
    // size given to the decoder was taken before and leaves the padding out.
    copy.resize(copy.size() + AV_INPUT_BUFFER_PADDING_SIZE, 0);
    // The packet merely points at the vector and has no buffer reference, so av_packet_free
    // doesn't free these bytes.
    pkt->data = copy.data();
    pkt->size = size;
    pkt->pts = static_cast<int64_t>(i);
    avcodec_send_packet(dec, pkt);
    take();
  }
  // An empty packet tells the decoder that the stream has ended, and the last take collects the
  // pictures it still held.
  avcodec_send_packet(dec, nullptr);
  take();
  av_frame_free(&frame);
  av_packet_free(&pkt);
  avcodec_free_context(&dec);
  return pictures;
}

// Works on its own copy, because nth_element reorders the values. With an even count it gives the
// upper of the two middle values: 3 for 1, 2, 3, 4. Empty input gives 0.
double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::nth_element(v.begin(), v.begin() + v.size() / 2, v.end());
  return v[v.size() / 2];
}

// When a stream's packets were meant to go out, on the arrival clock: each
// one's stamp (seconds since the stream's first) plus the median lag of the
// arrivals behind the stamps. On a busy machine a sender (or this receiving
// test) that is held up makes some packets late, in a burst; the median
// does not move with them, so this is the sender's own schedule.
std::vector<Clock::time_point> scheduled(const std::vector<double>& stamps,
                                         const std::vector<Clock::time_point>& arrivals) {
  // With stamps 0, 0.033 and 0.067 and arrivals at 0, 0.034 and 0.167 s, the lags are 0, 0.001 and
  // 0.1. The median is 0.001, so the third packet counts as due at 0.068 and not at 0.167.
  std::vector<double> lags;
  for (size_t i = 0; i < stamps.size(); ++i) {
    lags.push_back(Seconds(arrivals[i] - arrivals.front()).count() - stamps[i]);
  }
  const double lag = median(lags);
  std::vector<Clock::time_point> out;
  for (double stamp : stamps) {
    out.push_back(arrivals.front() +
                  std::chrono::duration_cast<Clock::duration>(Seconds(stamp + lag)));
  }
  return out;
}

// How long the sender took over the pictures, judged by the median lag of
// their arrivals behind their stamps in the first half of the cast and in
// the second: the stamped span, stretched by how much later the second half
// arrives than the first. Pictures sent faster or slower than real time
// change it; a few held up by a busy machine do not.
double sendingSpan(const std::vector<double>& stamps,
                   const std::vector<Clock::time_point>& arrivals) {
  // Fewer than two pictures leave the first half empty, and there is no span to measure.
  const size_t half = stamps.size() / 2;
  if (half == 0) return 0;
  std::vector<double> lags[2], at[2];
  for (size_t i = 0; i < stamps.size(); ++i) {
    const int h = i < half ? 0 : 1;
    lags[h].push_back(Seconds(arrivals[i] - arrivals.front()).count() - stamps[i]);
    at[h].push_back(stamps[i]);
  }
  // For pictures sent 10 % too slowly over stamps of 1.5 s, with the medians 0.8 s apart, the
  // second half lags 0.08 s more than the first. The result is 1.5 + 0.08 * 1.5 / 0.8 = 1.65 s.
  // The stamps must rise, or this divisor would be 0.
  const double apart = median(at[1]) - median(at[0]);
  const double span = stamps.back() - stamps.front();
  return span + (median(lags[1]) - median(lags[0])) * span / apart;
}

// When each beep started, on the arrival clock: when the packet whose
// decoded sound holds its first loud sample was due (its stamp on the
// schedule of the audio packets' arrivals), plus that sample's place in the
// frame. Also the number of frames decoded and whether any was loud.
struct ReceivedSound {
  std::vector<Clock::time_point> beeps;
  int frames = 0;
  int loudFrames = 0;
};

ReceivedSound decodeSound(const std::vector<Bytes>& packets,
                          const std::vector<Clock::time_point>& received) {
  ReceivedSound sound;
  std::vector<double> stamps;
  for (const Bytes& p : packets) {
    const uint32_t ts = p.size() >= 12 ? loadBe32(p.data() + 4) : 0;
    // The 32-bit difference stays right when the timestamp wraps. The audio clock runs at 48000
    // ticks a second, one per sample.
    stamps.push_back(static_cast<uint32_t>(ts - loadBe32(packets.front().data() + 4)) / 48000.0);
  }
  const std::vector<Clock::time_point> arrivals =
      packets.empty() ? received : scheduled(stamps, received);
  // AAC frames overlap, so one decoder has to see the packets in sequence.
  std::unique_ptr<cm::AacDecoderState> dec = cm::createAacDecoder();
  Clock::time_point lastBeep{};
  for (size_t i = 0; i < packets.size(); ++i) {
    const Bytes& p = packets[i];
    constexpr size_t kAuStart = 12 + 4;  // RTP header, AU-headers-length and one AU header
    if (p.size() <= kAuStart) continue;
    cm::decodeAacUnit(
        dec.get(), p.data() + kAuStart, p.size() - kAuStart, [&](const uint8_t* pcm, int bytes) {
          ++sound.frames;
          const int16_t* s = reinterpret_cast<const int16_t*>(pcm);
          const int samples = bytes / 4;  // stereo frames
          for (int k = 0; k < samples; ++k) {
            // Checks the left channel alone, as a two-channel file has the same beep in both. 8000
            // is about a quarter of full scale, above encoding noise and below the beep's peak.
            if (std::abs(s[2 * k]) < 8000) continue;
            ++sound.loudFrames;
            const Clock::time_point at =
                arrivals[i] + std::chrono::duration_cast<Clock::duration>(Seconds(k / 48000.0));
            // A beep of 40 ms reaches over several frames of 10.7 ms. A loud frame within 200 ms
            // of the last loud one continues that beep; the next mark is 400 ms away and starts a
            // new one.
            if (sound.beeps.empty() || at - lastBeep > std::chrono::milliseconds(200))
              sound.beeps.push_back(at);
            lastBeep = at;
            // The first loud sample settles the frame, so loudFrames counts frames, not samples.
            break;
          }
        });
  }
  return sound;
}

class CastToolInput : public ::testing::TestWithParam<InputCase> {};

// Casts a generated file and compares what arrives with how the file was made: number and spacing
// of the pictures, pace, black bars, length of the sound, and each beep against its flash.
TEST_P(CastToolInput, KeepsTheFilesTimingShapeAndSound) {
  const InputCase& c = GetParam();
  const std::string path = makeInputFile(c);
  ASSERT_FALSE(path.empty());
  // Cleans up on every way out of the test, including a failed ASSERT. The file goes first because
  // rmdir removes just an empty directory.
  struct Remove {
    std::string path;
    ~Remove() {
      std::remove(path.c_str());
      ::rmdir(path.substr(0, path.rfind('/')).c_str());
    }
  } remove{path};
  ScriptedReceiver rx(false);
  ChildProcess cast;
  std::vector<std::string> args = {"127.0.0.1", "--port",  std::to_string(rx.basePort()),
                                   "--size",    "320x240", "--bitrate",
                                   "400",       "--input", path};
  args.insert(args.end(), c.extra.begin(), c.extra.end());
  ASSERT_TRUE(cast.start(PRAVIK_CAST_PATH, args));
  ASSERT_TRUE(rx.accept(5000));
  rx.answerLoginAndSetup();
  // The file's 1.6 s and 900 ms for start-up and the tail of the sound.
  rx.collect(static_cast<int>(kFileSeconds * 1000) + 900);
  Json::Value bye;
  ASSERT_TRUE(rx.read(&bye, 5000)) << cast.output() << cast.errors();
  EXPECT_EQ(bye["msg"].asString(), "hangup");
  ASSERT_EQ(cast.wait(5000), 0) << cast.output() << cast.errors();
  const std::string out = cast.output();
  EXPECT_NE(out.find("cast ended (end of input) after "), std::string::npos) << out;

  // The pictures: every one of the file (at the cast's rate), stamped with
  // the file's times, sent in real time, the shape kept.
  const std::vector<ReceivedPicture> pictures = decodePictures(rx.videoPackets, rx.videoArrivals);
  // 24, 40 or 48 pictures for 15, 25 or 30 a second. One may be missing, but none may be sent
  // twice.
  const int expected = static_cast<int>(kFileSeconds * c.castFps + 0.5);
  ASSERT_FALSE(pictures.empty()) << out;
  EXPECT_GE(static_cast<int>(pictures.size()), expected - 1) << out;
  EXPECT_LE(static_cast<int>(pictures.size()), expected) << out;
  // The stamps reach from the start of the first picture to the start of the last, so one
  // picture's duration is added: 47 / 30 + 1 / 30 = 1.6 s.
  const double stamped =
      (pictures.back().timestamp - pictures.front().timestamp) / 90000.0 + 1.0 / c.castFps;
  EXPECT_NEAR(stamped, kFileSeconds, 0.01) << "timestamps span the file";
  std::vector<double> stamps;
  std::vector<Clock::time_point> arrivals;
  for (const ReceivedPicture& pic : pictures) {
    stamps.push_back((pic.timestamp - pictures.front().timestamp) / 90000.0);
    arrivals.push_back(pic.arrival);
  }
  const double sent = sendingSpan(stamps, arrivals) + 1.0 / c.castFps;
  EXPECT_NEAR(sent, kFileSeconds, 0.1) << "pictures paced over the file's duration";
  // The flashes are timed by this schedule rather than by raw arrivals, as the beeps are in
  // decodeSound, so that a held-up machine doesn't look like sound out of step.
  const std::vector<Clock::time_point> due = scheduled(stamps, arrivals);
  std::printf(
      "%s: %zu pictures, stamped over %.3f s, sent over %.3f s (first to last arrival %.3f s), "
      "%zu audio packets\n",
      c.name, pictures.size(), stamped, sent,
      Seconds(arrivals.back() - arrivals.front()).count() + 1.0 / c.castFps,
      rx.audioPackets.size());
  for (size_t i = 1; i < pictures.size(); ++i) {
    // Matroska keeps times in milliseconds: a step may be 1 ms off.
    const int step = static_cast<int>(pictures[i].timestamp - pictures[i - 1].timestamp);
    // 90 ticks are 1 ms on the 90 kHz clock; at 30 fps a step is 3000 ticks.
    EXPECT_NEAR(step, 90000 / c.castFps, 90) << "picture " << i;
  }

  const ReceivedPicture& p = pictures.front();
  ASSERT_EQ(p.width, kCastWidth);
  ASSERT_EQ(p.height, kCastHeight);
  const int w = kCastWidth, hgt = kCastHeight;
  // Inside the picture: the file's gray (or its flash).
  EXPECT_GT(p.mean(w / 2 - 20, hgt / 2 - 20, w / 2 + 20, hgt / 2 + 20), kGray - 20);
  const double left = p.mean(0, 0, 16, hgt), right = p.mean(w - 16, 0, w, hgt);
  const double top = p.mean(0, 0, w, 12), bottom = p.mean(0, hgt - 12, w, hgt);
  const double black = 40;  // limited-range black is 16
  // An equality, so bars are required where the case expects them and forbidden elsewhere. A file
  // of 192x108 in 320 columns is 180 lines high and leaves 30 black lines above and below, which
  // the 12-line strips fit into.
  EXPECT_EQ(c.bars == InputCase::kLeftRight, left < black && right < black)
      << "left " << left << " right " << right;
  EXPECT_EQ(c.bars == InputCase::kTopBottom, top < black && bottom < black)
      << "top " << top << " bottom " << bottom;
  if (c.bars == InputCase::kLeftRight) {
    // 120x200 in 240 lines is 144 columns wide, from column 88.
    EXPECT_LT(p.mean(80, 0, 86, hgt), black);
    EXPECT_GT(p.mean(92, 0, 98, hgt), kGray - 20);
    // The right edge is at column 88 + 144 = 232. The strips keep some columns away from both
    // edges, where scaling and encoding blur the change.
    EXPECT_GT(p.mean(222, 0, 228, hgt), kGray - 20);
    EXPECT_LT(p.mean(234, 0, 240, hgt), black);
  }

  // The sound: as long as the file, or none at all; each beep with its
  // flash.
  const ReceivedSound sound = decodeSound(rx.audioPackets, rx.audioArrivals);
  const bool tone = std::find(c.extra.begin(), c.extra.end(), "--tone") != c.extra.end();
  if (c.sampleRate == 0 && !tone) {
    EXPECT_TRUE(rx.audioPackets.empty()) << "no tone for a file without sound";
    EXPECT_NE(out.find("has no sound, no audio is sent"), std::string::npos) << out;
    return;
  }
  ASSERT_FALSE(rx.audioPackets.empty());
  // 1.6 s at 48000 Hz is 150 frames of 512 samples. The tolerance of 0.06 s allows for five or so
  // more or fewer, for the encoder's lead-in and the last partial frame.
  EXPECT_NEAR(rx.audioPackets.size() * 512 / 48000.0, kFileSeconds, 0.06)
      << "sound for the file's duration";
  if (tone) {
    EXPECT_GT(sound.loudFrames, sound.frames / 2) << "the tone sounds all along";
    return;
  }
  std::vector<Clock::time_point> flashes;
  for (size_t i = 0; i < pictures.size(); ++i) {
    // Re-timed to a higher rate, a flash may show in two pictures in a row.
    if (pictures[i].flash() && (i == 0 || !pictures[i - 1].flash())) {
      flashes.push_back(due[i]);
    }
  }
  // Adding 0.5 rounds to the nearest count, since the division may come out just below 4 and would
  // be cut to 3.
  const size_t marks = static_cast<size_t>(kFileSeconds / kMarkEverySec + 0.5);
  // These two must stop the test on a mismatch, because the loop below indexes both lists up to
  // marks.
  ASSERT_EQ(flashes.size(), marks);
  ASSERT_EQ(sound.beeps.size(), marks);
  double worst = 0;
  for (size_t i = 0; i < marks; ++i) {
    // Positive when the sound comes after the picture.
    const double offset = Seconds(sound.beeps[i] - flashes[i]).count();
    std::printf("%s: mark %zu at %.1f s, sound after picture by %+.0f ms\n", c.name, i,
                i * kMarkEverySec, offset * 1000);
    worst = std::max(worst, std::abs(offset));
  }
  EXPECT_LT(std::abs(Seconds(sound.beeps.back() - flashes.back()).count()), 0.1)
      << "in step at the end";
  EXPECT_LT(worst, 0.1);
}

// castFps equals the file's rate except where --fps is given. The names become part of the test
// names, so they must be unique and hold letters and digits only.
INSTANTIATE_TEST_SUITE_P(
    Files, CastToolInput,
    ::testing::Values(
        InputCase{"Fps15Sound", 15, 160, 120, 48000, 2, {}, 15, InputCase::kNone},
        InputCase{"Fps25SoundMono44k", 25, 160, 120, 44100, 1, {}, 25, InputCase::kNone},
        InputCase{"Fps30Sound", 30, 160, 120, 48000, 2, {}, 30, InputCase::kNone},
        InputCase{"Fps15Silent", 15, 160, 120, 0, 0, {}, 15, InputCase::kNone},
        InputCase{"Fps25SilentWide", 25, 192, 108, 0, 0, {}, 25, InputCase::kTopBottom},
        InputCase{"Fps30Silent", 30, 160, 120, 0, 0, {}, 30, InputCase::kNone},
        InputCase{"Portrait30Sound", 30, 120, 200, 48000, 2, {}, 30, InputCase::kLeftRight},
        InputCase{"PortraitStretched", 30, 120, 200, 0, 0, {"--stretch"}, 30, InputCase::kNone},
        InputCase{
            "Fps25RetimedTo30", 25, 160, 120, 48000, 2, {"--fps", "30"}, 30, InputCase::kNone},
        InputCase{"SilentWithTone", 25, 160, 120, 0, 0, {"--tone"}, 25, InputCase::kNone}),
    [](const ::testing::TestParamInfo<InputCase>& i) { return std::string(i.param.name); });

}  // namespace

// How pravik_cast ends, and what it says on standard error, for each way a
// cast can fail.
namespace {

// Gives a port that refuses connections, as long as no other program takes it between this call
// and the test's use.
uint16_t closedPort() {
  uint16_t port = 0;
  int fd = bindLoopback(SOCK_STREAM, &port);  // bound and closed: nothing listens
  ::close(fd);
  return port;
}

TEST(CastToolFailures, ConnectionRefusedSaysWhichPortAndWhy) {
  uint16_t port;
  // The sender adds 2 to its base port, so the port must be at least 3 for the base to be 1 or
  // more.
  do port = closedPort();
  while (port < 3);
  const std::string base = std::to_string(port - 2);
  ChildProcess cast;
  ASSERT_TRUE(cast.start(PRAVIK_CAST_PATH, {"127.0.0.1", "--port", base, "--timeout", "1"}));
  EXPECT_EQ(cast.wait(10000), 3);
  EXPECT_NE(cast.errors().find("pravik_cast: cannot connect to 127.0.0.1:" + std::to_string(port) +
                               ": connection refused (is a receiver running? its Pravik2 port "
                               "is the base port + 2)"),
            std::string::npos)
      << cast.errors();
  EXPECT_EQ(cast.output(), "") << "errors go to standard error";
}

// The connection is accepted but the login stays unanswered, so the sender's own time-out has to
// end the cast.
TEST(CastToolFailures, NoAnswerToTheLoginIsANetworkFailure) {
  ScriptedReceiver rx(false);
  ChildProcess cast;
  ASSERT_TRUE(cast.start(PRAVIK_CAST_PATH, castArgs(rx.basePort(), {"--timeout", "0.3"})));
  ASSERT_TRUE(rx.accept(5000));
  EXPECT_EQ(cast.wait(10000), 3);
  EXPECT_NE(cast.errors().find("login: no login_rsp from the receiver"), std::string::npos)
      << cast.errors();
}

// A receiver that goes away mid-cast: its control connection ends without a
// hangup (UDP media), or its TCP media connection ends.
TEST(CastToolFailures, ReceiverVanishingMidCastIsANetworkFailure) {
  struct Case {
    bool tcp;
    bool media;  // the media connections end, the control one stays
    const char* expected;
  } cases[] = {
      {false, false, "control connection lost: the receiver closed the connection"},
      {true, false, "control connection lost: the receiver closed the connection"},
      {true, true, "connection failed: the receiver closed it, stopped reading or is gone"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    ScriptedReceiver rx(c.tcp);
    ChildProcess cast;
    ASSERT_TRUE(cast.start(PRAVIK_CAST_PATH,
                           castArgs(rx.basePort(), {"--transport", c.tcp ? "tcp" : "udp"})));
    ASSERT_TRUE(rx.accept(5000));
    rx.answerLoginAndSetup();
    // Makes sure the cast is running; a connection dropped during the login or setup would fail
    // with another message.
    ASSERT_TRUE(cast.waitForOutput("cast: session", 5000)) << cast.errors();
    // With TCP this also accepts the media connections, without which dropMedia would have no
    // connection to end.
    rx.collect(300);
    if (c.media) {
      rx.dropMedia();
    } else {
      rx.dropControl();
    }
    EXPECT_EQ(cast.wait(10000), 3) << cast.output();
    // The reason goes to standard error, while the closing summary still appears on standard
    // output.
    EXPECT_NE(cast.errors().find(c.expected), std::string::npos) << cast.errors();
    EXPECT_NE(cast.output().find("cast ended (connection lost)"), std::string::npos)
        << cast.output();
  }
}

// A receiver that takes the TCP media connection and stops reading: once the
// socket buffers are full the sender's send fails after --timeout, instead of
// hanging, and the cast ends as a network failure (also on Ctrl-C it would
// otherwise never end).
TEST(CastToolFailures, ReceiverThatStopsReadingMediaIsANetworkFailure) {
  ScriptedReceiver rx(true);
  // Comes before the child starts, so that the media connection already gets the small buffer.
  rx.shrinkMediaBuffers();
  ChildProcess cast;
  // Large pictures, a high bit rate and frequent key frames fill the socket buffers quickly.
  // --no-audio leaves the video connection as the one that can fail.
  ASSERT_TRUE(cast.start(
      PRAVIK_CAST_PATH,
      {"127.0.0.1", "--port", std::to_string(rx.basePort()), "--transport", "tcp", "--size",
       "1920x1080", "--bitrate", "100000", "--gop", "0.05", "--timeout", "1", "--no-audio"}));
  ASSERT_TRUE(rx.accept(5000));
  rx.answerLoginAndSetup();
  rx.collect(200);  // accepts the media connection, reads a little, then nothing
  EXPECT_EQ(cast.wait(60000), 3) << cast.output();
  std::printf("%s", cast.output().substr(cast.output().find("cast ended")).c_str());
  EXPECT_NE(cast.errors().find("the video connection failed"), std::string::npos) << cast.errors();
}

// Names under .invalid are reserved and don't resolve, so the question can't even be sent. That is
// status 3, unlike the 1 for a question nobody answered.
TEST(CastToolFailures, DiscoverThatCannotAskIsANetworkFailure) {
  ChildProcess d;
  ASSERT_TRUE(
      d.start(PRAVIK_CAST_PATH, {"--discover", "no-such-host.invalid", "--timeout", "0.2"}));
  // A generous limit, as the system's resolver may take longer than --timeout to give up.
  EXPECT_EQ(d.wait(20000), 3);
  EXPECT_NE(d.errors().find("pravik_cast: discover failed: cannot resolve no-such-host.invalid"),
            std::string::npos)
      << d.errors();
}

// No receiver is set up here: these mistakes must be reported with status 2 without one. In the
// third case the 1 is the value of --duration and doesn't count as the host.
TEST(CastToolFailures, BadOptionsAndInputExitWithTwo) {
  struct Case {
    std::vector<std::string> args;
    const char* expected;
  } cases[] = {
      {{"--fps", "0", "127.0.0.1"}, "pravik_cast: invalid value for --fps: 0 (see --help)"},
      {{"--frobnicate", "127.0.0.1"}, "pravik_cast: unknown option --frobnicate"},
      {{"--duration", "1"}, "pravik_cast: HOST is missing"},
      {{"--input", "/nonexistent/pravik.mkv", "127.0.0.1"},
       "pravik_cast: input: cannot open /nonexistent/pravik.mkv"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    ChildProcess cast;
    ASSERT_TRUE(cast.start(PRAVIK_CAST_PATH, c.args));
    EXPECT_EQ(cast.wait(5000), 2);
    EXPECT_NE(cast.errors().find(c.expected), std::string::npos) << cast.errors();
  }
}

TEST(CastToolFailures, HelpListsTheExitStatuses) {
  ChildProcess help;
  ASSERT_TRUE(help.start(PRAVIK_CAST_PATH, {"--help"}));
  EXPECT_EQ(help.wait(5000), 0);
  const std::string text = help.output();
  for (const char* line : {"Exit status:", "  0  the cast finished", "  1  the receiver refused",
                           "  2  bad options or input", "  3  network failure"}) {
    EXPECT_NE(text.find(line), std::string::npos) << line;
  }
  EXPECT_NE(text.find("as --discover\n"), std::string::npos) << "--port names the base port";
}

// Per-second figures in every --stats line, the cast's totals in the last
// one: the per-second lines add up to no more than the totals, which hold
// at most one more (partial) second.
TEST(CastToolStats, LinesArePerSecondWithTotalsAtTheEnd) {
  ScriptedReceiver rx(false);
  ChildProcess cast;
  // 3.5 s gives three whole seconds with a line each, and a half second that appears in the totals
  // alone.
  ASSERT_TRUE(cast.start(PRAVIK_CAST_PATH,
                         castArgs(rx.basePort(), {"--stats", "--duration", "3.5", "--loss", "10",
                                                  "--reorder", "10", "--seed", "2"})));
  ASSERT_TRUE(rx.accept(5000));
  rx.answerLoginAndSetup();
  // Collects while the child sends, so the UDP buffers don't overflow. The comparison of sent and
  // received packets at the end needs every packet.
  rx.collect(4000);
  EXPECT_EQ(cast.wait(10000), 0) << cast.errors();
  struct Figures {
    unsigned long long pictures = 0, videoPackets = 0, audioPackets = 0, dropped = 0, swapped = 0;
  };
  // Reads the figures of one stats line, starting at ": video " so that the differing beginnings
  // don't matter. True only if all ten numbers were found; the ones that no check needs go to
  // local variables.
  auto parse = [](const std::string& line, Figures* f) {
    const size_t at = line.find(": video ");
    if (at == std::string::npos) return false;
    double vk, ak;
    unsigned long long kf, kr, skipped;
    return std::sscanf(line.c_str() + at,
                       ": video %llu pictures %llu pkts %lf kbit/s, audio %llu pkts %lf kbit/s, "
                       "key frames %llu, key-frame requests %llu, dropped %llu, swapped %llu, "
                       "pictures skipped %llu",
                       &f->pictures, &f->videoPackets, &vk, &f->audioPackets, &ak, &kf, &kr,
                       &f->dropped, &f->swapped, &skipped) == 10;
  };
  std::vector<Figures> seconds;
  Figures total;
  bool haveTotal = false;
  for (const std::string& line : testing_support::splitLines(cast.output())) {
    Figures f;
    // Tested before the shorter "stats ", which the total line starts with as well and would be
    // counted as a fourth second.
    if (line.rfind("stats total ", 0) == 0) {
      ASSERT_TRUE(parse(line, &total)) << line;
      haveTotal = true;
    } else if (line.rfind("stats ", 0) == 0) {
      ASSERT_TRUE(parse(line, &f)) << line;
      seconds.push_back(f);
    }
  }
  ASSERT_EQ(seconds.size(), 3u) << cast.output();
  ASSERT_TRUE(haveTotal) << cast.output();
  Figures sum;
  for (const Figures& f : seconds) {
    // 30 is the nominal count; the range leaves room for pictures that fall on the other side of a
    // second's boundary.
    EXPECT_GE(f.pictures, 25u);
    EXPECT_LE(f.pictures, 31u);
    // 94 frames a second, less the 10 % --loss drops.
    EXPECT_GE(f.audioPackets, 70u);
    // 48000 / 512 is 93.75 frames a second, and about 84 of them remain after the losses.
    EXPECT_LE(f.audioPackets, 95u);
    sum.pictures += f.pictures;
    sum.videoPackets += f.videoPackets;
    sum.audioPackets += f.audioPackets;
    sum.dropped += f.dropped;
    sum.swapped += f.swapped;
  }
  EXPECT_GT(sum.dropped, 0u);
  EXPECT_GT(sum.swapped, 0u);
  EXPECT_LE(sum.pictures, total.pictures);
  // The last half second holds 15 pictures and 47 audio frames; one more of each is allowed for
  // the boundary.
  EXPECT_LE(total.pictures - sum.pictures, 16u);
  EXPECT_LE(sum.audioPackets, total.audioPackets);
  EXPECT_LE(total.audioPackets - sum.audioPackets, 48u);
  EXPECT_LE(sum.dropped, total.dropped);
  EXPECT_LE(sum.swapped, total.swapped);
  EXPECT_LE(sum.videoPackets, total.videoPackets);
  // What the receiver got: everything sent, less what --loss dropped.
  EXPECT_EQ(rx.videoPackets.size() + rx.audioPackets.size(),
            total.videoPackets + total.audioPackets);
  // The closing summary is a separate text, so it is checked against the total line too.
  EXPECT_NE(cast.output().find(" " + std::to_string(total.pictures) + " pictures,"),
            std::string::npos)
      << "the summary agrees";
}

// An encoder too slow for the picture size costs pictures, never sound:
// every audio frame goes out on time, the stats lines come every second, and
// the user is told once.
TEST(CastToolStats, SlowVideoEncodingNeverStarvesTheSound) {
  ScriptedReceiver rx(false);
  ChildProcess cast;
  // The picture size is meant to overload the encoder, but a fast machine may keep up, so the
  // checks at the end accept both outcomes.
  ASSERT_TRUE(
      cast.start(PRAVIK_CAST_PATH, {"127.0.0.1", "--port", std::to_string(rx.basePort()), "--size",
                                    "3840x2160", "--duration", "3", "--stats", "--timeout", "5"}));
  ASSERT_TRUE(rx.accept(5000));
  rx.answerLoginAndSetup();
  rx.collect(3300);
  EXPECT_EQ(cast.wait(15000), 0) << cast.errors();
  const std::string out = cast.output();
  int statsLines = 0;
  for (const std::string& line : testing_support::splitLines(out)) {
    // Counts the lines of single seconds and leaves out the total.
    if (line.rfind("stats ", 0) == 0 && line.rfind("stats total", 0) != 0) ++statsLines;
  }
  EXPECT_EQ(statsLines, 2) << out << "(and the 3 s line races the end)";
  // 3 s of 512-sample frames is 281; the encoder's first frame is silent.
  EXPECT_GE(rx.audioPackets.size(), 270u) << out;
  for (size_t i = 1; i < rx.audioArrivals.size(); ++i) {
    // Frames are 10.7 ms apart, so a gap of 0.1 s would mean about nine late in a row: a sender
    // that waits for the video encoder before it sends sound.
    EXPECT_LT(Seconds(rx.audioArrivals[i] - rx.audioArrivals[i - 1]).count(), 0.1)
        << "audio packet " << i;
  }
  const std::string errors = cast.errors();
  size_t warnings = 0;
  // Counts each place where the warning appears; the search goes on one character after the last
  // match.
  for (size_t at = errors.find("cannot keep up"); at != std::string::npos;
       at = errors.find("cannot keep up", at + 1)) {
    ++warnings;
  }
  // True when no stats line reports zero skipped pictures, or when the warning was printed. One
  // warning is then expected, so repeating it fails, and so does staying silent while pictures
  // were skipped throughout.
  const bool skipped = out.find("pictures skipped 0\n") == std::string::npos ||
                       errors.find("cannot keep up") != std::string::npos;
  EXPECT_EQ(warnings, skipped ? 1u : 0u) << errors;
  std::printf("3840x2160: %s", out.substr(out.find("cast ended")).c_str());
}

}  // namespace
