// Which media sources a receive port takes: the sender's address only, one
// source port at a time (another one once the kept port has been quiet for a
// second), TCP connections from the sender only and never while its
// connection is open; "any" takes everything. Refusals are counted, and the
// channel's first one alone is traced, naming the source.
#include "media/media_source_filter.h"

#include <gtest/gtest.h>

#include "media/channel_stats.h"
#include "platform/tick_clock.h"
#include "support/trace_capture.h"

namespace cm {
namespace {

constexpr uint32_t kSender = 0xC0000201;    // 192.0.2.1
constexpr uint32_t kStranger = 0xC0000263;  // 192.0.2.99

class MediaSourceFilterTest : public ::testing::Test {
 protected:
  MediaSourcePolicy policy(bool senderOnly = true) {
    MediaSourcePolicy p;
    p.senderOnly = senderOnly;
    p.sender = kSender;
    p.stats = &stats_;
    p.ticks = &clock_;
    return p;
  }
  platform::ManualTickSource clock_;
  ChannelStats stats_;
};

TEST_F(MediaSourceFilterTest, DatagramsComeFromTheSendersKeptPortOnly) {
  testing_support::TraceCapture trace;
  MediaSourceFilter video;
  video.setPolicy(policy());
  struct Step {
    uint32_t advanceMs;
    uint32_t address;
    uint16_t port;
    bool taken;
  };
  const Step steps[] = {
      {0, kStranger, 5000, false},  // another machine, even first
      {0, kSender, 40000, true},    // the first port of the sender is kept
      {10, kSender, 40000, true},
      {10, kSender, 40002, false},  // a second program on the sender's machine
      {500, kStranger, 40000, false},
      {489, kSender, 40002, false},  // the kept port was heard 999 ms ago
      {1, kSender, 40002, true},     // quiet for a second: the new port is kept
      {10, kSender, 40000, false},   // and the old one is now the foreign one
      {0, 0, 40002, false},
  };
  for (const Step& s : steps) {
    clock_.advance(s.advanceMs);
    EXPECT_EQ(video.takeDatagram(s.address, s.port, 96), s.taken)
        << std::hex << s.address << std::dec << ":" << s.port;
  }
  EXPECT_EQ(stats_.foreignDatagrams.get(), 6u);
  EXPECT_EQ(stats_.snapshot().foreignDatagrams, 6u);
  EXPECT_EQ(stats_.foreignConnections.get(), 0u);
  EXPECT_EQ(trace.count("refused"), 1) << "once per channel";
  EXPECT_EQ(trace.count("WARNING"), 1);
  EXPECT_TRUE(trace.contains("media datagram from 192.0.2.99:5000 refused"));
  EXPECT_TRUE(trace.contains("192.0.2.1 only"));

  // A second port of the same channel traces nothing more, but counts.
  MediaSourceFilter audio;
  audio.setPolicy(policy());
  EXPECT_FALSE(audio.takeDatagram(kStranger, 1, 37));
  EXPECT_EQ(stats_.foreignDatagrams.get(), 7u);
  EXPECT_EQ(trace.count("refused"), 1);
}

// Audio and video of a Pellor call share a receive port; each medium keeps a
// source port of its own (the sender may send them from two sockets).
TEST_F(MediaSourceFilterTest, EachMediumKeepsItsOwnSourcePort) {
  MediaSourceFilter shared;
  shared.setPolicy(policy());
  EXPECT_TRUE(shared.takeDatagram(kSender, 40000, 96));
  EXPECT_TRUE(shared.takeDatagram(kSender, 40002, 37));
  EXPECT_TRUE(shared.takeDatagram(kSender, 40000, 96));
  EXPECT_TRUE(shared.takeDatagram(kSender, 40002, 37));
  EXPECT_FALSE(shared.takeDatagram(kSender, 40002, 96));
  EXPECT_FALSE(shared.takeDatagram(kSender, 40000, 37));
  EXPECT_TRUE(shared.takeDatagram(kSender, 40004, -1)) << "no payload type: the address alone";
  EXPECT_FALSE(shared.takeDatagram(kStranger, 40000, -1));
  EXPECT_EQ(stats_.foreignDatagrams.get(), 3u);
}

TEST_F(MediaSourceFilterTest, ConnectionsComeFromTheSenderAndNeverReplaceAnOpenOne) {
  MediaSourceFilter tcp;
  tcp.setPolicy(policy());
  EXPECT_FALSE(tcp.takeConnection(kStranger, 1234, false));
  EXPECT_TRUE(tcp.takeConnection(kSender, 1234, false));
  EXPECT_FALSE(tcp.takeConnection(kSender, 1236, true)) << "the sender's own is open";
  EXPECT_EQ(stats_.foreignConnections.get(), 2u);
  EXPECT_EQ(stats_.foreignDatagrams.get(), 0u);
}

TEST_F(MediaSourceFilterTest, AnyTakesEverySourceAndNoPolicyTakesEverything) {
  MediaSourceFilter any;
  any.setPolicy(policy(false));
  EXPECT_TRUE(any.takeDatagram(kStranger, 1, 96));
  EXPECT_TRUE(any.takeDatagram(kSender, 2, 96));
  EXPECT_TRUE(any.takeConnection(kStranger, 3, true));
  MediaSourceFilter none;
  EXPECT_FALSE(none.active());
  EXPECT_TRUE(none.takeDatagram(kStranger, 1, 96));
  EXPECT_EQ(stats_.foreignDatagrams.get() + stats_.foreignConnections.get(), 0u);

  MediaSourcePolicy unknown = policy();
  unknown.sender = 0;  // the sender's address could not be read: nothing is taken
  MediaSourceFilter strict;
  strict.setPolicy(unknown);
  EXPECT_FALSE(strict.takeDatagram(kSender, 1, 96));
}

}  // namespace
}  // namespace cm
