// Connections that never log in, against a receiver that is serving a cast:
// this test is the host application (public API only), pravik_cast casts to
// it over each protocol as two child processes, and 300 strangers connect to
// each control port. Each port holds at most "max_pending_logins" (256) of
// them, the oldest silent ones giving way (never one that has sent part of a
// login while a silent one is held), while the casts, and a logged-in
// Pellor sender, go on.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "pravik/pravik.h"
#include "pravik/pravik_defaults.h"
#include "support/child_process.h"
#include "support/e2e_receiver.h"
#include "support/loopback.h"
#include "support/pellor_peer.h"
#include "support/waiting.h"

namespace {

using testing_support::CastEvents;

constexpr int kStrangers = 300;
constexpr int kWaitMs = 5000;

// 300 strangers at each port, what the receiver holds and the test's own
// ends: well over the default 1024 descriptors.
void raiseDescriptorLimit() {
  rlimit limit{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
  const rlim_t wanted = 4096;
  if (limit.rlim_cur < wanted) {
    limit.rlim_cur = std::min<rlim_t>(wanted, limit.rlim_max);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &limit), 0);
  }
  ASSERT_GE(limit.rlim_cur, 2048u) << "the hard descriptor limit is too low for this test";
}

class StrangerLimits : public testing_support::ReceiverTest {
 protected:
  void SetUp() override {
    raiseDescriptorLimit();
    // Only the cap acts here: no stranger may reach its login deadline
    // while the test runs, however slow the machine.
    ASSERT_EQ(PravikSetOption("login_timeout_ms", "3600000"), 0);
    startOnPortBlock("Stranger test receiver", true);
  }
  void TearDown() override {
    for (int fd : strangers_) ::close(fd);
    strangers_.clear();
    if (running()) stopPromptly(0);
    ReceiverTest::TearDown();
    PravikSetOption("login_timeout_ms", std::to_string(PRAVIK_DEFAULT_LOGIN_TIMEOUT_MS).c_str());
  }

  // Opens `n` connections to `port` that send nothing (every third one a
  // few bytes of no whole message); their descriptors, oldest first.
  std::vector<int> connectStrangers(uint16_t port, int n) {
    std::vector<int> fds;
    for (int i = 0; i < n; ++i) {
      const int fd = testing_support::tcpConnect(port, kWaitMs);
      EXPECT_GE(fd, 0) << "stranger " << i;
      if (fd < 0) break;
      if (i % 3 == 1) testing_support::sendAll(fd, {'{', '"', 'm', 0x00, 0x00, 0x01});
      fds.push_back(fd);
      strangers_.push_back(fd);
    }
    return fds;
  }
  // Which of `fds` the receiver has ended by now (it never sends them
  // anything, so a readable socket is an ended one).
  static std::vector<size_t> closedOnes(const std::vector<int>& fds) {
    std::vector<size_t> closed;
    for (size_t i = 0; i < fds.size(); ++i) {
      pollfd p{fds[i], POLLIN, 0};
      if (::poll(&p, 1, 0) != 1) continue;
      char byte;
      if (::recv(fds[i], &byte, 1, MSG_PEEK | MSG_DONTWAIT) <= 0) closed.push_back(i);
    }
    return closed;
  }

  std::vector<int> strangers_;
};

