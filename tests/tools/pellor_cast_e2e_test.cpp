// pravik_cast --protocol pellor against a real receiver: this test is the
// host application (public API only), records the callbacks and the trace,
// and runs pravik_cast as a child process on loopback (UDP media).
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <ostream>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "pellor/pellor_pdu.h"
#include "pravik/pravik.h"
#include "sender/cursor_messages.h"
#include "sender/sender.h"
#include "support/child_process.h"
#include "support/e2e_receiver.h"
#include "support/loopback.h"
#include "support/pellor_relay.h"

namespace {

using testing_support::Bytes;
using testing_support::CastEvents;
using testing_support::ChildProcess;
using testing_support::ChildRun;

constexpr int kWidth = 320;
constexpr int kHeight = 240;
constexpr int kFps = 30;
constexpr int kBitrate = 600;
constexpr int kPcmBlockBytes = 2048;  // 512 stereo 16-bit samples

size_t countOf(const std::string& text, const std::string& needle) {
  size_t n = 0;
  for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
  return n;
}

// The pictures pravik_cast encoded, by the number (pts) its --verbose lines
// give them: a busy machine makes it skip a late picture, and the next one
// shows the test pattern of its own slot.
std::vector<int64_t> encodedPictures(const std::string& output) {
  std::vector<int64_t> pts;
  for (const std::string& line : testing_support::splitLines(output)) {
    long long n = 0;
    if (std::sscanf(line.c_str(), "video: au %lld ", &n) == 1) pts.push_back(n);
  }
  return pts;
}

// The access units pravik_cast encodes for those pictures of its test
// pattern with these settings (one encoder thread: the same bytes each time).
std::vector<Bytes> expectedUnits(const std::vector<int64_t>& pictures, double gopSec) {
  sender::H264EncoderConfig cfg;
  cfg.width = kWidth;
  cfg.height = kHeight;
  cfg.fps = kFps;
  cfg.bitrateKbps = kBitrate;
  cfg.gopFrames = static_cast<int>(gopSec * kFps + 0.5);
  sender::H264Encoder encoder;
  std::vector<Bytes> units;
  if (!encoder.open(cfg)) return units;
  sender::TestPattern pattern(kWidth, kHeight);
  sender::YuvFrame picture;
  for (int64_t n : pictures) {
    pattern.render(static_cast<uint64_t>(n), &picture);
    std::vector<sender::EncodedAccessUnit> out;
    if (!encoder.encode(picture, n, &out)) break;
    for (auto& au : out) units.push_back(std::move(au.data));
  }
  return units;
}

class PellorCastTest : public testing_support::ReceiverTest {
 protected:
  void SetUp() override { startOnPortBlock("Pellor cast receiver", true); }

  void TearDown() override {
    PravikSetOption("auth_code", "");
    ReceiverTest::TearDown();
  }

  std::vector<std::string> castArgs(std::vector<std::string> extra, bool pellor = true) {
    std::vector<std::string> a = {"127.0.0.1",
                                  "--port",
                                  std::to_string(basePort()),
                                  "--size",
                                  std::to_string(kWidth) + "x" + std::to_string(kHeight),
                                  "--bitrate",
                                  std::to_string(kBitrate),
                                  "--verbose"};
    if (pellor) a.insert(a.end(), {"--protocol", "pellor"});
    a.insert(a.end(), extra.begin(), extra.end());
    return a;
  }

  ChildRun runCast(const std::vector<std::string>& args, int timeoutMs = 30000) {
    return testing_support::runChild(PRAVIK_CAST_PATH, args, timeoutMs);
  }

