/*
 * Checks how an H.264 access unit in Annex B form becomes RTP payloads. The tests build a byte
 * stream with known units, either literally or through nal and annexB, and compare what comes out
 * by content or by size. Splitting at start codes is tested by itself first; the packetizer tests
 * then cover three payload forms: a whole NAL unit, a STAP-A with SPS and PPS, and FU-A fragments.
 * One rule runs through them: the marker sits on the last payload of the access unit and on no
 * other.
 */
#include "sender/h264_packetizer.h"

#include <gtest/gtest.h>

#include <numeric>
#include <vector>

namespace sender {
namespace {

using Bytes = std::vector<uint8_t>;

// Size must be at least 1, since the header is written to b[0]. The filler runs from 1 to 255 and
// starts again (i = 254 gives 255, i = 255 gives 1), so no start code can arise inside a unit.
Bytes nal(uint8_t header, size_t size) {
  Bytes b(size);
  b[0] = header;
  for (size_t i = 1; i < size; ++i) b[i] = static_cast<uint8_t>(i % 255 + 1);  // never 0
  return b;
}

Bytes annexB(const std::vector<Bytes>& nals) {
  Bytes out;
  for (const Bytes& n : nals) {
    out.insert(out.end(), {0, 0, 0, 1});
    out.insert(out.end(), n.begin(), n.end());
  }
  return out;
}

// In the trailing-zeros case five zeros stand before the second unit's 1: the last two belong to
// the start code and the three before them are dropped.
TEST(SplitAnnexB, FindsUnitsBehindThreeAndFourByteStartCodes) {
  struct Case {
    const char* name;
    Bytes stream;
    std::vector<Bytes> units;
  } cases[] = {
      {"four-byte start codes",
       {0, 0, 0, 1, 0x67, 0x42, 0, 0, 0, 1, 0x68, 0xCE},
       {{0x67, 0x42}, {0x68, 0xCE}}},
      {"three-byte start code",
       {0, 0, 1, 0x65, 0x88, 0, 0, 1, 0x41, 0x9A},
       {{0x65, 0x88}, {0x41, 0x9A}}},
      {"trailing zeros are not part of the unit",
       {0, 0, 1, 0x06, 0x05, 0, 0, 0, 0, 0, 1, 0x65},
       {{0x06, 0x05}, {0x65}}},
      {"bytes before the first start code ignored",
       {0xAA, 0xBB, 0, 0, 1, 0x09, 0xF0},
       {{0x09, 0xF0}}},
      {"empty units skipped", {0, 0, 0, 1, 0, 0, 0, 1, 0x65, 0x01}, {{0x65, 0x01}}},
      {"no start code", {0x65, 0x88, 0x84}, {}},
      {"start code at the very end", {0x65, 0, 0, 1}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<NalUnit> got = splitAnnexB(c.stream.data(), c.stream.size());
    ASSERT_EQ(got.size(), c.units.size());
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(Bytes(got[i].data, got[i].data + got[i].size), c.units[i]);
    }
  }
}

TEST(H264Packetizer, SpsAndPpsGoTogetherInOneStapA) {
  Bytes sps = {0x67, 0x42, 0xC0, 0x1F};
  Bytes pps = {0x68, 0xCE, 0x3C};
  Bytes idr = {0x65, 0x88, 0x84, 0x00, 0x21};
  Bytes au = annexB({sps, pps, idr});
  std::vector<RtpPayload> out = H264Packetizer().packetize(au.data(), au.size());
  ASSERT_EQ(out.size(), 2u);
  const Bytes stap = {
      0x78,                    // F 0, NRI 3 (the larger of SPS/PPS), type 24 STAP-A
      0x00, 0x04,              // SPS size
      0x67, 0x42, 0xC0, 0x1F,  // SPS
      0x00, 0x03,              // PPS size
      0x68, 0xCE, 0x3C,        // PPS
  };
  EXPECT_EQ(out[0].bytes, stap);
  EXPECT_FALSE(out[0].marker);
  EXPECT_EQ(out[1].bytes, idr);  // single NAL unit packet, unchanged
  EXPECT_TRUE(out[1].marker);    // last packet of the access unit
}

// An SPS is combined with a PPS only when the PPS directly follows it. A first byte of 0x78 marks
// the STAP-A, so in the last case three units give two payloads.
TEST(H264Packetizer, ParameterSetsNotSideBySideTravelAlone) {
  struct Case {
    const char* name;
    std::vector<Bytes> nals;
    std::vector<uint8_t> firstBytes;  // first byte of each payload
  } cases[] = {
      {"SPS then slice", {{0x67, 1}, {0x65, 2}}, {0x67, 0x65}},
      {"PPS before SPS", {{0x68, 1}, {0x67, 2}, {0x65, 3}}, {0x68, 0x67, 0x65}},
      {"SPS, SEI, PPS", {{0x67, 1}, {0x06, 2}, {0x68, 3}}, {0x67, 0x06, 0x68}},
      {"SPS and PPS last", {{0x41, 1}, {0x67, 2}, {0x68, 3}}, {0x41, 0x78}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes au = annexB(c.nals);
    std::vector<RtpPayload> out = H264Packetizer().packetize(au.data(), au.size());
    ASSERT_EQ(out.size(), c.firstBytes.size());
    for (size_t i = 0; i < out.size(); ++i) {
      EXPECT_EQ(out[i].bytes[0], c.firstBytes[i]);
      EXPECT_EQ(out[i].marker, i + 1 == out.size());
    }
  }
}

TEST(H264Packetizer, StapAThatWouldNotFitIsSplit) {
  // 1400-byte limit: 1 + 2 + 700 + 2 + 697 = 1402 bytes do not fit.
  Bytes au = annexB({nal(0x67, 700), nal(0x68, 697)});
  std::vector<RtpPayload> out = H264Packetizer().packetize(au.data(), au.size());
  // Either set fits by itself, so each goes out whole as its own payload, without its start code.
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0].bytes.size(), 700u);
  EXPECT_EQ(out[1].bytes.size(), 697u);
  // 1 + 2 + 700 + 2 + 695 = 1400 fits exactly.
  au = annexB({nal(0x67, 700), nal(0x68, 695)});
  out = H264Packetizer().packetize(au.data(), au.size());
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].bytes.size(), 1400u);
  EXPECT_TRUE(out[0].marker);
}

