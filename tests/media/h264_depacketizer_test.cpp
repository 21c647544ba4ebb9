#include "media/h264_depacketizer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "media_core_fakes.h"

namespace {

using cm::H264AccessUnit;
using media_test::RtpOptions;
using media_test::rtpPacket;
using Bytes = std::vector<uint8_t>;

using Handle = std::unique_ptr<cm::H264Depacketizer>;

Handle makeHandle(size_t initial = cm::kFrameBufferInitialSize,
                  size_t max = cm::kFrameBufferMaxSize) {
  return std::make_unique<cm::H264Depacketizer>(initial, max);
}

Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

const Bytes kSc = {0x00, 0x00, 0x00, 0x01};
const Bytes kSps = {0x67, 0x42, 0xC0, 0x1F, 0xDA};  // NAL header 0x67: type 7
const Bytes kPps = {0x68, 0xCE, 0x3C, 0x80};        // type 8
const Bytes kIdr = {0x65, 0x88, 0x84, 0x21, 0xA0};  // type 5
const Bytes kSlice = {0x41, 0x9A, 0x02, 0x04};      // type 1

struct Feeder {
  Handle h = makeHandle();
  uint16_t seq = 100;
  int last = -1;
  H264AccessUnit out;

  int feed(const Bytes& payload, bool marker, uint32_t ts = 9000) {
    RtpOptions o;
    o.marker = marker;
    Bytes p = rtpPacket(seq++, ts, payload, o);
    last = h->addPacket(p.data(), p.size(), &out);
    return last;
  }
  Bytes frame() const { return Bytes(out.data, out.data + out.length); }
};

TEST(H264Depacketizer, StapAWithSpsPpsIdrGivesOneAccessUnit) {
  const Bytes packet = {
      0x80,                          // V=2, no padding, no extension, CC=0
      0xE0,                          // marker, payload type 96
      0x34, 0x12,                    // sequence number (host order)
      0x78, 0x56, 0x34, 0x12,        // timestamp 0x12345678 (host order)
      0x01, 0x00, 0x00, 0x00,        // SSRC
      0x78,                          // STAP-A NAL header: F=0, NRI=3, type 24
      0x00, 0x05,                    // unit 1 size 5
      0x67, 0x42, 0xC0, 0x1F, 0xDA,  // SPS
      0x00, 0x04,                    // unit 2 size 4
      0x68, 0xCE, 0x3C, 0x80,        // PPS
      0x00, 0x05,                    // unit 3 size 5
      0x65, 0x88, 0x84, 0x21, 0xA0,  // IDR slice
  };
  Handle h = makeHandle();
  H264AccessUnit out;
  ASSERT_EQ(cm::kFrameComplete, h->addPacket(packet.data(), packet.size(), &out));
  EXPECT_EQ(cat({kSc, kSps, kSc, kPps, kSc, kIdr}), Bytes(out.data, out.data + out.length));
  EXPECT_EQ(0x12345678u, out.timestamp);
}

TEST(H264Depacketizer, ParameterSetsWithOwnMarkerWaitForThePicture) {
  Feeder f;
  // SPS and PPS in a STAP-A of their own, marker set: held back.
  EXPECT_EQ(cm::kFrameIncomplete,
            f.feed(cat({{0x78, 0x00, 0x05}, kSps, {0x00, 0x04}, kPps}), true));
  // The IDR slice in three FU-A fragments: indicator NRI=3 type 28, FU header
  // start/middle/end with type 5.
  EXPECT_EQ(cm::kFrameIncomplete, f.feed({0x7C, 0x85, 0x88, 0x84}, false));
  EXPECT_EQ(cm::kFrameIncomplete, f.feed({0x7C, 0x05, 0x21}, false));
  ASSERT_EQ(cm::kFrameComplete, f.feed({0x7C, 0x45, 0xA0}, true));
  // The rebuilt NAL header of the fragmented unit is 0x65 (NRI 3, type 5).
  EXPECT_EQ(cat({kSc, kSps, kSc, kPps, kSc, kIdr}), f.frame());
}

TEST(H264Depacketizer, ConsecutiveAccessUnitsStartCleanly) {
  Feeder f;
  ASSERT_EQ(cm::kFrameComplete,
            f.feed(cat({{0x78, 0x00, 0x05}, kSps, {0x00, 0x04}, kPps, {0x00, 0x05}, kIdr}), true));
  // The second unit must not see any start code or byte of the first one.
  ASSERT_EQ(cm::kFrameComplete, f.feed(kSlice, true));
  EXPECT_EQ(cat({kSc, kSlice}), f.frame());
  EXPECT_EQ(cm::kFrameIncomplete, f.feed(kIdr, false));
  ASSERT_EQ(cm::kFrameComplete, f.feed(kSlice, true));
  EXPECT_EQ(cat({kSc, kIdr, kSc, kSlice}), f.frame());
}

// Packet sequences that must yield nothing (or only what precedes a fault).
struct SequenceCase {
  const char* name;
  std::vector<std::pair<Bytes, bool>> packets;  // payload, marker
  std::vector<int> skipSeq;                     // indices after which one number is skipped
  int lastResult;
  Bytes lastFrame;                        // checked when lastResult is kFrameComplete
  std::vector<uint32_t> timestamps = {};  // per packet; 9000 for all when empty
};

class H264SequenceTest : public ::testing::TestWithParam<SequenceCase> {};

TEST_P(H264SequenceTest, Result) {
  const SequenceCase& c = GetParam();
  Feeder f;
  for (size_t i = 0; i < c.packets.size(); ++i) {
    f.feed(c.packets[i].first, c.packets[i].second, c.timestamps.empty() ? 9000 : c.timestamps[i]);
    for (int s : c.skipSeq)
      if (static_cast<size_t>(s) == i) ++f.seq;
  }
  EXPECT_EQ(c.lastResult, f.last);
  if (c.lastResult == cm::kFrameComplete) {
    EXPECT_EQ(c.lastFrame, f.frame());
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, H264SequenceTest,
    ::testing::Values(
        SequenceCase{"MiddleFragmentFirstIsDropped",
                     {{{0x7C, 0x05, 0x21}, false}, {{0x7C, 0x45, 0xA0}, true}},
                     {},
                     cm::kFrameIncomplete,
                     {}},
        SequenceCase{"LostFragmentRestartsTheFrame",
                     {{{0x7C, 0x85, 0x88}, false}, {{0x7C, 0x45, 0xA0}, true}},
                     {0},
                     cm::kFrameIncomplete,
                     {}},
        SequenceCase{"FrameAfterLostFragmentIsClean",
                     {{{0x7C, 0x85, 0x88}, false}, {{0x7C, 0x45, 0xA0}, true}, {kSlice, true}},
                     {0},
                     cm::kFrameComplete,
                     cat({kSc, kSlice})},
        // A gap inside an access unit: what follows with its timestamp is
        // the rest of the broken unit and must not come out on its own.
        SequenceCase{"RestOfBrokenUnitIsSkippedToItsMarker",
                     {{cat({{0x78, 0x00, 0x05}, kSps, {0x00, 0x04}, kPps}), false},
                      {{0x7C, 0x85, 0x88}, false},
                      {{0x7C, 0x45, 0xA0}, true}},
                     {0},
                     cm::kFrameIncomplete,
                     {},
                     {1000, 1000, 1000}},
        SequenceCase{"SlicesAfterGapInUnitAreSkipped",
                     {{kIdr, false}, {kIdr, false}, {kIdr, true}},
                     {0},
                     cm::kFrameIncomplete,
                     {},
                     {1000, 1000, 1000}},
        SequenceCase{"NewTimestampAfterGapStartsAFreshUnit",
                     {{kSlice, false}, {kIdr, true}},
                     {0},
                     cm::kFrameComplete,
                     cat({kSc, kIdr}),
                     {1000, 4000}},
        SequenceCase{"GapAfterACompleteUnitKeepsTheNext",
                     {{kSlice, true}, {kIdr, false}, {kSlice, true}},
                     {0},
                     cm::kFrameComplete,
                     cat({kSc, kIdr, kSc, kSlice}),
                     {1000, 4000, 4000}},
        SequenceCase{"StapBAddsNothingButItsMarkerCompletes",
                     {{kIdr, false}, {{0x19, 0x12, 0x34, 0x00, 0x02, 0x41, 0x00}, true}},
                     {},
                     cm::kFrameComplete,
                     cat({kSc, kIdr})},
        SequenceCase{"IgnoredTypesAddNothing",
                     {{{0x1A, 0x01, 0x02}, false},  // MTAP16
                      {{0x1B, 0x01, 0x02}, false},  // MTAP24
                      {{0x1D, 0x85, 0x02}, false},  // FU-B
                      {kSlice, true}},
                     {},
                     cm::kFrameComplete,
                     cat({kSc, kSlice})},
        SequenceCase{"StapAUnitPastThePayloadKeepsTheUnitsBefore",
                     {{cat({{0x78, 0x00, 0x05}, kIdr, {0x00, 0x40}, kSlice}), true}},
                     {},
                     cm::kFrameComplete,
                     cat({kSc, kIdr})},
        SequenceCase{"StapASizeFieldCutInHalf",
                     {{cat({{0x78, 0x00, 0x04}, kSlice, {0x00}}), true}},
                     {},
                     cm::kFrameComplete,
                     cat({kSc, kSlice})},
        SequenceCase{"EmptyStapAUnitsAreSkipped",
                     {{cat({{0x78, 0x00, 0x00, 0x00, 0x00, 0x00, 0x04}, kSlice}), true}},
                     {},
                     cm::kFrameComplete,
                     cat({kSc, kSlice})},
        SequenceCase{"FragmentOpenAtTheMarkerIsLeftOut",
                     {{kIdr, false}, {{0x7C, 0x81, 0x9A}, true}},
                     {},
                     cm::kFrameComplete,
                     cat({kSc, kIdr})},
        SequenceCase{"NewStartDiscardsAnUnfinishedFragment",
                     {{{0x7C, 0x85, 0x88, 0x84}, false},
                      {{0x7C, 0x81, 0x9A}, false},
                      {{0x7C, 0x41, 0x02}, true}},
                     {},
                     cm::kFrameComplete,
                     cat({kSc, {0x61, 0x9A, 0x02}})},
        SequenceCase{"FuAWithStartAndEndBitIsAWholeUnit",
                     {{kSlice, false}, {{0x7C, 0xC5, 0x88, 0x84}, true}},
                     {},
                     cm::kFrameComplete,
                     cat({kSc, kSlice, kSc, {0x65, 0x88, 0x84}})},
        SequenceCase{"FuAWithOnlyItsHeaders",
                     {{{0x7C, 0x85}, false}, {{0x7C, 0x45}, true}},
                     {},
                     cm::kFrameComplete,
                     cat({kSc, {0x65}})},
        SequenceCase{"FuAIndicatorAloneIsNothing", {{{0x7C}, true}}, {}, cm::kFrameIncomplete, {}}),
    [](const ::testing::TestParamInfo<SequenceCase>& i) { return std::string(i.param.name); });

// The same packets with an access unit broken by loss, in both modes of
// H264LossPolicy: what comes out, in order.
struct OutUnit {
  Bytes bytes;
  uint32_t ts;
  bool damaged;
};
struct LossPacket {
  Bytes payload;
  bool marker;
  uint32_t ts;
  bool lost;  // never reaches the depacketiser
};
struct LossCase {
  const char* name;
  std::vector<LossPacket> packets;
  std::vector<OutUnit> waiting;     // deliverDamaged false
  std::vector<OutUnit> delivering;  // deliverDamaged true
};

std::vector<OutUnit> runLossCase(const LossCase& c, bool deliver) {
  Handle h = makeHandle();
  h->setLossPolicy(deliver ? cm::H264LossPolicy::kDeliverDamaged
                           : cm::H264LossPolicy::kDropBrokenUnit);
  std::vector<OutUnit> out;
  uint16_t seq = 700;
  for (const LossPacket& p : c.packets) {
    RtpOptions o;
    o.marker = p.marker;
    const Bytes packet = rtpPacket(seq++, p.ts, p.payload, o);
    if (p.lost) continue;
    for (int round = 0; round < 3; ++round) {  // a flushed packet is passed again, once
      H264AccessUnit f;
      const int r = h->addPacket(packet.data(), packet.size(), &f);
      if (r == cm::kFrameComplete || r == cm::kFrameFlushed) {
        out.push_back({Bytes(f.data, f.data + f.length), f.timestamp, f.damaged});
      }
      if (r != cm::kFrameFlushed) break;
      EXPECT_EQ(0, round) << "a packet is flushed at most once";
    }
  }
  return out;
}

class H264LossTest : public ::testing::TestWithParam<LossCase> {};

TEST_P(H264LossTest, WaitingDropsTheBrokenUnitDeliveringKeepsItsWholeNalUnits) {
  const LossCase& c = GetParam();
  for (bool deliver : {false, true}) {
    const std::vector<OutUnit> got = runLossCase(c, deliver);
    const std::vector<OutUnit>& want = deliver ? c.delivering : c.waiting;
    ASSERT_EQ(want.size(), got.size()) << (deliver ? "deliver" : "wait");
    for (size_t i = 0; i < want.size(); ++i) {
      EXPECT_EQ(want[i].bytes, got[i].bytes) << i << (deliver ? " deliver" : " wait");
      EXPECT_EQ(want[i].ts, got[i].ts) << i;
      if (deliver) {
        EXPECT_EQ(want[i].damaged, got[i].damaged) << i;
      }
    }
  }
}

const Bytes kSlice2 = {0x41, 0x9B, 0x11};
const Bytes kSlice3 = {0x41, 0x9C, 0x22};
const Bytes kFuIdrStart = {0x7C, 0x85, 0x88, 0x84};  // FU-A, S bit, type 5
const Bytes kFuIdrMiddle = {0x7C, 0x05, 0x21};       // no S/E bit
const Bytes kFuIdrEnd = {0x7C, 0x45, 0xA0};          // E bit

INSTANTIATE_TEST_SUITE_P(
    Cases, H264LossTest,
    ::testing::Values(
        // The fragmented IDR lost its middle: never passed on in pieces.
        LossCase{"FuAMissingItsMiddleFragment",
                 {{kSlice, false, 1000, false},
                  {kFuIdrStart, false, 1000, false},
                  {kFuIdrMiddle, false, 1000, true},
                  {kFuIdrEnd, true, 1000, false},
                  {kSlice2, true, 4000, false}},
                 {{cat({kSc, kSlice2}), 4000, false}},
                 {{cat({kSc, kSlice}), 1000, true}, {cat({kSc, kSlice2}), 4000, false}}},
        // A whole single NAL unit lost inside the access unit.
        LossCase{"LostSingleNalUnit",
                 {{kSlice, false, 1000, false},
                  {kSlice2, false, 1000, true},
                  {kSlice3, true, 1000, false}},
                 {},
                 {{cat({kSc, kSlice, kSc, kSlice3}), 1000, true}}},
        // The gap falls between two units: the first is whole, the second
        // may have lost its head.
        LossCase{"GapAcrossAccessUnits",
                 {{kSlice, true, 1000, false},
                  {kSlice2, false, 4000, true},
                  {kSlice3, true, 4000, false}},
                 {{cat({kSc, kSlice}), 1000, false}, {cat({kSc, kSlice3}), 4000, false}},
                 {{cat({kSc, kSlice}), 1000, false}, {cat({kSc, kSlice3}), 4000, true}}},
        // The marker packet of the first unit is lost: it comes out when the
        // next unit begins; that one lost nothing.
        LossCase{"LostMarkerPacket",
                 {{kSlice, false, 1000, false},
                  {kSlice2, true, 1000, true},
                  {kSlice3, false, 4000, false},
                  {kIdr, true, 4000, false}},
                 {{cat({kSc, kSlice3, kSc, kIdr}), 4000, false}},
                 {{cat({kSc, kSlice}), 1000, true}, {cat({kSc, kSlice3, kSc, kIdr}), 4000, false}}},
        // Two packets lost around the boundary: the next unit may have lost
        // its head too.
        LossCase{"LostMarkerAndTheNextHead",
                 {{kSlice, false, 1000, false},
                  {kSlice2, true, 1000, true},
                  {kSlice3, false, 4000, true},
                  {kIdr, true, 4000, false}},
                 {{cat({kSc, kIdr}), 4000, false}},
                 {{cat({kSc, kSlice}), 1000, true}, {cat({kSc, kIdr}), 4000, true}}},
        // Without loss a unit whose sender set no marker still ends when the
        // next begins, undamaged.
        LossCase{"MissingMarkerWithoutLoss",
                 {{kSlice, false, 1000, false}, {kSlice2, true, 4000, false}},
                 {{cat({kSc, kSlice, kSc, kSlice2}), 4000, false}},
                 {{cat({kSc, kSlice}), 1000, false}, {cat({kSc, kSlice2}), 4000, false}}},
        // Nothing of a unit arrived whole: nothing comes out for it.
        LossCase{"OnlyTheEndOfAFragmentArrived",
                 {{kFuIdrStart, false, 1000, true},
                  {kFuIdrEnd, true, 1000, false},
                  {kSlice, true, 4000, false}},
                 {{cat({kSc, kSlice}), 4000, false}},
                 {{cat({kSc, kSlice}), 4000, false}}}),
    [](const ::testing::TestParamInfo<LossCase>& i) { return std::string(i.param.name); });

TEST(H264Depacketizer, SequenceWrapAt65535KeepsTheFrame) {
  Feeder f;
  f.seq = 65535;
  EXPECT_EQ(cm::kFrameIncomplete, f.feed({0x7C, 0x85, 0x88}, false));
  ASSERT_EQ(cm::kFrameComplete, f.feed({0x7C, 0x45, 0xA0}, true));
  EXPECT_EQ(cat({kSc, {0x65, 0x88, 0xA0}}), f.frame());
}

TEST(H264Depacketizer, ShortPacketsAreRefused) {
  struct Case {
    const char* name;
    Bytes packet;
  } cases[] = {
      {"header only", Bytes{0x80, 0xE0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {"extension bit, 16 bytes",
       Bytes{0x90, 0xE0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xBE, 0xDE, 0, 0}},
      {"extension longer than packet",
       Bytes{0x90, 0xE0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xBE, 0xDE, 0, 2, 1, 2, 3, 4}},
      {"empty", Bytes{}},
  };
  for (const auto& c : cases) {
    Handle h = makeHandle();
    H264AccessUnit out;
    EXPECT_EQ(cm::kFrameTooShort, h->addPacket(c.packet.data(), c.packet.size(), &out)) << c.name;
  }
  Handle h = makeHandle();
  EXPECT_EQ(cm::kFrameTooShort, h->addPacket(nullptr, 100, nullptr));
}

TEST(H264Depacketizer, ThirteenBytePacketAndExtensionHeader) {
  Feeder f;
  // One payload byte: nothing to collect (a single-NAL payload starts at 1).
  EXPECT_EQ(cm::kFrameIncomplete, f.feed({0x41}, true));
  // A header extension of one word is skipped.
  RtpOptions o;
  o.marker = true;
  o.extensionWords = 1;
  Bytes p = rtpPacket(f.seq++, 1, kSlice, o);
  ASSERT_EQ(cm::kFrameComplete, f.h->addPacket(p.data(), p.size(), &f.out));
  EXPECT_EQ(cat({kSc, kSlice}), f.frame());
}

// The payload starts behind the CSRC list and, after it, the extension.
TEST(H264Depacketizer, CsrcListAndExtensionAreSkipped) {
  struct Case {
    int csrcs;
    int extensionWords;
  } cases[] = {{1, -1}, {2, 0}, {3, 2}, {15, 1}};
  for (const Case& c : cases) {
    Feeder f;
    RtpOptions o;
    o.marker = true;
    o.csrcCount = c.csrcs;
    o.extensionWords = c.extensionWords;
    Bytes p = rtpPacket(f.seq++, 1, kSlice, o);
    ASSERT_EQ(cm::kFrameComplete, f.h->addPacket(p.data(), p.size(), &f.out))
        << c.csrcs << " CSRCs, extension " << c.extensionWords;
    EXPECT_EQ(cat({kSc, kSlice}), f.frame()) << c.csrcs << " CSRCs";
    // Cut inside the CSRC list or the extension: refused.
    const size_t header = p.size() - kSlice.size();
    EXPECT_EQ(cm::kFrameTooShort, f.h->addPacket(p.data(), header, &f.out));
  }
}

TEST(H264Depacketizer, EveryTruncatedPrefixStaysInBounds) {
  const Bytes packets[] = {
      rtpPacket(1, 2, cat({{0x78, 0x00, 0x05}, kSps, {0x00, 0x04}, kPps, {0x00, 0x05}, kIdr}),
                {true}),
      rtpPacket(1, 2, {0x7C, 0x85, 0x88, 0x84}, {true}),
      rtpPacket(1, 2, kSlice, {true}),
  };
  for (const Bytes& full : packets) {
    for (size_t n = 0; n <= full.size(); ++n) {
      Handle h = makeHandle();
      // A copy of exactly n bytes, so the sanitizer sees any read past it.
      std::unique_ptr<uint8_t[]> prefix(new uint8_t[n == 0 ? 1 : n]);
      if (n > 0) std::memcpy(prefix.get(), full.data(), n);
      H264AccessUnit out;
      const int r = h->addPacket(prefix.get(), n, &out);
      if (n <= 12) {
        EXPECT_EQ(cm::kFrameTooShort, r) << n;
      } else if (r == cm::kFrameComplete) {
        EXPECT_LE(out.length, h->capacity());
      }
    }
  }
}

TEST(H264Depacketizer, LargeFrameGrowsTheBuffer) {
  Feeder f;
  const size_t total = 700 * 1024;  // past 512 KiB
  const size_t chunk = 1400;
  Bytes expected = cat({kSc, {0x65}});
  size_t sent = 0;
  int result = -1;
  bool first = true;
  while (sent < total) {
    const size_t n = std::min(chunk, total - sent);
    Bytes payload = {0x7C, static_cast<uint8_t>((first ? 0x80 : 0x00) | 0x05)};
    for (size_t i = 0; i < n; ++i) payload.push_back(static_cast<uint8_t>((sent + i) * 7));
    expected.insert(expected.end(), payload.begin() + 2, payload.end());
    sent += n;
    if (sent == total) payload[1] |= 0x40;
    result = f.feed(payload, sent == total);
    first = false;
  }
  ASSERT_EQ(cm::kFrameComplete, result);
  EXPECT_GT(f.h->capacity(), cm::kFrameBufferInitialSize);
  EXPECT_EQ(0u, (f.h->capacity() - cm::kFrameBufferInitialSize) % cm::kFrameBufferMinGrowth);
  EXPECT_EQ(expected, f.frame());
}

TEST(H264Depacketizer, GrowthStopsAtTheBound) {
  Feeder f;
  f.h = makeHandle(4096, 8192);
  Bytes big(3000, 0x11);
  big[0] = 0x41;
  EXPECT_EQ(cm::kFrameIncomplete, f.feed(big, false));
  EXPECT_EQ(cm::kFrameGrowFailed, f.feed(big, false));
  EXPECT_EQ(4096u, f.h->capacity());
  // The state was reset: the next access unit is built from scratch.
  ASSERT_EQ(cm::kFrameComplete, f.feed(kSlice, true, 12000));
  EXPECT_EQ(cat({kSc, kSlice}), f.frame());
}

TEST(H264Depacketizer, ParameterSetsOnly) {
  struct Case {
    Bytes data;
    bool expected;
  } cases[] = {
      {{}, true},
      {cat({kSc, kSps, kSc, kPps}), true},
      {cat({{0x00, 0x00, 0x01}, kSps}), true},
      {cat({kSc, kSps, kSc, kIdr}), false},
      {cat({{0x00, 0x00, 0x01}, kSlice}), false},
      {{0x12, 0x34}, true},        // no start code at all
      {{0x00, 0x00, 0x01}, true},  // start code without a NAL header
  };
  for (const auto& c : cases)
    EXPECT_EQ(c.expected, cm::isParameterSetsOnly(c.data.data(), c.data.size()));
}

TEST(H264Depacketizer, FirstNalType) {
  EXPECT_EQ(7, cm::firstNalType(cat({kSc, kSps}).data(), 9));
  EXPECT_EQ(5, cm::firstNalType(Bytes{0x00, 0x00, 0x01, 0x65}.data(), 4));
  EXPECT_EQ(-1, cm::firstNalType(Bytes{0x00, 0x00, 0x00, 0x01}.data(), 4));
  EXPECT_EQ(-1, cm::firstNalType(Bytes{0x01, 0x00, 0x00, 0x01, 0x65}.data(), 5));
}

TEST(H264Depacketizer, LeadingNalTypeSkipsDelimiterAndSei) {
  const Bytes kAud = {0x09, 0xF0};
  const Bytes kSei = {0x06, 0x05, 0x01, 0x80};
  const struct {
    Bytes au;
    int type;
  } cases[] = {
      {cat({kSc, kSps, kSc, kIdr}), 7},
      {cat({kSc, kAud, kSc, kSps, kSc, kPps, kSc, kIdr}), 7},
      {cat({kSc, kAud, kSc, kSei, {0x00, 0x00, 0x01}, kIdr}), 5},  // 3-byte start code
      {cat({kSc, kSei, kSc, kSlice}), 1},
      {cat({kSc, kAud}), 9},                // nothing behind the delimiter
      {cat({kSc, kAud, {0x00, 0x00}}), 9},  // a start code cut short
      {Bytes{0x09, 0xF0}, -1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.type, cm::leadingNalType(c.au.data(), c.au.size())) << c.au.size();
  }
}

}  // namespace
