#include "media/h264_payload.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;
using cm::H264PayloadKind;

struct PayloadCase {
  const char* name;
  Bytes payload;
  bool parsed;  // false: nothing to assemble
  H264PayloadKind kind = H264PayloadKind::kSingleUnit;
  size_t bodyOffset = 0;  // where the body starts in the payload; it runs to the end
  bool start = false;
  bool end = false;
  uint8_t nalHeader = 0;
};

class H264PayloadTest : public ::testing::TestWithParam<PayloadCase> {};

TEST_P(H264PayloadTest, Parses) {
  const PayloadCase& c = GetParam();
  const std::optional<cm::H264Payload> p =
      cm::parseH264Payload(platform::ByteView(c.payload.data(), c.payload.size()));
  ASSERT_EQ(c.parsed, p.has_value());
  if (!p) return;
  EXPECT_EQ(c.kind, p->kind);
  // A view into the payload, never a copy.
  EXPECT_EQ(c.payload.data() + c.bodyOffset, p->body.data);
  EXPECT_EQ(c.payload.size() - c.bodyOffset, p->body.size);
  EXPECT_EQ(c.start, p->fragmentStart);
  EXPECT_EQ(c.end, p->fragmentEnd);
  EXPECT_EQ(c.nalHeader, p->nalHeader);
}

constexpr H264PayloadKind kSingle = H264PayloadKind::kSingleUnit;
constexpr H264PayloadKind kStapA = H264PayloadKind::kAggregate;
constexpr H264PayloadKind kFuA = H264PayloadKind::kFragment;

INSTANTIATE_TEST_SUITE_P(
    Cases, H264PayloadTest,
    ::testing::Values(
        // NAL header 0x41: F=0, NRI=2, type 1 (non-IDR slice).
        PayloadCase{"SingleUnitIsTheWholePayload", {0x41, 0x9A, 0x02}, true, kSingle, 0},
        PayloadCase{"SingleUnitHeaderAloneIsNothing", {0x41}, false},
        PayloadCase{"EmptyIsNothing", {}, false},
        // Types 0, 30 and 31 are undefined; the receiver takes them as units.
        PayloadCase{"UndefinedType0IsASingleUnit", {0x00, 0x01}, true, kSingle, 0},
        PayloadCase{"UndefinedType30IsASingleUnit", {0x1E, 0x01}, true, kSingle, 0},
        PayloadCase{"UndefinedType31IsASingleUnit", {0x1F, 0x01}, true, kSingle, 0},
        PayloadCase{"StapABodyFollowsItsHeader",
                    {0x78,         // STAP-A header: NRI=3, type 24
                     0x00, 0x02,   // size 2
                     0x67, 0x42},  // SPS
                    true,
                    kStapA,
                    1},
        PayloadCase{"StapAHeaderAloneIsNothing", {0x78}, false},
        PayloadCase{"FuAStartRebuildsTheNalHeader",
                    {0x7C,         // FU indicator: NRI=3, type 28
                     0x85,         // FU header: S, type 5
                     0x88, 0x84},  // fragment
                    true,
                    kFuA,
                    2,
                    true,
                    false,
                    0x65},  // NRI 3 from the indicator, type 5
        PayloadCase{"FuAMiddle", {0x7C, 0x05, 0x21}, true, kFuA, 2, false, false, 0x65},
        PayloadCase{"FuAEnd", {0x7C, 0x45, 0xA0}, true, kFuA, 2, false, true, 0x65},
        PayloadCase{"FuAWithBothBits", {0x7C, 0xC1, 0x9A}, true, kFuA, 2, true, true, 0x61},
        // F bit set in the indicator: kept in the rebuilt header, the FU
        // header's R bit is not.
        PayloadCase{
            "FuAKeepsTheForbiddenBit", {0xFC, 0xA1, 0x9A}, true, kFuA, 2, true, false, 0xE1},
        PayloadCase{"FuAWithOnlyItsHeaders", {0x7C, 0x85}, true, kFuA, 2, true, false, 0x65},
        PayloadCase{"FuAIndicatorAloneIsNothing", {0x7C}, false},
        PayloadCase{"StapBIsNotTaken", {0x19, 0x12, 0x34, 0x00, 0x02, 0x41, 0x00}, false},
        PayloadCase{"Mtap16IsNotTaken", {0x1A, 0x01, 0x02}, false},
        PayloadCase{"Mtap24IsNotTaken", {0x1B, 0x01, 0x02}, false},
        PayloadCase{"FuBIsNotTaken", {0x1D, 0x85, 0x02}, false}),
    [](const ::testing::TestParamInfo<PayloadCase>& i) { return std::string(i.param.name); });

struct AggregateCase {
  const char* name;
  Bytes body;                // behind the STAP-A header
  std::vector<Bytes> units;  // what nextAggregatedUnit hands out, in order
};

class H264AggregateTest : public ::testing::TestWithParam<AggregateCase> {};

TEST_P(H264AggregateTest, ReadsUnitsToTheEndOrTheFirstCut) {
  const AggregateCase& c = GetParam();
  platform::ByteReader body(c.body.data(), c.body.size());
  std::vector<Bytes> got;
  while (const std::optional<platform::ByteView> unit = cm::nextAggregatedUnit(&body)) {
    ASSERT_LE(got.size(), c.body.size()) << "no end";
    got.emplace_back(unit->data, unit->data + unit->size);
  }
  EXPECT_EQ(c.units, got);
  // The body is used up: a cut unit ends it, whatever lies behind.
  EXPECT_EQ(0u, body.remaining());
  EXPECT_FALSE(cm::nextAggregatedUnit(&body).has_value());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, H264AggregateTest,
    ::testing::Values(AggregateCase{"TwoUnits",
                                    {0x00, 0x02, 0x67, 0x42,  // size 2, SPS
                                     0x00, 0x01, 0x68},       // size 1, PPS
                                    {{0x67, 0x42}, {0x68}}},
                      AggregateCase{"EmptyUnitIsHandedOut",
                                    {0x00, 0x00,         // size 0
                                     0x00, 0x01, 0x41},  // size 1
                                    {{}, {0x41}}},
                      AggregateCase{"UnitPastTheEndEndsTheBody",
                                    {0x00, 0x01, 0x65,         // size 1
                                     0x00, 0x40, 0x41, 0x9A},  // size 64, 2 bytes left
                                    {{0x65}}},
                      AggregateCase{"SizeFieldCutInHalf", {0x00, 0x01, 0x65, 0x00}, {{0x65}}},
                      AggregateCase{"EmptyBody", {}, {}}),
    [](const ::testing::TestParamInfo<AggregateCase>& i) { return std::string(i.param.name); });

}  // namespace
