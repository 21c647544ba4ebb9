// The channel figures: sequence bookkeeping of RtpReceiveStats on its own and
// behind a reorder list, interarrival jitter, and one reading of a channel.
#include "media/channel_stats.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "media/recording_stream.h"
#include "media/rtp_channel.h"

namespace {

using cm::RtpReceiveStats;

struct Counts {
  uint64_t received;
  uint64_t lost;
  uint64_t reordered;
  uint64_t duplicated;
};

struct SequenceCase {
  const char* name;
  int depth;  // of the reorder list in front (the tracker alone sees every arrival)
  std::vector<uint16_t> arrivals;
  Counts alone;       // RtpReceiveStats fed directly
  Counts behindList;  // fed by an RtpChannel, which also reports late discards
};

const SequenceCase kCases[] = {
    {"InOrder", 10, {1, 2, 3, 4, 5}, {5, 0, 0, 0}, {5, 0, 0, 0}},
    {"OneLost", 10, {1, 2, 4, 5, 6}, {5, 1, 0, 0}, {5, 1, 0, 0}},
    {"SwappedPair", 10, {1, 3, 2, 4}, {4, 0, 1, 0}, {4, 0, 1, 0}},
    {"ThreeReversed", 10, {1, 4, 3, 2}, {4, 0, 2, 0}, {4, 0, 2, 0}},
    {"DuplicateOfQueued", 10, {1, 3, 3, 2}, {4, 0, 1, 1}, {4, 0, 1, 1}},
    {"DuplicateOfDelivered", 10, {1, 2, 2, 3}, {4, 0, 0, 1}, {4, 0, 0, 1}},
    {"Wraparound", 10, {65534, 65535, 0, 1}, {4, 0, 0, 0}, {4, 0, 0, 0}},
    {"SwapAcrossWrap", 10, {65534, 0, 65535}, {3, 0, 1, 0}, {3, 0, 1, 0}},
    {"GapAcrossWrap", 10, {65534, 1, 2}, {3, 2, 0, 0}, {3, 2, 0, 0}},
    // 2 fills its gap, but only after the list gave up on it: the stream
    // never got it, so behind the list it stays lost.
    {"LateAfterGiveUp", 2, {1, 3, 4, 2, 5}, {5, 0, 1, 0}, {5, 1, 1, 0}},
    // Older than the first packet: the expected range grows backwards.
    {"OlderThanTheFirst", 10, {5, 4, 6}, {3, 0, 1, 0}, {3, 1, 1, 0}},
    // A duplicate of a late packet is still a duplicate.
    {"DuplicateOfLate", 2, {1, 3, 4, 2, 2}, {5, 0, 1, 1}, {5, 1, 1, 1}},
};

void expectCounts(const Counts& want, const RtpReceiveStats& s, const std::string& where) {
  EXPECT_EQ(want.received, s.received()) << where;
  EXPECT_EQ(want.lost, s.lost()) << where;
  EXPECT_EQ(want.reordered, s.reordered()) << where;
  EXPECT_EQ(want.duplicated, s.duplicated()) << where;
}

class SequenceStatsTest : public ::testing::TestWithParam<SequenceCase> {};

TEST_P(SequenceStatsTest, CountsAloneAndBehindTheReorderList) {
  const SequenceCase& c = GetParam();
  RtpReceiveStats alone(90000);
  int64_t t = 0;
  for (uint16_t seq : c.arrivals) alone.onPacket(seq, 0, 100, t += 1000);
  expectCounts(c.alone, alone, "alone");
  EXPECT_EQ(100u * c.arrivals.size(), alone.bytes());

  RtpReceiveStats behind(90000);
  media_test::RecordingStream stream;
  cm::RtpChannel channel(&stream, c.depth);
  channel.setStats(&behind);
  for (uint16_t seq : c.arrivals) {
    std::vector<uint8_t> p = media_test::rtpPacket(seq);
    channel.receive(cm::RtpPacket::copyOf(p.data(), p.size()));
  }
  expectCounts(c.behindList, behind, "behind the list");
  // Beyond the gaps never filled, lost behind the list is what the list
  // discarded: neither delivered nor still queued.
  const uint64_t distinctArrivals = c.behindList.received - c.behindList.duplicated;
  EXPECT_EQ(distinctArrivals - stream.sequences.size() - channel.queued(),
            c.behindList.lost - c.alone.lost)
      << "late discards";
}

INSTANTIATE_TEST_SUITE_P(Arrivals, SequenceStatsTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SequenceStats, SenderRestartKeepsTheEarlierFigures) {
  RtpReceiveStats s(48000);
  // 100..104 with 102 lost, then the sender restarts at 40000.
  for (uint16_t seq : {100, 101, 103, 104}) s.onPacket(seq, 0, 10, 0);
  EXPECT_EQ(RtpReceiveStats::Arrival::kUnclassified, s.onPacket(40000, 0, 10, 0));
  EXPECT_EQ(RtpReceiveStats::Arrival::kInOrder, s.onPacket(40001, 0, 10, 0));
  for (uint16_t seq : {40002, 40004}) s.onPacket(seq, 0, 10, 0);
  EXPECT_EQ(8u, s.received());
  EXPECT_EQ(2u, s.lost());  // 102 before the restart, 40003 after it
  EXPECT_EQ(0u, s.reordered());
}

TEST(SequenceStats, AStrayPacketFarAwayChangesNothing) {
  RtpReceiveStats s(90000);
  for (uint16_t seq : {10, 11, 12}) s.onPacket(seq, 0, 10, 0);
  EXPECT_EQ(RtpReceiveStats::Arrival::kUnclassified, s.onPacket(50000, 0, 10, 0));
  for (uint16_t seq : {13, 14}) s.onPacket(seq, 0, 10, 0);
  EXPECT_EQ(6u, s.received());
  EXPECT_EQ(0u, s.lost());
}

TEST(SequenceStats, LongLossIsCountedAndTheWindowMovesOn) {
  RtpReceiveStats s(90000);
  uint16_t seq = 65000;
  for (int i = 0; i < 5000; ++i) {
    if (i % 50 != 25) s.onPacket(seq, 0, 10, 0);  // one in 50 lost
    ++seq;
  }
  EXPECT_EQ(100u, s.lost());
  EXPECT_EQ(0u, s.duplicated());
  EXPECT_EQ(0u, s.reordered());
}

TEST(SequenceStats, MalformedPacketsAreCountedApart) {
  RtpReceiveStats s(90000);
  media_test::RecordingStream stream;
  cm::RtpChannel channel(&stream, 10);
  channel.setStats(&s);
  const uint8_t shortPacket[5] = {0x80, 0x60, 0, 1, 0};
  channel.receive(cm::RtpPacket::copyOf(shortPacket, sizeof(shortPacket)));
  EXPECT_EQ(1u, s.malformed());
  EXPECT_EQ(0u, s.received());
}

// RFC 3550, A.8: constant transit gives no jitter; transit that alternates
// by D converges to D.
TEST(Jitter, ConstantTransitIsZeroAndAlternatingTransitConvergesToItsStep) {
  RtpReceiveStats s(48000);
  const uint32_t step = 960;  // 20 ms at 48 kHz
  for (int i = 0; i < 50; ++i) {
    s.onPacket(static_cast<uint16_t>(i), 5000 + step * i, 100, 1000000 + 20000LL * i);
  }
  EXPECT_EQ(0u, s.jitterUs());
  for (int i = 50; i < 400; ++i) {
    const int64_t late = (i % 2) ? 10000 : 0;  // every other packet 10 ms late
    s.onPacket(static_cast<uint16_t>(i), 5000 + step * i, 100, 1000000 + 20000LL * i + late);
  }
  EXPECT_NEAR(10000.0, s.jitterUs(), 300.0);
}

TEST(Jitter, DuplicatesDoNotCount) {
  RtpReceiveStats s(90000);
  s.onPacket(1, 0, 10, 0);
  s.onPacket(2, 3000, 10, 33334);
  s.onPacket(2, 3000, 10, 500000);  // a copy, half a second late
  EXPECT_EQ(0u, s.jitterUs());
}

TEST(ChannelSnapshot, SumsBothMediaAndPrefersTheMediaSource) {
  cm::ChannelStats stats;
  stats.video.onPacket(1, 0, 1000, 0);
  stats.video.onPacket(3, 0, 1000, 0);
  stats.audio.onPacket(7, 0, 200, 0);
  stats.audio.onMalformed();
  stats.videoUnitsDelivered.add(4);
  stats.videoUnitsDamaged.add();
  stats.audioBlocksDelivered.add(9);
  stats.keyFrameRequests.add(2);
  stats.setTransports(cm::MediaTransport::kTcp, cm::MediaTransport::kUdp);

  cm::ChannelStatsSnapshot s = stats.snapshot();
  EXPECT_EQ(3u, s.rtpPacketsReceived);
  EXPECT_EQ(1u, s.rtpPacketsLost);
  EXPECT_EQ(1u, s.rtpPacketsMalformed);
  EXPECT_EQ(2200u, s.bytesReceived);
  EXPECT_EQ(4u, s.videoUnitsDelivered);
  EXPECT_EQ(1u, s.videoUnitsDamaged);
  EXPECT_EQ(9u, s.audioBlocksDelivered);
  EXPECT_EQ(2u, s.keyFrameRequests);
  EXPECT_EQ(cm::MediaTransport::kTcp, s.videoTransport);
  EXPECT_EQ(cm::MediaTransport::kUdp, s.audioTransport);
  EXPECT_EQ("", s.senderAddress);

  stats.setControlAddress("not an address");
  EXPECT_EQ("", stats.snapshot().senderAddress);
  stats.setControlAddress("192.168.1.20");
  EXPECT_EQ("192.168.1.20", stats.snapshot().senderAddress);
  stats.noteMediaSource(0x0A000005);  // 10.0.0.5
  EXPECT_EQ("10.0.0.5", stats.snapshot().senderAddress);
}

}  // namespace
