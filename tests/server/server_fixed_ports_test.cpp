// The server on its real ports (8188/8190, and the 16-bit wrap to port 1).
// Runs under the fixed_ports lock.
#include <gtest/gtest.h>

#include "core/cm_context.h"
#include "pravik/pravik.h"
#include "server_test_util.h"
#include "support/trace_capture.h"

namespace {

using server_test::canConnect;
using server_test::listeningPorts;
using server_test::makeConfig;

struct FixedPortCase {
  int32_t listenPort;
  uint16_t pellor;
  uint16_t pravik2;
};

class FixedPortTest : public ::testing::TestWithParam<FixedPortCase> {
 protected:
  void SetUp() override { cm::CmContext::instance().listenOnEphemeralPorts = false; }
  void TearDown() override { UninitPravik(); }
  testing_support::TraceCapture trace_;
};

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

}  // namespace