  // Starts relay_ to the receiver's Pellor port: a cast given relayArgs()
  // goes through it, so the test sees the PDUs it sent.
  void startRelay() { ASSERT_TRUE(relay_.start(basePort())); }
  std::vector<std::string> relayArgs(std::vector<std::string> extra) {
    std::vector<std::string> a = castArgs(std::move(extra));
    a[2] = std::to_string(relay_.port());  // after "--port"
    return a;
  }
  // The PDUs that end the sender's cast: its last ones before it closed.
  std::vector<uint32_t> lastSent(size_t n) {
    const std::vector<uint32_t> all = relay_.sent();
    return std::vector<uint32_t>(all.end() - static_cast<std::ptrdiff_t>(std::min(n, all.size())),
                                 all.end());
  }

  bool waitForStops(size_t n, int timeoutMs = 5000) {
    return recorder().waitFor([n](const CastEvents& e) { return e.stops.size() >= n; }, timeoutMs);
  }

  testing_support::PellorRelay relay_;
};

// A whole cast: onStart with the answer's address text, exactly the access
// units pravik_cast encoded, in order, PCM blocks, then the HangupCallRqst
// and LogoutRqst at the end give onStop.
TEST_F(PellorCastTest, DeliversTheEncodedUnitsAndPcmThenHangsUp) {
  startRelay();
  ChildRun run = runCast(relayArgs({"--duration", "2", "--gop", "1"}));
  ASSERT_EQ(run.status, 0) << run.output;
  EXPECT_NE(run.output.find("cast ended (duration reached)"), std::string::npos) << run.output;
  ASSERT_TRUE(waitForStops(1)) << "the hangup ends the channel";
  const CastEvents got = recorder().snapshot();
  ASSERT_EQ(got.starts.size(), 1u);
  EXPECT_EQ(got.starts[0].address, "0.0.0.0");
  EXPECT_EQ(got.stops.size(), 1u);
  EXPECT_EQ(got.stops[0].session, got.starts[0].session);

  const size_t sent = countOf(run.output, "video: au ");
  ASSERT_GE(sent, 40u) << run.output;
  const std::vector<Bytes> expected = expectedUnits(encodedPictures(run.output), 1);
  ASSERT_EQ(expected.size(), sent);
  // Every unit sent arrives (loopback loses nothing) but the last few, which
  // may still be on their way when the hangup ends the channel.
  ASSERT_GE(got.video.size() + 3, sent);
  ASSERT_LE(got.video.size(), sent);
  for (size_t i = 0; i < got.video.size(); ++i) {
    ASSERT_EQ(got.video[i].bytes, expected[i]) << "access unit " << i << "\n"
                                               << run.errors << run.output;
    EXPECT_EQ(got.video[i].session, got.starts[0].session);
  }
  size_t pcm = 0;
  for (const auto& block : got.audio) {
    EXPECT_EQ(block.length, kPcmBlockBytes);
    EXPECT_EQ(block.session, got.starts[0].session);
    pcm += block.length > 0;
  }
  EXPECT_GT(pcm, 50u) << "about 94 AAC frames were sent";

  // The cast ended with a HangupCallRqst and a LogoutRqst, once each, and
  // sent heartbeats right after the connect and every 2 s.
  EXPECT_EQ(lastSent(2), (std::vector<uint32_t>{cm::HangupCallRqst, cm::LogoutRqst}));
  EXPECT_EQ(relay_.sentCount(cm::HangupCallRqst), 1u);
  EXPECT_EQ(relay_.sentCount(cm::LogoutRqst), 1u);
  EXPECT_GE(relay_.sentCount(cm::HeartbeatRqst), 1u);
}

// --end logout: the LogoutRqst alone ends the call.
TEST_F(PellorCastTest, LogoutEndsTheCall) {
  startRelay();
  ChildRun run = runCast(relayArgs({"--duration", "1.5", "--end", "logout", "--no-audio"}));
  ASSERT_EQ(run.status, 0) << run.output;
  ASSERT_TRUE(waitForStops(1));
  EXPECT_GT(recorder().videoCount(), 20u);
  EXPECT_EQ(relay_.sentCount(cm::HangupCallRqst), 0u);
  EXPECT_EQ(relay_.sentCount(cm::LogoutRqst), 1u);
  EXPECT_EQ(lastSent(1), std::vector<uint32_t>{cm::LogoutRqst});
}

// Ctrl-C hangs up like the end of the duration.
TEST_F(PellorCastTest, InterruptHangsUp) {
  startRelay();
  ChildProcess cast;
  ASSERT_TRUE(cast.start(PRAVIK_CAST_PATH, relayArgs({"--no-audio"})));
  ASSERT_TRUE(recorder().waitFor([](const CastEvents& e) { return e.video.size() >= 10; }))
      << cast.output();
  cast.interrupt();
  EXPECT_EQ(cast.wait(5000), 0) << cast.output();
  EXPECT_NE(cast.output().find("cast ended (stopped)"), std::string::npos) << cast.output();
  ASSERT_TRUE(waitForStops(1));
  EXPECT_EQ(lastSent(2), (std::vector<uint32_t>{cm::HangupCallRqst, cm::LogoutRqst}));
  EXPECT_EQ(relay_.sentCount(cm::HangupCallRqst), 1u);
}

// Stopping the library ends the call from the receiver's side: pravik_cast
// gets the HangupCallRqst and ends with status 0.
TEST_F(PellorCastTest, ReceiverHangupEndsTheCastWithStatusZero) {
  ChildProcess cast;
  ASSERT_TRUE(cast.start(PRAVIK_CAST_PATH, castArgs({"--no-audio"})));
  ASSERT_TRUE(recorder().waitFor([](const CastEvents& e) { return e.video.size() >= 10; }))
      << cast.output();
  stopPromptly(1);
  EXPECT_EQ(cast.wait(5000), 0) << cast.output();
  EXPECT_NE(cast.output().find("receiver: HangupCallRqst call ["), std::string::npos)
      << cast.output();
  EXPECT_NE(cast.output().find("the receiver hung up"), std::string::npos) << cast.output();
}

// Loss makes the receiver ask for a key frame: at once the first time, then
// not again for 3 s however much more is lost. The next picture is an IDR.
TEST_F(PellorCastTest, LossGivesOneIFrameRqstAnsweredWithAnIdr) {
  ChildRun run = runCast(
      castArgs({"--loss", "5", "--seed", "3", "--duration", "2.8", "--no-audio", "--gop", "60"}));
  ASSERT_EQ(run.status, 0) << run.output;
  const std::vector<std::string> out = testing_support::splitLines(run.output);
  int requests = 0;
  for (size_t i = 0; i < out.size(); ++i) {
    if (out[i].find("receiver: IFrameRqst") == std::string::npos) continue;
    ++requests;
    size_t j = i + 1;
    while (j < out.size() && out[j].rfind("video: au", 0) != 0) ++j;
    ASSERT_LT(j, out.size());
    EXPECT_NE(out[j].find(" IDR "), std::string::npos) << out[j];
  }
  EXPECT_EQ(requests, 1) << run.output;
  EXPECT_NE(run.output.find("1 key-frame requests"), std::string::npos) << run.output;
  ASSERT_TRUE(waitForStops(1));
}

// Without heartbeats the receiver's watchdog ends the call 6 s after the
// last one; the sender is not told and hangs up at its end.
TEST_F(PellorCastTest, StoppedHeartbeatsEndTheCallAfterSixSeconds) {
  startRelay();
  ChildProcess cast;
  ASSERT_TRUE(cast.start(PRAVIK_CAST_PATH, relayArgs({"--no-heartbeat", "--no-audio", "--fps", "10",
                                                      "--duration", "7.5"})));
  ASSERT_TRUE(recorder().waitFor([](const CastEvents& e) { return !e.starts.empty(); }));
  ASSERT_TRUE(waitForStops(1, 9000)) << cast.output();
  const CastEvents got = recorder().snapshot();
  const auto lasted = got.stops[0].at - got.starts[0].at;
  EXPECT_GE(lasted, std::chrono::milliseconds(5500));
  EXPECT_LE(lasted, std::chrono::milliseconds(7000));
  EXPECT_EQ(cast.wait(5000), 0) << cast.output();
  // The one heartbeat after the connect, none later: the call ended 6 s
  // after it, not at the cast's own end.
  EXPECT_EQ(relay_.sentCount(cm::HeartbeatRqst), 1u);
}

// The receiver's auth code: a login without it is refused with -16 (exit 1),
// with it accepted.
TEST_F(PellorCastTest, LoginNeedsTheAuthCode) {
  ASSERT_EQ(PravikSetOption("auth_code", "s3cret"), 0);
  ChildRun run = runCast(castArgs({"--duration", "0.5", "--no-audio"}));
  EXPECT_EQ(run.status, 1) << run.output;
  EXPECT_NE(run.errors.find("login refused: error -16 (wrong auth text)"), std::string::npos)
      << run.errors;
  run = runCast(castArgs({"--duration", "0.5", "--no-audio", "--auth", "s3cret"}));
  EXPECT_EQ(run.status, 0) << run.output;
  ASSERT_TRUE(waitForStops(1));
  EXPECT_EQ(recorder().startCount(), 1u);
}

// Two Pellor and two Pravik2 casts at once, each its own channel.
TEST_F(PellorCastTest, TwoPellorAndTwoPravik2CastsAtOnce) {
  std::vector<std::unique_ptr<ChildProcess>> casts;
  // The Pellor casts go through relays of their own.
  std::vector<std::unique_ptr<testing_support::PellorRelay>> relays;
  for (int i = 0; i < 4; ++i) {
    const bool pellor = i % 2 == 0;
    std::vector<std::string> args =
        castArgs({"--duration", "2", "--name", "cast" + std::to_string(i)}, pellor);
    if (pellor) {
      relays.push_back(std::make_unique<testing_support::PellorRelay>());
      ASSERT_TRUE(relays.back()->start(basePort()));
      args[2] = std::to_string(relays.back()->port());
    }
    casts.push_back(std::make_unique<ChildProcess>());
    ASSERT_TRUE(casts.back()->start(PRAVIK_CAST_PATH, args));
  }
  for (auto& c : casts) EXPECT_EQ(c->wait(15000), 0) << c->output();
  ASSERT_TRUE(waitForStops(4));
  const CastEvents got = recorder().snapshot();
  EXPECT_EQ(got.starts.size(), 4u);
  std::set<int> sessions;
  for (const auto& s : got.stops) sessions.insert(s.session);
  EXPECT_EQ(sessions.size(), 4u);
  for (int session : sessions) {
    size_t units = 0, blocks = 0;
    for (const auto& v : got.video) units += v.session == session;
    for (const auto& a : got.audio) blocks += a.session == session;
    EXPECT_GT(units, 30u) << "session " << session;
    EXPECT_GT(blocks, 30u) << "session " << session;
  }
  // Each Pellor cast hung up its own call.
  for (auto& r : relays) EXPECT_EQ(r->sentCount(cm::HangupCallRqst), 1u);
}

// Who casts, as PravikGetChannelInfo gives it while the cast runs: the name
// and device type pravik_cast was given, its address, what its offer said of
// the picture (Pellor only) and the transports; a smaller caller struct gets
// only the fields that fit; after onStop the channel is unknown.
struct InfoCase {
  const char* name;
  bool pellor;
  const char* transport;  // null: the protocol's default
  int protocol;
  int transportCode;
  bool offersPicture;
};

void PrintTo(const InfoCase& c, std::ostream* os) { *os << c.name; }

class ChannelInfoTest : public PellorCastTest, public ::testing::WithParamInterface<InfoCase> {};

TEST_P(ChannelInfoTest, NamesTheSenderAndWhatItOffered) {
  const InfoCase& c = GetParam();
  const std::string name = "Anna's laptop \xE2\x98\x95";  // UTF-8 passes through
  std::vector<std::string> extra = {"--name",     name, "--device-type", "3", "--fps", "25",
                                    "--duration", "20", "--no-audio"};
  if (c.transport != nullptr) extra.insert(extra.end(), {"--transport", c.transport});
  ChildProcess cast;
  ASSERT_TRUE(cast.start(PRAVIK_CAST_PATH, castArgs(extra, c.pellor)));
  ASSERT_TRUE(recorder().waitFor([](const CastEvents& e) { return !e.starts.empty(); }, 10000))
      << cast.output() << cast.errors();
  const int id = recorder().read([](const CastEvents& e) { return e.starts[0].session; });

  PravikChannelInfo info;
  std::memset(&info, 0xEE, sizeof(info));
  info.size = sizeof(info);
  ASSERT_EQ(0, PravikGetChannelInfo(id, &info));
  EXPECT_EQ(sizeof(PravikChannelInfo), info.size);
  EXPECT_EQ(c.protocol, info.protocol);
  EXPECT_EQ(name, std::string(info.senderName));
  EXPECT_EQ(3, info.deviceType);
  EXPECT_STREQ("127.0.0.1", info.senderAddress);
  EXPECT_EQ(c.offersPicture ? kWidth : 0, info.width);
  EXPECT_EQ(c.offersPicture ? kHeight : 0, info.height);
  EXPECT_EQ(c.offersPicture ? 25 : 0, info.frameRate);
  EXPECT_EQ(c.transportCode, info.videoTransport);
  EXPECT_EQ(c.transportCode, info.audioTransport);

  // An older caller's struct that ends before the address.
  constexpr uint32_t kShort = offsetof(PravikChannelInfo, senderAddress);
  PravikChannelInfo partial;
  std::memset(&partial, 0xEE, sizeof(partial));
  partial.size = kShort;
  ASSERT_EQ(0, PravikGetChannelInfo(id, &partial));
  EXPECT_EQ(info.protocol, partial.protocol);
  EXPECT_EQ(info.audioTransport, partial.audioTransport);
  const uint8_t* tail = reinterpret_cast<const uint8_t*>(&partial) + kShort;
  const size_t tailSize = sizeof(partial) - kShort;
  EXPECT_EQ(tailSize, static_cast<size_t>(std::count(tail, tail + tailSize, 0xEE)));

  PravikChannelInfo tooSmall;
  tooSmall.size = 2;
  EXPECT_EQ(-1, PravikGetChannelInfo(id, &tooSmall));
  EXPECT_EQ(-1, PravikGetChannelInfo(id, nullptr));
  EXPECT_EQ(-1, PravikGetChannelInfo(id + 1000, &info));

  cast.interrupt();
  EXPECT_EQ(0, cast.wait(10000)) << cast.errors();
  ASSERT_TRUE(waitForStops(1));
  EXPECT_EQ(-1, PravikGetChannelInfo(id, &info)) << "the channel has ended";
}

INSTANTIATE_TEST_SUITE_P(
    Protocols, ChannelInfoTest,
    ::testing::Values(
        InfoCase{"Pellor", true, nullptr, PRAVIK_PROTOCOL_PELLOR, PRAVIK_TRANSPORT_UDP, true},
        InfoCase{"Pravik2Udp", false, "udp", PRAVIK_PROTOCOL_PRAVIK2, PRAVIK_TRANSPORT_UDP, false},
        InfoCase{"Pravik2Tcp", false, "tcp", PRAVIK_PROTOCOL_PRAVIK2, PRAVIK_TRANSPORT_TCP, false}),
    [](const ::testing::TestParamInfo<InfoCase>& i) { return std::string(i.param.name); });

// The pointer as the host application's callbacks receive it.
struct PointerEvents {
  std::vector<std::pair<int, int>> positions;
  std::vector<Bytes> images;
  std::set<int> sessions;
  int hidden = 0;
};
std::mutex gPointerLock;
PointerEvents gPointer;

void onPointerPosition(int session, int x, int y) {
  std::lock_guard<std::mutex> l(gPointerLock);
  gPointer.sessions.insert(session);
  gPointer.positions.emplace_back(x, y);
}
void onPointerImage(int session, const uint8_t* image, int length) {
  std::lock_guard<std::mutex> l(gPointerLock);
  gPointer.sessions.insert(session);
  gPointer.images.emplace_back(image, image + length);
}
void onPointerHidden(int session) {
  std::lock_guard<std::mutex> l(gPointerLock);
  gPointer.sessions.insert(session);
  ++gPointer.hidden;
}

class PointerCallbackTest : public PellorCastTest {
 protected:
  // The three callbacks, recording into gPointer.
  static PravikCursorCallbacks allCallbacks() {
    PravikCursorCallbacks cb{};
    cb.size = sizeof(cb);
    cb.onCursorPosition = onPointerPosition;
    cb.onCursorImage = onPointerImage;
    cb.onCursorHidden = onPointerHidden;
    return cb;
  }
  void SetUp() override {
    PellorCastTest::SetUp();
    std::lock_guard<std::mutex> l(gPointerLock);
    gPointer = PointerEvents();
  }
  void TearDown() override {
    PravikSetCursorCallbacks(nullptr);
    PellorCastTest::TearDown();
  }
};

// The PNG image's width and height (from its IHDR chunk), or 0x0.
std::pair<uint32_t, uint32_t> pngSize(const Bytes& b) {
  static const uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  if (b.size() < 24 || !std::equal(kSignature, kSignature + 8, b.begin())) return {0, 0};
  auto be32 = [&](size_t at) {
    return (uint32_t{b[at]} << 24) | (uint32_t{b[at + 1]} << 16) | (uint32_t{b[at + 2]} << 8) |
           b[at + 3];
  };
  return {be32(16), be32(20)};
}

// --cursor: every position and image pravik_cast sends reaches the
// callbacks: the images alternate between a 16x16 PNG in one message and a
// 48x48 one stored uncompressed in several, reassembled whole.
TEST_F(PointerCallbackTest, EveryPositionAndImageArrives) {
  PravikCursorCallbacks cb = allCallbacks();
  ASSERT_EQ(0, PravikSetCursorCallbacks(&cb));
  ChildRun run = runCast(castArgs({"--cursor", "--duration", "1.8", "--no-audio"}));
  ASSERT_EQ(run.status, 0) << run.output;
  EXPECT_NE(run.output.find(", cursor to 127.0.0.1:"), std::string::npos) << run.output;
  unsigned images = 0;
  const size_t at = run.output.find("cursor: ");
  ASSERT_NE(at, std::string::npos) << run.output;
  ASSERT_EQ(std::sscanf(run.output.c_str() + at, "cursor: %u images", &images), 1);
  ASSERT_GE(images, 2u) << "pictures 0 and 30 change the image";
  const size_t pictures = countOf(run.output, "video: au ");
  ASSERT_TRUE(waitForStops(1));
  const size_t large = images / 2;
  const Bytes largePng = sender::CursorAnimation::image(sender::CursorAnimation::kLargeSide, 3);
  ASSERT_GT(sender::cursorShapeMessages(3, 0, 0, sender::kCursorShapeColour, largePng).size(), 1u);
  std::lock_guard<std::mutex> l(gPointerLock);
  ASSERT_EQ(gPointer.images.size(), images);
  for (size_t i = 0; i < gPointer.images.size(); ++i) {
    const uint32_t side = i % 2 == 0 ? 16 : 48;
    EXPECT_EQ(std::make_pair(side, side), pngSize(gPointer.images[i])) << "image " << i;
    if (side == 48) {
      EXPECT_EQ(gPointer.images[i].size(), largePng.size()) << "image " << i;
    }
  }
  // A position for every picture but those whose image came in pieces (the
  // last few may still be on their way at the hangup).
  const size_t positions = gPointer.positions.size();
  EXPECT_LE(positions, pictures - large);
  EXPECT_GE(positions + 3, pictures - large);
  // The first position: the pointer starts on the right of its circle, and
  // comes back there only after a whole turn.
  ASSERT_FALSE(gPointer.positions.empty());
  EXPECT_EQ(gPointer.positions.front(), std::make_pair(240, 120));
  EXPECT_EQ(
      std::count(gPointer.positions.begin(), gPointer.positions.end(), std::make_pair(240, 120)),
      1);
}

// pravik_cast --cursor: the registered callbacks get its positions (the
// first one on the right of its circle) and its PNG images, the small one
// in one message and the large one reassembled from several; a callback
// table of an older, smaller size leaves the later callbacks out, and after
// the table is removed nothing more arrives.
TEST_F(PointerCallbackTest, PositionsAndImagesReachTheCallbacks) {
  PravikCursorCallbacks cb = allCallbacks();
  ASSERT_EQ(0, PravikSetCursorCallbacks(&cb));
  PravikCursorCallbacks bad{};
  bad.size = 1;
  EXPECT_EQ(-1, PravikSetCursorCallbacks(&bad));

  ChildRun run = runCast(castArgs({"--cursor", "--duration", "2.2", "--no-audio"}));
  ASSERT_EQ(run.status, 0) << run.output;
  ASSERT_TRUE(waitForStops(1));
  unsigned images = 0;
  const size_t at = run.output.find("cursor: ");
  ASSERT_NE(at, std::string::npos) << run.output;
  ASSERT_EQ(std::sscanf(run.output.c_str() + at, "cursor: %u images", &images), 1);
  const int session = recorder().read([](const CastEvents& e) { return e.starts[0].session; });
  {
    std::lock_guard<std::mutex> l(gPointerLock);
    EXPECT_EQ(std::set<int>{session}, gPointer.sessions);
    ASSERT_FALSE(gPointer.positions.empty());
    EXPECT_EQ(std::make_pair(240, 120), gPointer.positions.front());
    ASSERT_GE(gPointer.images.size(), 2u);
    EXPECT_LE(gPointer.images.size(), images);
    for (size_t i = 0; i < gPointer.images.size(); ++i) {
      const uint32_t side = i % 2 == 0 ? 16 : 48;
      EXPECT_EQ(std::make_pair(side, side), pngSize(gPointer.images[i])) << "image " << i;
    }
    EXPECT_EQ(0, gPointer.hidden);
  }

  // A table that ends after the position callback: images are no longer
  // given; no table: nothing is.
  cb.size = offsetof(PravikCursorCallbacks, onCursorImage);
  ASSERT_EQ(0, PravikSetCursorCallbacks(&cb));
  {
    std::lock_guard<std::mutex> l(gPointerLock);
    gPointer = PointerEvents();
  }
  run = runCast(castArgs({"--cursor", "--duration", "1.2", "--no-audio"}));
  ASSERT_EQ(run.status, 0) << run.output;
  ASSERT_TRUE(waitForStops(2));
  {
    std::lock_guard<std::mutex> l(gPointerLock);
    EXPECT_FALSE(gPointer.positions.empty());
    EXPECT_TRUE(gPointer.images.empty());
    gPointer = PointerEvents();
  }
  ASSERT_EQ(0, PravikSetCursorCallbacks(nullptr));
  run = runCast(castArgs({"--cursor", "--duration", "1.2", "--no-audio"}));
  ASSERT_EQ(run.status, 0) << run.output;
  ASSERT_TRUE(waitForStops(3));
  std::lock_guard<std::mutex> l(gPointerLock);
  EXPECT_TRUE(gPointer.positions.empty());
  EXPECT_TRUE(gPointer.images.empty());
}

}  // namespace
