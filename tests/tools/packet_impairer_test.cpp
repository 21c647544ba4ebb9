/*
 * Runs numbered packets through PacketImpairer and compares what comes out with the numbers put
 * in. Each packet carries its own index as payload, so loss, duplication and reordering show in
 * the output numbers alone. process() can return nothing while it holds a packet, and two packets
 * once the next one arrives. A packet still held at the end comes out only through flush(), so its
 * output has to be added before anything is counted.
 */
#include "sender/packet_impairer.h"

#include <gtest/gtest.h>

#include <vector>

namespace sender {
namespace {

using Packet = PacketImpairer::Packet;

// The index is cut to one byte, so numbers wrap after 255: with a count of 500, packet 256 reads
// as 0 again.
std::vector<int> run(PacketImpairer* p, int count) {
  std::vector<int> sent;
  for (int i = 0; i < count; ++i) {
    for (const Packet& out : p->process(Packet{static_cast<uint8_t>(i)})) sent.push_back(out[0]);
  }
  for (const Packet& out : p->flush()) sent.push_back(out[0]);
  return sent;
}

TEST(PacketImpairer, NoImpairmentPassesEverythingInOrder) {
  PacketImpairer p(0, 0, 1);
  std::vector<int> sent = run(&p, 200);
  ASSERT_EQ(sent.size(), 200u);
  for (int i = 0; i < 200; ++i) EXPECT_EQ(sent[i], i);
}

TEST(PacketImpairer, ShareOfDropsAndSwapsFollowsThePercentages) {
  struct Case {
    double loss, reorder;
    int minDropped, maxDropped, minSwapped, maxSwapped;
  } cases[] = {
      {5, 0, 300, 700, 0, 0},  // 5 % of 10000
      {0, 5, 0, 0, 300, 700},
      {100, 0, 10000, 10000, 0, 0},  // everything dropped
      {10, 10, 700, 1300, 600, 1200},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.loss) + "/" + std::to_string(c.reorder));
    PacketImpairer p(c.loss, c.reorder, 7);
    std::vector<int> sent;
    for (int i = 0; i < 10000; ++i) {
      // One byte cannot number 10000 packets, so the index goes low byte first: 9999 is sent as
      // 15, 39 and read back as 15 | 39 << 8.
      Packet in{static_cast<uint8_t>(i), static_cast<uint8_t>(i >> 8)};
      for (const Packet& out : p.process(in)) {
        sent.push_back(out[0] | out[1] << 8);
      }
    }
    for (const Packet& out : p.flush()) sent.push_back(out[0] | out[1] << 8);
    EXPECT_GE(static_cast<int>(p.dropped()), c.minDropped);
    EXPECT_LE(static_cast<int>(p.dropped()), c.maxDropped);
    EXPECT_GE(static_cast<int>(p.swapped()), c.minSwapped);
    EXPECT_LE(static_cast<int>(p.swapped()), c.maxSwapped);
    // Nothing duplicated, nothing lost but the drops, no packet moved by more
    // than one place.
    EXPECT_EQ(sent.size() + p.dropped(), 10000u);
    std::vector<bool> seen(10000);
    for (size_t i = 0; i < sent.size(); ++i) {
      EXPECT_FALSE(seen[sent[i]]);
      seen[sent[i]] = true;
      // Each drop moves the later packets to lower positions, so number and position can be
      // compared only without loss.
      if (c.loss == 0) {
        EXPECT_LE(std::abs(sent[i] - static_cast<int>(i)), 1);
      }
    }
  }
}

TEST(PacketImpairer, SameSeedSameSequence) {
  PacketImpairer a(20, 20, 99), b(20, 20, 99), c(20, 20, 100);
  std::vector<int> ra = run(&a, 500), rb = run(&b, 500), rc = run(&c, 500);
  EXPECT_EQ(ra, rb);
  EXPECT_NE(ra, rc);
}

TEST(PacketImpairer, HeldPacketFollowsTheNextOne) {
  PacketImpairer p(0, 100, 1);  // every packet that is not sent as a swap is held
  EXPECT_TRUE(p.process(Packet{1}).empty());
  std::vector<Packet> out = p.process(Packet{2});
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0], Packet{2});
  EXPECT_EQ(out[1], Packet{1});
  // Sending 2 and 1 emptied the holding place, so 3 is held in its turn and, with no successor,
  // leaves through flush().
  EXPECT_TRUE(p.process(Packet{3}).empty());
  out = p.flush();
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0], Packet{3});
  EXPECT_TRUE(p.flush().empty());
}

}  // namespace
}  // namespace sender
