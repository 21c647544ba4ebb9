// Server start, stop and the exports, with both control listeners on
// ephemeral ports.
#include "server/server.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "core/callback_registry.h"
#include "discovery/rimo_name_service.h"
#include "platform/byte_io.h"
#include "pravik/pravik.h"
#include "server/library_state.h"
#include "server/server_lifecycle.h"
#include "server_test_util.h"
#include "support/loopback.h"
#include "support/pellor_peer.h"
#include "support/pravik2_peer.h"
#include "support/trace_capture.h"
#include "trace/trace.h"

namespace {

using server_test::listeningPorts;
using server_test::makeConfig;
using testing_support::canConnect;

// True when the peer ends the stream in order (not with a reset) within 5 s;
// what it sent before is read and discarded.
bool endsInOrder(int fd) {
  timeval limit{5, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof(limit));
  char buf[512];
  ssize_t n;
  while ((n = ::recv(fd, buf, sizeof(buf), 0)) > 0) {
  }
  return n == 0;
}

class ServerTest : public ::testing::Test {
 protected:
  void SetUp() override { cm::serverTestOptions().listenOnEphemeralPorts = true; }
  void TearDown() override {
    UninitPravik();
    cm::serverTestOptions().listenOnEphemeralPorts = false;
  }
  cm::Server* app() { return cm::runningServer(); }