// An FU-A fragment spends two bytes on headers, and the NAL header byte is not sent as data. A
// 1401-byte unit thus has 1400 bytes to carry, at most 1398 per fragment: 1398 + 2.
TEST(H264Packetizer, FuASplitPoints) {
  struct Case {
    size_t nalSize;
    size_t maxPayload;
    std::vector<size_t> fragmentData;  // NAL bytes carried by each fragment
  } cases[] = {
      {1400, 1400, {}},               // fits: single NAL unit packet
      {1401, 1400, {1398, 2}},        // 1400 payload bytes = 2 FU bytes + 1398
      {2797, 1400, {1398, 1398}},     // 2796 bytes after the NAL header: two full
      {2798, 1400, {1398, 1398, 1}},  // one more byte: a third fragment
      {11, 5, {3, 3, 3, 1}},          // small limit: 10 data bytes in steps of 3
      {4, 3, {1, 1, 1}},              // smallest limit: one byte per fragment
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("nal " + std::to_string(c.nalSize) + " max " + std::to_string(c.maxPayload));
    Bytes unit = nal(0x65, c.nalSize);  // NRI 3, IDR
    Bytes au = annexB({unit});
    std::vector<RtpPayload> out = H264Packetizer(c.maxPayload).packetize(au.data(), au.size());
    if (c.fragmentData.empty()) {
      ASSERT_EQ(out.size(), 1u);
      EXPECT_EQ(out[0].bytes, unit);
      continue;
    }
    ASSERT_EQ(out.size(), c.fragmentData.size());
    Bytes rebuilt = {unit[0]};
    for (size_t i = 0; i < out.size(); ++i) {
      const Bytes& p = out[i].bytes;
      ASSERT_EQ(p.size(), kFuAHeaderSize + c.fragmentData[i]);
      EXPECT_LE(p.size(), c.maxPayload);
      EXPECT_EQ(p[0], 0x7C);  // FU indicator: F 0, NRI 3 of the NAL, type 28
      // The first fragment has 0x85, a middle one 0x05 and the last 0x45. S and E do not meet in
      // one header here, as each split case has at least two fragments.
      uint8_t fuHeader = static_cast<uint8_t>((i == 0 ? 0x80 : 0) |               // S
                                              (i + 1 == out.size() ? 0x40 : 0) |  // E
                                              0x05);  // original NAL type
      EXPECT_EQ(p[1], fuHeader) << "fragment " << i;
      EXPECT_EQ(out[i].marker, i + 1 == out.size());
      rebuilt.insert(rebuilt.end(), p.begin() + 2, p.end());
    }
    EXPECT_EQ(rebuilt, unit);
  }
}

TEST(H264Packetizer, MarkerOnlyOnLastPacketOfTheAccessUnit) {
  Bytes au = annexB({nal(0x67, 10), nal(0x68, 4), nal(0x06, 30), nal(0x65, 5000)});
  std::vector<RtpPayload> out = H264Packetizer().packetize(au.data(), au.size());
  // The 5000-byte unit leaves 4999 bytes after its header: three fragments of 1398 make 4194, and
  // a fourth takes the other 805.
  ASSERT_EQ(out.size(), 6u);  // STAP-A, SEI, 4 FU-A fragments
  for (size_t i = 0; i < out.size(); ++i) EXPECT_EQ(out[i].marker, i == 5) << i;
}

TEST(H264Packetizer, EveryTruncatedPrefixGivesBoundedPayloads) {
  Bytes au = annexB({nal(0x67, 10), nal(0x68, 4), nal(0x65, 3000)});
  // One packetizer handles all the prefixes, so state kept from one call could show up in the
  // next.
  H264Packetizer pk(100);
  for (size_t len = 0; len <= au.size(); ++len) {
    std::vector<RtpPayload> out = pk.packetize(au.data(), len);
    size_t markers = 0;
    for (const RtpPayload& p : out) {
      EXPECT_LE(p.bytes.size(), 100u);
      EXPECT_FALSE(p.bytes.empty());
      markers += p.marker;
    }
    // A prefix that ends within the first start code, or right after it, holds no unit and so
    // gives no payload and no marker; from 5 bytes on there is exactly one marker.
    EXPECT_EQ(markers, out.empty() ? 0u : 1u) << "prefix " << len;
  }
}

}  // namespace
}  // namespace sender