TEST_F(StrangerLimits, ThreeHundredStrangersPerPortLeaveCastsAndLoggedInSendersAlone) {
  testing_support::PellorPeer pellorSender;
  ASSERT_TRUE(pellorSender.connect(pellorPort(), kWaitMs));
  ASSERT_EQ(pellorSender.login().result, 0);

  // A cast over each protocol, running before the strangers come.
  testing_support::ChildProcess pravik2Cast;
  testing_support::ChildProcess pellorCast;
  const std::vector<std::string> args = {"127.0.0.1",  "--port",  std::to_string(basePort()),
                                         "--size",     "320x240", "--bitrate",
                                         "600",        "--gop",   "1",
                                         "--duration", "6"};
  std::vector<std::string> pellorArgs = args;
  pellorArgs.insert(pellorArgs.end(), {"--protocol", "pellor"});
  ASSERT_TRUE(pravik2Cast.start(PRAVIK_CAST_PATH, args, true));
  ASSERT_TRUE(pellorCast.start(PRAVIK_CAST_PATH, pellorArgs, true));
  ASSERT_TRUE(recorder().waitFor(
      [](const CastEvents& e) { return e.starts.size() == 2 && e.videoCount >= 30; }, 10000))
      << pravik2Cast.output() << pellorCast.output();
  const std::vector<int> sessions = recorder().read([](const CastEvents& e) {
    return std::vector<int>{e.starts[0].session, e.starts[1].session};
  });
  // Units delivered so far to `session`.
  auto unitsOf = [&](int session) {
    return recorder().read([session](const CastEvents& e) {
      return std::count_if(
          e.video.begin(), e.video.end(),
          [session](const testing_support::VideoUnit& u) { return u.session == session; });
    });
  };

  // As many strangers as each port holds; every third has sent a few bytes,
  // which the receiver has read (its traces say so) before more come.
  const int cap = PRAVIK_DEFAULT_MAX_PENDING_LOGINS;
  std::vector<int> pellor = connectStrangers(pellorPort(), cap);
  std::vector<int> pravik2 = connectStrangers(pravik2Port(), cap);
  const size_t talkers = static_cast<size_t>((cap + 1) / 3);
  EXPECT_TRUE(trace().waitForCount("session recv 6 bytes", talkers));
  EXPECT_TRUE(trace().waitForCount("parseMsg failed:{\"m", talkers));
  for (std::vector<int>* port : {&pellor, &pravik2}) {
    const std::vector<int> more =
        connectStrangers(port == &pellor ? pellorPort() : pravik2Port(), kStrangers - cap);
    port->insert(port->end(), more.begin(), more.end());
  }
  ASSERT_EQ(pellor.size(), static_cast<size_t>(kStrangers));
  ASSERT_EQ(pravik2.size(), static_cast<size_t>(kStrangers));
  const size_t beyond = kStrangers - PRAVIK_DEFAULT_MAX_PENDING_LOGINS;

  // The oldest silent strangers gave way at once (not at the login
  // deadline, seconds later), exactly as many as came beyond the cap; those
  // that had sent part of a login stayed.
  std::vector<size_t> oldestSilent;
  for (size_t i = 0; oldestSilent.size() < beyond; ++i)
    if (i % 3 != 1) oldestSilent.push_back(i);
  for (const std::vector<int>* port : {&pellor, &pravik2}) {
    std::vector<size_t> closed;
    testing_support::pollUntil([&] { return (closed = closedOnes(*port)).size() >= beyond; },
                               testing_support::deadlineIn(kWaitMs));
    EXPECT_EQ(closed, oldestSilent) << (port == &pellor ? "Pellor" : "Pravik2");
  }

  // Both casts keep delivering while the strangers are held, and end as
  // their senders planned; the logged-in Pellor sender is still served.
  for (int session : sessions) {
    const auto before = unitsOf(session);
    EXPECT_TRUE(testing_support::pollUntil([&] { return unitsOf(session) >= before + 30; },
                                           testing_support::deadlineIn(5000)))
        << "video of channel " << session << " stalled at " << unitsOf(session);
  }
  EXPECT_EQ(pellorSender.login().result, 0);
  for (testing_support::ChildProcess* cast : {&pravik2Cast, &pellorCast}) {
    EXPECT_EQ(cast->wait(20000), 0) << cast->output();
    EXPECT_NE(cast->output().find("cast ended (duration reached)"), std::string::npos)
        << cast->output();
  }
  EXPECT_TRUE(recorder().waitFor([](const CastEvents& e) { return e.stops.size() == 2; }));
  EXPECT_EQ(recorder().startCount(), 2u);
  EXPECT_TRUE(closedOnes(pellor).size() == beyond && closedOnes(pravik2).size() == beyond)
      << "no stranger beyond the oldest was closed";
}

}  // namespace
