// The server on its real ports (8188/8190, and the 16-bit wrap to port 1).
// Runs under the fixed_ports lock.
#include <arpa/inet.h>
#include <dirent.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "pravik/pravik.h"
#include "pravik/pravik_defaults.h"
#include "server/server_lifecycle.h"
#include "server_test_util.h"
#include "support/loopback.h"
#include "support/trace_capture.h"

namespace {

using server_test::listeningPorts;
using server_test::makeConfig;
using testing_support::canConnect;

struct FixedPortCase {
  int32_t listenPort;
  uint16_t pellor;
  uint16_t pravik2;
};

class ServerOnFixedPorts : public ::testing::Test {
 protected:
  void SetUp() override { cm::serverTestOptions().listenOnEphemeralPorts = false; }
  void TearDown() override { UninitPravik(); }
  testing_support::TraceCapture trace_;
};

class FixedPortTest : public ServerOnFixedPorts,
                      public ::testing::WithParamInterface<FixedPortCase> {};

TEST_P(FixedPortTest, ListensOnBaseAndBasePlusTwoUntilUninit) {
  const FixedPortCase& c = GetParam();
  PravikConfig config = makeConfig(c.listenPort);
  ASSERT_EQ(0, InitPravik(&config));
  EXPECT_EQ(std::make_pair(c.pellor, c.pravik2), listeningPorts());
  EXPECT_TRUE(canConnect(c.pellor));
  EXPECT_TRUE(canConnect(c.pravik2));
  ASSERT_EQ(0, UninitPravik());
  EXPECT_FALSE(canConnect(c.pellor));
  EXPECT_FALSE(canConnect(c.pravik2));
}

INSTANTIATE_TEST_SUITE_P(Ports, FixedPortTest,
                         ::testing::Values(FixedPortCase{8188, 8188, 8190},
                                           // invalid base port: the default
                                           FixedPortCase{0, 8188, 8190},
                                           // base + 2 wraps in 16 bits
                                           FixedPortCase{65535, 65535, 1}));

// A socket listening on port (all interfaces), or -1 when the port is busy.
int occupy(int type, uint16_t port) {
  int fd = ::socket(AF_INET, type, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0 ||
      (type == SOCK_STREAM && ::listen(fd, 1) != 0)) {
    ::close(fd);
    return -1;
  }
  return fd;
}

bool portFree(int type, uint16_t port) {
  int fd = occupy(type, port);
  if (fd >= 0) ::close(fd);
  return fd >= 0;
}

// Threads of this process with the IO thread's name.
int ioThreads() {
  int n = 0;
  DIR* dir = ::opendir("/proc/self/task");
  while (dirent* e = dir != nullptr ? ::readdir(dir) : nullptr) {
    std::ifstream comm(std::string("/proc/self/task/") + e->d_name + "/comm");
    std::string name;
    if (std::getline(comm, name) && name == "cm.iothread") ++n;
  }
  if (dir != nullptr) ::closedir(dir);
  return n;
}

// Which control port another program holds: the base port or base + 2.
class TakenPortTest : public ServerOnFixedPorts, public ::testing::WithParamInterface<int> {};

TEST_P(TakenPortTest, InitFailsLeavingNothingRunningAndSucceedsOnceThePortIsFree) {
  uint16_t base = 0;
  for (uint16_t b = 23100; b < 23500 && base == 0; b = static_cast<uint16_t>(b + 4)) {
    if (portFree(SOCK_STREAM, b) && portFree(SOCK_STREAM, static_cast<uint16_t>(b + 2))) base = b;
  }
  ASSERT_NE(0, base);
  const uint16_t taken = static_cast<uint16_t>(base + GetParam());
  const uint16_t other = static_cast<uint16_t>(base + 2 - GetParam());
  const int blocker = occupy(SOCK_STREAM, taken);
  ASSERT_GE(blocker, 0);
  const int threadsBefore = ioThreads();

  PravikConfig config = makeConfig(base);
  EXPECT_EQ(-1, InitPravik(&config));
  EXPECT_EQ(nullptr, cm::runningServer());
  EXPECT_TRUE(trace_.waitFor("cannot listen on TCP port " + std::to_string(taken) +
                             (GetParam() == 0 ? " (Pellor): " : " (Pravik2): ") +
                             "Address already in use"));
  // Nothing is left behind: the other control port, the name service and the
  // IO thread are gone, and stopping again is a no-op.
  EXPECT_FALSE(canConnect(other));
  EXPECT_TRUE(portFree(SOCK_STREAM, other));
  EXPECT_TRUE(portFree(SOCK_DGRAM, PRAVIK_DEFAULT_NAME_SERVICE_PORT));
  EXPECT_EQ(threadsBefore, ioThreads());
  EXPECT_EQ(0, UninitPravik());

  ::close(blocker);
  ASSERT_EQ(0, InitPravik(&config));
  EXPECT_EQ(std::make_pair(base, static_cast<uint16_t>(base + 2)), listeningPorts());
  EXPECT_TRUE(canConnect(taken));
  EXPECT_EQ(threadsBefore + 1, ioThreads());
}

INSTANTIATE_TEST_SUITE_P(BaseOrPravik2, TakenPortTest, ::testing::Values(0, 2));

}  // namespace