  testing_support::TraceCapture trace_;
  // The library reads this record at every callback, so it is a member that outlives TearDown and
  // not a local of the test. 8188 is the configured base port; the listeners still bind elsewhere.
  PravikConfig config_ = makeConfig(8188);
};

TEST_F(ServerTest, ListenersOpenAfterStartAndCloseAtUninit) {
  ASSERT_EQ(0, InitPravik(&config_));
  ASSERT_NE(nullptr, app());
  EXPECT_NE(nullptr, app()->udpSessionManager());
  EXPECT_GT(app()->checkTimerId(), 0);

  auto [pellor, pravik2] = listeningPorts();
  ASSERT_NE(0, pellor);
  ASSERT_NE(0, pravik2);
  EXPECT_NE(pellor, pravik2);
  // Each port takes connections, and each becomes a session of its
  // protocol; the sessions still open are closed at Uninit.
  EXPECT_TRUE(canConnect(pellor));
  EXPECT_TRUE(canConnect(pravik2));
  // A login answered on each port: its connection is a session of that
  // port's protocol (and was accepted before Uninit, where one still in the
  // listen backlog would be reset, not ended).
  testing_support::PellorPeer held;
  ASSERT_TRUE(held.connect(pellor));
  EXPECT_EQ(0, held.login().result);
  sender::Pravik2Client pravik2Sender;
  EXPECT_TRUE(testing_support::connectAndLogin(&pravik2Sender, pravik2, 5000));

  EXPECT_EQ(0, UninitPravik());
  EXPECT_EQ(nullptr, app());
  // The senders still connected read the end of the stream (not a reset).
  EXPECT_TRUE(endsInOrder(held.fd()));
  sender::Pravik2Message m;
  EXPECT_FALSE(pravik2Sender.poll(5000, &m));
  EXPECT_FALSE(pravik2Sender.isConnected());
  EXPECT_FALSE(canConnect(pellor));
  EXPECT_FALSE(canConnect(pravik2));
}

struct BasePortCase {
  int32_t listenPort;
  uint16_t base;     // port the Pellor listener uses
  uint16_t pravik2;  // base + 2 in 16 bits
};

class BasePortTest : public ServerTest, public ::testing::WithParamInterface<BasePortCase> {};

TEST_P(BasePortTest, BasePortIsCheckedAndPravik2UsesBasePlusTwo) {
  const BasePortCase& c = GetParam();
  config_ = makeConfig(c.listenPort);
  ASSERT_EQ(0, InitPravik(&config_));
  ASSERT_NE(nullptr, app());
  EXPECT_EQ(c.base, app()->listenPort());
  EXPECT_EQ(c.pravik2, cm::pravik2PortFor(app()->listenPort()));
}

INSTANTIATE_TEST_SUITE_P(
    Ports, BasePortTest,
    ::testing::Values(BasePortCase{8188, 8188, 8190}, BasePortCase{0, 8188, 8190},
                      BasePortCase{1024, 8188, 8190}, BasePortCase{1025, 1025, 1027},
                      BasePortCase{65535, 65535, 1},
                      // Only the low 16 bits count: 0x10000 + 9000 is port 9000, -1 is 65535.
                      BasePortCase{65536 + 9000, 9000, 9002}, BasePortCase{-1, 65535, 1}));

TEST_F(ServerTest, SecondInitIsRefusedAndChangesNothing) {
  ASSERT_EQ(0, InitPravik(&config_));
  cm::Server* first = app();
  auto ports = listeningPorts();

  PravikConfig other = makeConfig(9000, "other");
  other.onStop = [](int) {};
  EXPECT_EQ(-1, InitPravik(&other));
  EXPECT_EQ(first, app());
  EXPECT_EQ(ports, listeningPorts());
  // The callback table is still the first one.
  app()->callbacks().onStop(41);
  EXPECT_EQ(41, server_test::lastStoppedSession());
}

TEST_F(ServerTest, UninitWithoutServerIsANoOp) {
  EXPECT_EQ(0, UninitPravik());
  EXPECT_EQ(0, UninitPravik());
  EXPECT_EQ(nullptr, app());
}

TEST_F(ServerTest, InitUninitInitRunsASecondServer) {
  ASSERT_EQ(0, InitPravik(&config_));
  auto first = listeningPorts();
  ASSERT_NE(0, first.first);
  ASSERT_EQ(0, UninitPravik());

  ASSERT_EQ(0, InitPravik(&config_));
  auto second = listeningPorts();
  ASSERT_NE(0, second.first);
  ASSERT_NE(0, second.second);
  EXPECT_TRUE(canConnect(second.first));
  EXPECT_TRUE(canConnect(second.second));
}

TEST_F(ServerTest, CallbackTableIsReadFromTheRecordAndGoesWithTheRun) {
  ASSERT_EQ(0, InitPravik(&config_));
  const cm::CallbackRegistry& registry = app()->callbacks();
  ASSERT_TRUE(registry.hasTable());
  registry.onStop(5);
  EXPECT_EQ(5, server_test::lastStoppedSession());
  // The record is read at every call: a changed entry takes effect.
  static std::atomic<int> replaced{0};
  config_.onStop = [](int id) { replaced = id; };
  registry.onStop(6);
  EXPECT_EQ(6, replaced.load());
  EXPECT_EQ(5, server_test::lastStoppedSession());

  ASSERT_EQ(0, UninitPravik());
  EXPECT_EQ(nullptr, app()) << "the run and its table are gone";
  // The next run holds the table it is given.
  PravikConfig other = makeConfig(config_.listenPort, "other");
  other.onStop = [](int id) { replaced = -id; };
  ASSERT_EQ(0, InitPravik(&other));
  ASSERT_TRUE(app()->callbacks().hasTable());
  app()->callbacks().onStop(7);
  EXPECT_EQ(-7, replaced.load());
  EXPECT_EQ(0, UninitPravik());  // before `other` goes
}

TEST_F(ServerTest, NullConfigIsRefused) {
  EXPECT_EQ(-1, InitPravik(nullptr));
  EXPECT_EQ(nullptr, app());
}

// The application's trace function receives the library's lines.
std::atomic<int> g_probeLines{0};
void countProbe(const char* line) {
  if (std::string(line).find("export-probe") != std::string::npos) ++g_probeLines;
}

TEST_F(ServerTest, SetTraceCallbackDeliversLinesToTheApplication) {
  // Opens the low 16 filter bits first, so that the debug-level probe is not filtered out.
  // Delivery may come after CM_TRACE returns, so the loop polls for up to 600 x 5 ms = 3 s.
  EXPECT_EQ(0, SetTraceFilter(0xFFFF));
  EXPECT_EQ(0, SetTraceCallback(countProbe));
  CM_TRACE(medialog::kTraceDebug, "export-probe");
  for (int i = 0; i < 600 && g_probeLines.load() == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_GT(g_probeLines.load(), 0);
}

}  // namespace

namespace {

// Sends one 80-byte name-service request of `type` to 127.0.0.1:port and
// returns the answer (empty on time-out).
std::vector<uint8_t> askNameService(uint16_t port, uint32_t type) {
  int fd = socket(AF_INET, SOCK_DGRAM, 0);
  timeval tv{2, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
  // The bytes not listed are zero, so writing only the last byte of a big-endian 32-bit field sets
  // the whole field: type 2 becomes 00 00 00 02 in bytes 4 to 7. A type above 255 would lose its
  // upper bits.
  uint8_t request[80] = {0xFF, 0xFE, 0xFD, 0xFC};  // magic, big-endian
  request[7] = static_cast<uint8_t>(type);
  request[11] = 9;  // sequence
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Connected, so a closed port answers at once with ECONNREFUSED.
  connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof(to));
  send(fd, request, sizeof(request), 0);
  std::vector<uint8_t> answer(1024);
  ssize_t n = recv(fd, answer.data(), answer.size(), 0);
  close(fd);
  // recv gives -1 on a time-out or a refused port; both become an empty answer.
  answer.resize(n > 0 ? static_cast<size_t>(n) : 0);
  return answer;
}

}  // namespace

TEST_F(ServerTest, NameServiceAnnouncesTheReceiverAndBothPortsUntilUninit) {
  config_ = makeConfig(9000, "lounge");
  ASSERT_EQ(0, InitPravik(&config_));
  ASSERT_NE(nullptr, app()->nameService());
  // Read while the server runs, because app() is null after UninitPravik and the last query still
  // needs the port.
  const uint16_t port = app()->nameService()->boundPort();
  ASSERT_NE(0, port);

  std::vector<uint8_t> pravik2 = askNameService(port, 2);
  // Has to be an ASSERT: an empty answer would make the fixed offsets below read past the vector.
  ASSERT_EQ(384u, pravik2.size());
  EXPECT_EQ(std::string("lounge"), reinterpret_cast<const char*>(&pravik2[76]));
  // The service announces the configured base plus 2, 9000 + 2, not the ephemeral port the
  // listener is bound to.
  EXPECT_EQ(9002, platform::loadBe16(&pravik2[372]));  // base + 2
  EXPECT_EQ(9, pravik2[11]);                           // sequence echoed

  std::vector<uint8_t> pellor = askNameService(port, 1);
  ASSERT_EQ(384u, pellor.size());
  EXPECT_EQ(9000, platform::loadBe16(&pellor[372]));

  EXPECT_EQ(0, UninitPravik());
  EXPECT_TRUE(askNameService(port, 2).empty());  // closed with the server
}

TEST(Options, EveryNameTakesItsValuesAndRefusesOthers) {
  struct Case {
    const char* name;
    const char* value;
    int result;
  };
  const Case cases[] = {
      {"video_after_loss", "deliver", 0},  {"video_after_loss", "wait_key_frame", 0},
      {"video_after_loss", "Deliver", -1}, {"video_after_loss", "", -1},
      {"media_port_min", "25000", 0},      {"media_port_min", "0", -1},
      {"no_such_option", "1", -1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.result, PravikSetOption(c.name, c.value)) << c.name << "=" << c.value;
  }
  EXPECT_EQ(-1, PravikSetOption(nullptr, "deliver"));
  EXPECT_EQ(-1, PravikSetOption("video_after_loss", nullptr));
  EXPECT_EQ(0, PravikSetOption("video_after_loss", "deliver"));
  EXPECT_TRUE(cm::LibraryState::instance().settings.snapshot().deliverVideoAfterLoss);
  EXPECT_EQ(-1, PravikSetOption("video_after_loss", "sometimes"));
  EXPECT_TRUE(cm::LibraryState::instance().settings.snapshot().deliverVideoAfterLoss) << "kept";
  cm::LibraryState::instance().settings.reset();
  EXPECT_FALSE(cm::LibraryState::instance().settings.snapshot().deliverVideoAfterLoss)
      << "the default";
}

// The statistics query refuses what it cannot answer and writes nothing then.
TEST_F(ServerTest, ChannelStatsRefuseUnknownChannelsAndBadArguments) {
  EXPECT_EQ(-1, PravikGetChannelStats(1, nullptr));
  PravikChannelStats stats;
  // A pattern that a stray write would disturb: the eight bytes of rtpPacketsReceived stay 0xAB
  // until something is stored there. The size is set afterwards, because memset covers it too.
  std::memset(&stats, 0xAB, sizeof(stats));
  stats.size = sizeof(stats);
  EXPECT_EQ(-1, PravikGetChannelStats(1, &stats)) << "no receiver, no channel";
  ASSERT_EQ(0, InitPravik(&config_));
  EXPECT_EQ(-1, PravikGetChannelStats(12345, &stats));
  EXPECT_EQ(-1, PravikGetChannelStats(-1, &stats));
  stats.size = 3;  // smaller than the size field itself
  EXPECT_EQ(-1, PravikGetChannelStats(1, &stats));
  EXPECT_EQ(0xABABABABABABABABull, stats.rtpPacketsReceived) << "nothing written";
}
