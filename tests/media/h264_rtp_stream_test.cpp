#include "media/h264_rtp_stream.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "media_core_fakes.h"
#include "platform/tick_clock.h"
#include "support/trace_capture.h"

namespace {

using media_test::FakeOwner;
using media_test::RecordingSink;
using media_test::RtpOptions;
using media_test::rtpPacket;
using Bytes = std::vector<uint8_t>;

const Bytes kSpsPpsIdr = {0x78, 0x00, 0x02, 0x67, 0x42, 0x00, 0x02,
                          0x68, 0xCE, 0x00, 0x02, 0x65, 0x88};  // STAP-A: SPS, PPS, IDR
const Bytes kIdr = {0x65, 0x88, 0x84};
const Bytes kSlice = {0x41, 0x9A};
// STAP-A: access unit delimiter, SPS, PPS, IDR (as encoders with AUDs send)
const Bytes kAudSpsPpsIdr = {0x78, 0x00, 0x02, 0x09, 0x10, 0x00, 0x02, 0x67, 0x42,
                             0x00, 0x02, 0x68, 0xCE, 0x00, 0x02, 0x65, 0x88};
// STAP-A: SEI, IDR
const Bytes kSeiIdr = {0x78, 0x00, 0x03, 0x06, 0x05, 0x80, 0x00, 0x02, 0x65, 0x88};
// STAP-A: access unit delimiter, slice
const Bytes kAudSlice = {0x78, 0x00, 0x02, 0x09, 0x30, 0x00, 0x02, 0x41, 0x9A};

// Which access unit each step sends, and whether it is followed by a lost
// packet (the next sequence number is skipped).
enum Unit { kSpsLed, kIdrLed, kSliceLed, kAudSpsLed, kSeiIdrLed, kAudSliceLed };
struct Step {
  Unit unit;
  bool loseNext;
};
struct GateCase {
  const char* name;
  std::vector<Step> steps;
  std::vector<int> forwardedSteps;  // indices of the steps that reach the sink
  int keyFrameRequests;
};

class H264KeyFrameGateTest : public ::testing::TestWithParam<GateCase> {};

// Runs the steps of a case; `deliver` selects "video_after_loss" deliver.
void runGateCase(const GateCase& c, bool deliver) {
  FakeOwner owner;
  RecordingSink sink;
  cm::H264RtpStream stream(&owner, &sink);
  ASSERT_EQ(0, stream.setupDepacketizer());
  if (deliver) stream.setVideoAfterLoss(cm::VideoAfterLoss::kDeliver);
  // With "deliver", every unit from the first forwarded one on goes out.
  std::vector<int> forwarded = c.forwardedSteps;
  if (deliver && !forwarded.empty()) {
    forwarded.clear();
    for (int i = c.forwardedSteps.front(); i < static_cast<int>(c.steps.size()); ++i) {
      forwarded.push_back(i);
    }
  }
  uint16_t seq = 500;
  std::vector<int64_t> sentTs;
  for (size_t i = 0; i < c.steps.size(); ++i) {
    const Bytes* payloads[] = {&kSpsPpsIdr, &kIdr, &kSlice, &kAudSpsPpsIdr, &kSeiIdr, &kAudSlice};
    const Bytes& payload = *payloads[c.steps[i].unit];
    const uint32_t ts = 3000 * static_cast<uint32_t>(i + 1);
    RtpOptions o;
    o.marker = true;
    Bytes p = rtpPacket(seq++, ts, payload, o);
    ASSERT_EQ(0, stream.dispatchDecData(p.data(), static_cast<int>(p.size())));
    if (c.steps[i].loseNext) ++seq;
    sentTs.push_back(ts);
  }
  ASSERT_EQ(forwarded.size(), sink.units.size());
  for (size_t k = 0; k < sink.units.size(); ++k) {
    EXPECT_EQ(cm::kMediaVideo, sink.units[k].type);
    // The RTP timestamp of the unit, widened.
    EXPECT_EQ(sentTs[forwarded[k]], sink.units[k].timestamp);
  }
  // Both modes ask for a key frame as often (the listener limits the rate).
  EXPECT_EQ(c.keyFrameRequests, owner.recorder.keyFrameRequests);
  if (!deliver) {
    EXPECT_EQ(0u, owner.stats.videoUnitsDamaged.get());
  }
}

TEST_P(H264KeyFrameGateTest, ForwardsFromKeyFrames) { runGateCase(GetParam(), false); }

TEST_P(H264KeyFrameGateTest, DeliverModeForwardsEveryUnitAfterTheFirstKeyFrame) {
  runGateCase(GetParam(), true);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, H264KeyFrameGateTest,
    ::testing::Values(
        // Until the first SPS-led unit every unit is dropped and asks again.
        GateCase{"FirstUnitMustStartWithSps",
                 {{kIdrLed, false}, {kSliceLed, false}, {kSpsLed, false}, {kSliceLed, false}},
                 {2, 3},
                 2},
        // The unit completed after a gap still goes out, then the stream
        // asks and drops until an IDR.
        GateCase{"IdrAfterLossClearsTheNeed",
                 {{kSpsLed, false},
                  {kSliceLed, true},
                  {kSliceLed, false},
                  {kSliceLed, false},
                  {kIdrLed, false},
                  {kSliceLed, false}},
                 {0, 1, 2, 4, 5},
                 2},
        GateCase{"SpsAfterLossClearsTheNeedToo",
                 {{kSpsLed, true}, {kSliceLed, false}, {kSliceLed, false}, {kSpsLed, false}},
                 {0, 1, 3},
                 2},
        // A delimiter or SEI in front does not hide a key frame.
        GateCase{"DelimiterBeforeSpsStartsTheStream",
                 {{kAudSliceLed, false},
                  {kAudSpsLed, false},
                  {kAudSliceLed, true},
                  {kAudSliceLed, false},
                  {kAudSliceLed, false},
                  {kSeiIdrLed, false},
                  {kAudSliceLed, false}},
                 {1, 2, 3, 5, 6},
                 3},
        GateCase{"NoLossNoRequest",
                 {{kSpsLed, false}, {kSliceLed, false}, {kSliceLed, false}},
                 {0, 1, 2},
                 0}),
    [](const ::testing::TestParamInfo<GateCase>& i) { return std::string(i.param.name); });

// "deliver": a unit broken by loss goes out with its whole NAL units and is
// counted as damaged; the key-frame request is made as in the default mode.
TEST(H264RtpStream, DeliverModeHandsOutDamagedUnitsAndCountsThem) {
  for (bool deliver : {false, true}) {
    FakeOwner owner;
    RecordingSink sink;
    cm::H264RtpStream stream(&owner, &sink);
    ASSERT_EQ(0, stream.setupDepacketizer());
    if (deliver) stream.setVideoAfterLoss(cm::VideoAfterLoss::kDeliver);
    std::vector<Bytes> packets = {
        rtpPacket(10, 1000, kSpsPpsIdr, {true}),  // key frame
        rtpPacket(11, 4000, kSlice, {false}),     // unit 2, first slice
        // 12 (second slice of unit 2) is lost
        rtpPacket(13, 4000, {0x41, 0x9E}, {true}),  // unit 2, last slice
        rtpPacket(14, 7000, kSlice, {true}),        // unit 3, whole
    };
    for (Bytes& p : packets) stream.dispatchDecData(p.data(), static_cast<int>(p.size()));
    // At the gap and again for unit 3, which is no key frame (the fake
    // listener applies no rate limit).
    EXPECT_EQ(2, owner.recorder.keyFrameRequests) << deliver;
    EXPECT_TRUE(stream.needKeyFrame());
    if (!deliver) {
      ASSERT_EQ(1u, sink.units.size());
      EXPECT_EQ(0u, owner.stats.videoUnitsDamaged.get());
      continue;
    }
    ASSERT_EQ(3u, sink.units.size());
    EXPECT_EQ((Bytes{0, 0, 0, 1, 0x41, 0x9A, 0, 0, 0, 1, 0x41, 0x9E}), sink.units[1].bytes);
    EXPECT_EQ(4000, sink.units[1].timestamp);
    EXPECT_EQ(7000, sink.units[2].timestamp);
    EXPECT_EQ(1u, owner.stats.videoUnitsDamaged.get());
  }
}

TEST(H264RtpStream, GapWithoutFrameAsksForKeyFrame) {
  FakeOwner owner;
  RecordingSink sink;
  cm::H264RtpStream stream(&owner, &sink);
  ASSERT_EQ(0, stream.setupDepacketizer());
  Bytes a = rtpPacket(1, 10, kSpsPpsIdr, {true});
  Bytes b = rtpPacket(3, 20, {0x7C, 0x81, 0x9A}, {false});  // FU-A start, 2 lost
  stream.dispatchDecData(a.data(), static_cast<int>(a.size()));
  stream.dispatchDecData(b.data(), static_cast<int>(b.size()));
  EXPECT_EQ(1u, sink.units.size());
  EXPECT_EQ(1, owner.recorder.keyFrameRequests);
  EXPECT_TRUE(stream.needKeyFrame());
}

TEST(H264RtpStream, DepacketizerFailureAsksForKeyFrame) {
  FakeOwner owner(0x2a);
  RecordingSink sink;
  cm::H264RtpStream stream(&owner, &sink);
  ASSERT_EQ(0, stream.setupDepacketizer());
  Bytes a = rtpPacket(1, 10, kSpsPpsIdr, {true});
  stream.dispatchDecData(a.data(), static_cast<int>(a.size()));
  Bytes shortPacket = rtpPacket(2, 15, {}, {});  // header only: refused
  EXPECT_EQ(0, stream.dispatchDecData(shortPacket.data(), 12));
  EXPECT_EQ(1, owner.recorder.keyFrameRequests);
  EXPECT_TRUE(stream.needKeyFrame());
  // Its sequence number counted: the key frame that follows ends the wait and
  // the next picture is no loss.
  Bytes b = rtpPacket(3, 20, kSpsPpsIdr, {true});
  Bytes c = rtpPacket(4, 30, kSlice, {true});
  stream.dispatchDecData(b.data(), static_cast<int>(b.size()));
  stream.dispatchDecData(c.data(), static_cast<int>(c.size()));
  EXPECT_EQ(3u, sink.units.size());
  EXPECT_EQ(1, owner.recorder.keyFrameRequests);
  // A packet of no bytes is refused the same way.
  EXPECT_EQ(0, stream.dispatchDecData(c.data(), 0));
  EXPECT_EQ(2, owner.recorder.keyFrameRequests);
}

TEST(H264RtpStream, NullPacketAndMissingSetup) {
  FakeOwner owner(3, false);  // no listener attached
  RecordingSink sink;
  cm::H264RtpStream stream(&owner, &sink);
  EXPECT_EQ(1, stream.dispatchDecData(nullptr, 40));
  // Before setup (and after close) packets are ignored.
  Bytes a = rtpPacket(1, 10, kSpsPpsIdr, {true});
  EXPECT_EQ(0, stream.dispatchDecData(a.data(), static_cast<int>(a.size())));
  ASSERT_EQ(0, stream.setupDepacketizer());
  Bytes b = rtpPacket(2, 10, kIdr, {true});
  EXPECT_EQ(0, stream.dispatchDecData(b.data(), static_cast<int>(b.size())));  // asks; no listener
  EXPECT_EQ(0, stream.close());
  EXPECT_EQ(0, stream.dispatchDecData(a.data(), static_cast<int>(a.size())));
  EXPECT_TRUE(sink.units.empty());
}

// The stream waits for its first key frame; the first one ends the wait and
// is delivered.
TEST(H264RtpStream, FirstKeyFrameEndsTheWait) {
  FakeOwner owner(9);
  RecordingSink sink;
  cm::H264RtpStream stream(&owner, &sink);
  ASSERT_EQ(0, stream.setupDepacketizer());
  EXPECT_TRUE(stream.waitFirstKeyFrame());
  Bytes a = rtpPacket(1, 10, kSpsPpsIdr, {true});
  stream.dispatchDecData(a.data(), static_cast<int>(a.size()));
  EXPECT_FALSE(stream.waitFirstKeyFrame());
  EXPECT_EQ(1u, sink.units.size());
  EXPECT_EQ(0, owner.recorder.keyFrameRequests);
}

// What a lossy stream does to the trace: whatever the pattern, each kind of
// line comes at most once a second on the owner's clock, and the lines that
// pass account for every one held back.
struct LossPatternCase {
  const char* name;
  // One cycle of packets: 'u' a one-packet unit, 'l' a unit whose next packet
  // is lost, 'm' a packet the depacketiser refuses; repeated for 3 s.
  const char* cycle;
  int stepMs;
};

void PrintTo(const LossPatternCase& c, std::ostream* os) { *os << c.name; }

class H264LossTraceTest : public ::testing::TestWithParam<LossPatternCase> {};

// The lines containing `needle`, and the sum of what they say they held back.
std::pair<int, long> linesAndHeld(testing_support::TraceCapture& trace, const std::string& needle) {
  int lines = 0;
  long held = 0;
  for (const std::string& line : trace.lines()) {
    if (line.find(needle) == std::string::npos) continue;
    ++lines;
    const size_t open = line.rfind(" (");
    if (open != std::string::npos) held += std::strtol(line.c_str() + open + 2, nullptr, 10);
  }
  return {lines, held};
}

TEST_P(H264LossTraceTest, LinesStayAtOneASecond) {
  const LossPatternCase& c = GetParam();
  testing_support::TraceCapture trace;
  platform::ManualTickSource clock(70000);
  FakeOwner owner(4711);  // 0x1267: names this test's lines
  owner.clock = &clock;
  RecordingSink sink;
  cm::H264RtpStream stream(&owner, &sink);
  ASSERT_EQ(0, stream.setupDepacketizer());
  stream.setVideoAfterLoss(cm::VideoAfterLoss::kDeliver);
  uint16_t seq = 100;
  uint32_t ts = 0;
  Bytes first = rtpPacket(seq++, ts, kSpsPpsIdr, {true});
  stream.dispatchDecData(first.data(), static_cast<int>(first.size()));
  const std::string cycle = c.cycle;
  int losses = 0;
  int refusals = 0;
  const int steps = 3000 / c.stepMs;
  for (int i = 0; i < steps; ++i) {
    clock.advance(static_cast<uint32_t>(c.stepMs));
    const char kind = cycle[static_cast<size_t>(i) % cycle.size()];
    ts += 1500;
    if (kind == 'm') {
      Bytes p = rtpPacket(seq++, ts, {}, {});
      stream.dispatchDecData(p.data(), 12);  // header only: refused
      ++refusals;
      continue;
    }
    // A gap before this unit is a loss the stream notices with the unit.
    if (i > 0 && cycle[static_cast<size_t>(i - 1) % cycle.size()] == 'l') ++losses;
    Bytes p = rtpPacket(seq++, ts, kSlice, {true});
    stream.dispatchDecData(p.data(), static_cast<int>(p.size()));
    if (kind == 'l') ++seq;
  }
  ASSERT_TRUE(trace.drain());
  const auto lost = linesAndHeld(trace, "ok ,session:4711 ");
  const auto refused = linesAndHeld(trace, "need to reqeust IFrame 0x1267");
  // Three seconds: the first line, then at most one a second.
  EXPECT_LE(lost.first, 3);
  EXPECT_LE(refused.first, 3);
  EXPECT_EQ(losses > 0, lost.first > 0);
  EXPECT_EQ(refusals > 0, refused.first > 0);
  // Every occurrence is a line or counted in a later one, except those after
  // the last line that passed.
  EXPECT_LE(lost.first + lost.second, losses);
  EXPECT_GE(lost.first + lost.second, losses - 1000 / c.stepMs - 1);
  EXPECT_LE(refused.first + refused.second, refusals);
  EXPECT_GE(refused.first + refused.second, refusals - 1000 / c.stepMs - 1);
}

INSTANTIATE_TEST_SUITE_P(
    Patterns, H264LossTraceTest,
    ::testing::Values(LossPatternCase{"EveryUnitLosesThePacketAfterIt", "l", 2},
                      LossPatternCase{"EveryOtherPacketRefused", "um", 1},
                      LossPatternCase{"LossAndRefusalInTurn", "lum", 3},
                      LossPatternCase{"BurstsOfLossThenClean", "llllllllluuuuuuuuuuu", 5},
                      LossPatternCase{"RareLossSlowerThanTheWindow", "luuuuuuuuu", 150}),
    [](const ::testing::TestParamInfo<LossPatternCase>& i) { return std::string(i.param.name); });

TEST(H264RtpStream, CheckAliveCountsTicksWithoutData) {
  FakeOwner owner;
  cm::H264RtpStream stream(&owner, nullptr);
  ASSERT_EQ(0, stream.setupDepacketizer());
  EXPECT_TRUE(stream.checkAlive());
  EXPECT_TRUE(stream.checkAlive());
  EXPECT_FALSE(stream.checkAlive());
  Bytes a = rtpPacket(1, 10, kSlice, {false});
  stream.dispatchDecData(a.data(), static_cast<int>(a.size()));
  EXPECT_TRUE(stream.checkAlive());
}

}  // namespace
