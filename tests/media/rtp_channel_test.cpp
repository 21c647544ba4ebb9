/*
 * Feeds hand-built RTP packets to an RtpChannel and checks what reaches a RecordingStream: the
 * order after swaps, losses, duplicates and a sender's restart, header fields in host order, and
 * the refusal of packets without payload. The ordering tests go through receive(), which queues a
 * packet and hands on whatever has become deliverable; the validation cases use insertPacket(),
 * which leaves an accepted packet queued where it can be counted. Each run gets a new stream and
 * channel, because the sequence number expected next is state left by earlier packets.
 */
#include "media/rtp_channel.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "media/channel_stats.h"
#include "media/recording_stream.h"

namespace {

using cm::RtpChannel;
using cm::RtpPacket;
using media_test::RecordingStream;
using media_test::rtpPacket;

std::unique_ptr<RtpPacket> packetOf(const std::vector<uint8_t>& bytes) {
  return RtpPacket::copyOf(bytes.data(), bytes.size());
}

// deliveredPerArrival needs one entry per arrival, and its sum is the size of delivered. A 0 means
// that the packet waits behind a gap or was dropped as late or duplicate.
struct ReorderCase {
  const char* name;
  int depth;
  std::vector<uint16_t> arrivals;
  std::vector<uint16_t> delivered;
  // Packets delivered right after each arrival.
  std::vector<int> deliveredPerArrival;
};

// The cast lets a run wrap: range(65534, 3) gives 65534, 65535, 0.
std::vector<uint16_t> range(uint16_t first, int count) {
  std::vector<uint16_t> v;
  for (int i = 0; i < count; ++i) v.push_back(static_cast<uint16_t>(first + i));
  return v;
}

std::vector<uint16_t> concat(std::vector<uint16_t> a, const std::vector<uint16_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// In SwappedPair 1 goes out at once, 3 waits for 2, and 2 releases both, hence {1, 0, 2}. In
// LateAfterGiveUp 3 waits and 4 brings the queue to its depth of two, so both go out and 5 is
// expected next; 2 is then behind and is dropped.
const ReorderCase kReorderCases[] = {
    {"InOrder", 10, {1, 2, 3, 4, 5}, {1, 2, 3, 4, 5}, {1, 1, 1, 1, 1}},
    // 3 is lost: 4..13 wait until ten are queued, then delivery resumes at 4.
    {"LossGivesUpAtDepth",
     10,
     concat({1, 2}, range(4, 10)),
     concat({1, 2}, range(4, 10)),
     {1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 10}},
    {"SwappedPair", 10, {1, 3, 2}, {1, 2, 3}, {1, 0, 2}},
    {"ThreeReversed", 10, {1, 4, 3, 2}, {1, 2, 3, 4}, {1, 0, 0, 3}},
    {"Wraparound", 10, {65534, 65535, 0, 1}, {65534, 65535, 0, 1}, {1, 1, 1, 1}},
    {"SwapAcrossWrap", 10, {65534, 0, 65535}, {65534, 65535, 0}, {1, 0, 2}},
    {"DuplicateOfQueued", 10, {1, 3, 3, 2}, {1, 2, 3}, {1, 0, 0, 2}},
    {"DuplicateOfDelivered", 10, {1, 2, 2, 3}, {1, 2, 3}, {1, 1, 0, 1}},
    // 2 arrives after the channel gave up on it.
    {"LateAfterGiveUp", 2, {1, 3, 4, 2, 5}, {1, 3, 4, 5}, {1, 0, 2, 0, 1}},
    {"FirstPacketAnySequence", 10, {40000, 40001}, {40000, 40001}, {1, 1}},
    // Depth 1 (the cursor channel): a gap never waits.
    {"DepthOneNeverWaits", 1, {1, 5, 3, 6}, {1, 5, 6}, {1, 1, 0, 1}},
    // A packet exactly half the sequence space ahead is a gap like any other
    // and must not block the list.
    {"HalfSpaceAheadDoesNotStall",
     3,
     {0, 32768, 32769, 32770, 32771},
     {0, 32768, 32769, 32770, 32771},
     {1, 0, 0, 3, 1}},
};

class ReorderTest : public ::testing::TestWithParam<ReorderCase> {};

TEST_P(ReorderTest, DeliversInExpectedOrder) {
  const ReorderCase& c = GetParam();
  RecordingStream stream;
  RtpChannel channel(&stream, c.depth);
  ASSERT_EQ(c.arrivals.size(), c.deliveredPerArrival.size());
  for (size_t i = 0; i < c.arrivals.size(); ++i) {
    // Counting the growth per arrival catches a packet delivered in the right order but too early
    // or too late, which the final comparison cannot see.
    size_t before = stream.sequences.size();
    channel.receive(packetOf(rtpPacket(c.arrivals[i])));
    EXPECT_EQ(static_cast<int>(stream.sequences.size() - before), c.deliveredPerArrival[i])
        << "after arrival #" << i << " (seq " << c.arrivals[i] << ")";
    // The packet that fills the queue also empties it within the same receive(): in
    // LossGivesUpAtDepth nine packets wait after 12 has arrived, and none after 13.
    EXPECT_LE(channel.queued(), static_cast<size_t>(c.depth));
  }
  EXPECT_EQ(stream.sequences, c.delivered);
}

INSTANTIATE_TEST_SUITE_P(Arrivals, ReorderTest, ::testing::ValuesIn(kReorderCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Delivery must not depend on which pair of a window was swapped.
TEST(ReorderTest, AnyAdjacentSwapGivesTheInOrderOutput) {
  const std::vector<uint16_t> inOrder = range(100, 12);
  // Starts at 1 because the first packet sets the starting sequence: with 101 ahead of 100, the
  // 100 would count as late and be lost. The last pair swapped is 110 and 111.
  for (size_t i = 1; i + 1 < inOrder.size(); ++i) {
    std::vector<uint16_t> perturbed = inOrder;
    std::swap(perturbed[i], perturbed[i + 1]);
    RecordingStream stream;
    RtpChannel channel(&stream, 10);
    for (uint16_t s : perturbed) channel.receive(packetOf(rtpPacket(s)));
    EXPECT_EQ(stream.sequences, inOrder) << "swap at " << i;
    EXPECT_EQ(channel.queued(), 0u);
  }
}

TEST(ReorderTest, SenderRestartingItsSequenceIsFollowedAfterALateRun) {
  RecordingStream stream;
  RtpChannel channel(&stream, 10);
  // 100 lies 29900 behind 30000, less than half the sequence space, so the restarted packets count
  // as late and not as a jump ahead.
  channel.receive(packetOf(rtpPacket(30000)));
  // The sender restarts far behind: every packet looks late at first.
  for (int i = 0; i < RtpChannel::kLateRunResync; ++i)
    channel.receive(packetOf(rtpPacket(static_cast<uint16_t>(100 + i))));
  // The packet that completes the late run is still dropped itself; the one after it is the first
  // to go out again.
  EXPECT_EQ(stream.sequences, std::vector<uint16_t>{30000});
  const uint16_t next = static_cast<uint16_t>(100 + RtpChannel::kLateRunResync);
  channel.receive(packetOf(rtpPacket(next)));
  channel.receive(packetOf(rtpPacket(static_cast<uint16_t>(next + 1))));
  EXPECT_EQ(stream.sequences, (std::vector<uint16_t>{30000, next, uint16_t(next + 1)}));
}

TEST(ReorderTest, OccasionalDuplicatesDoNotResync) {
  RecordingStream stream;
  RtpChannel channel(&stream, 10);
  std::vector<uint16_t> expected;
  // The duplicates add up to three times the resync limit, but a new packet sits between any two
  // of them. The late count therefore has to start afresh with each packet in order; a running
  // total would resync here.
  for (int i = 0; i < 3 * RtpChannel::kLateRunResync; ++i) {
    channel.receive(packetOf(rtpPacket(static_cast<uint16_t>(i))));
    channel.receive(packetOf(rtpPacket(static_cast<uint16_t>(i))));  // network duplicate
    expected.push_back(static_cast<uint16_t>(i));
  }
  EXPECT_EQ(stream.sequences, expected);
}

TEST(RtpChannelTest, ConvertsHeaderFieldsToHostOrderAndKeepsTheRest) {
  const std::vector<uint8_t> wire = {
      0x90,                    // V=2, X=1, CC=0
      0xE0,                    // M=1, PT=96
      0x12, 0x34,              // sequence number 0x1234
      0x01, 0x02, 0x03, 0x04,  // timestamp 0x01020304
      0xA1, 0xB2, 0xC3, 0xD4,  // SSRC 0xA1B2C3D4
      0xBE, 0xDE,              // extension profile
      0x00, 0x01,              // extension length: one 32-bit word
      0x10, 0x20, 0x30, 0x40,  // extension data
      0x65, 0x88,              // payload
  };
  RecordingStream stream;
  RtpChannel channel(&stream, 10);
  ASSERT_EQ(channel.receive(packetOf(wire)), 1);
  const std::vector<uint8_t>& got = stream.packets.at(0);
  ASSERT_EQ(got.size(), wire.size());
  EXPECT_EQ(cm::rtpHostSequence(got.data()), 0x1234);
  EXPECT_EQ(cm::rtpHostTimestamp(got.data()), 0x01020304u);
  EXPECT_EQ(cm::rtpHostSsrc(got.data()), 0xA1B2C3D4u);
  EXPECT_EQ(got[0], wire[0]);
  EXPECT_EQ(got[1], wire[1]);
  // Only the sequence number, timestamp and SSRC change byte order. From byte 12 on, the
  // extension's profile and length words included, the packet stays as it was on the wire.
  EXPECT_TRUE(std::equal(got.begin() + 12, got.end(), wire.begin() + 12));
}

struct ValidationCase {
  const char* name;
  std::vector<uint8_t> bytes;
  bool accepted;
};

// words is the length the extension claims and total the real packet size, set apart from each
// other so that a packet can claim more than it holds. The header takes 16 + 4 * words bytes:
// withExtension(1, 21) has 20 of them and one byte of payload, while 0xFFFF words claim 262156
// bytes in a packet of 1500.
std::vector<uint8_t> withExtension(uint16_t words, size_t total) {
  std::vector<uint8_t> p = rtpPacket(7, 96, 0);
  p[0] |= 0x10;                                                          // X=1
  p.insert(p.end(), {0xBE, 0xDE, uint8_t(words >> 8), uint8_t(words)});  // extension header
  p.resize(total, 0x55);
  return p;
}

const ValidationCase kValidationCases[] = {
    {"HeaderOnly12", rtpPacket(7, 96, 0), false},
    {"OnePayloadByte13", rtpPacket(7, 96, 1), true},
    {"ExtensionHeaderOnly16", withExtension(0, 16), false},
    {"EmptyExtensionPlusPayload17", withExtension(0, 17), true},
    {"ExtensionWordWithoutPayload20", withExtension(1, 20), false},
    {"ExtensionWordPlusPayload21", withExtension(1, 21), true},
    {"ExtensionLongerThanPacket", withExtension(0xFFFF, 1500), false},
};

class ValidationTest : public ::testing::TestWithParam<ValidationCase> {};

TEST_P(ValidationTest, AcceptsOnlyPacketsLongerThanTheirHeader) {
  const ValidationCase& c = GetParam();
  cm::RtpReceiveStats stats(90000);
  RecordingStream stream;
  RtpChannel channel(&stream, 10);
  channel.setStats(&stats);
  EXPECT_EQ(channel.insertPacket(packetOf(c.bytes)), c.accepted);
  // insertPacket() does not deliver, so an accepted packet is still queued here, although it is
  // the first one and nothing is missing before it.
  EXPECT_EQ(channel.queued(), c.accepted ? 1u : 0u);
  EXPECT_EQ(stats.malformed(), c.accepted ? 0u : 1u);
}

INSTANTIATE_TEST_SUITE_P(Packets, ValidationTest, ::testing::ValuesIn(kValidationCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(RtpChannelTest, EveryTruncatedPrefixIsRejectedOrDeliveredWhole) {
  const std::vector<uint8_t> full = withExtension(2, 30);  // header 24 bytes
  // Prefixes of 12 to 15 bytes have the X bit set but lack a complete extension header, so the
  // length must be checked before that header is read. From 16 to 24 bytes the two claimed words
  // leave no payload; 25 is the first length delivered.
  for (size_t len = 0; len <= full.size(); ++len) {
    RecordingStream stream;
    RtpChannel channel(&stream, 10);
    std::vector<uint8_t> prefix(full.begin(), full.begin() + len);
    channel.receive(packetOf(prefix));
    ASSERT_EQ(stream.packets.size(), len > 24 ? 1u : 0u) << "length " << len;
    if (len > 24) {
      EXPECT_EQ(stream.packets[0].size(), len);
    }
  }
}

// A channel without a stream takes the packet and hands it to no one.
TEST(RtpChannelTest, NullStreamIsNotCalled) {
  RtpChannel channel(nullptr, 10);
  // The result counts packets that left the queue, not calls to a stream, so it is 1 here too and
  // nothing piles up.
  EXPECT_EQ(channel.receive(packetOf(rtpPacket(1))), 1);
  EXPECT_EQ(channel.receive(packetOf(rtpPacket(2))), 1);
  EXPECT_EQ(channel.queued(), 0u);
}

}  // namespace
