#include "platform/uuid.h"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <set>
#include <string>

namespace {

struct FormatCase {
  const char* name;
  uint64_t timestamp;
  uint16_t clockSeq;
  std::array<uint8_t, 6> node;
  const char* text;
};

// time_low, time_mid, version + time_hi, variant + clock_seq, node. The
// version nibble always reads 1 and the variant's top bits 10, whatever the
// timestamp's top four bits and the clock sequence's top two held.
const FormatCase kFormatCases[] = {
    {"zeros", 0, 0, {}, "00000000-0000-1000-8000-000000000000"},
    {"fields in order",
     0x0123456789abcdefull,
     0x1234,
     {0x01, 0x23, 0x45, 0x67, 0x89, 0xab},
     "89abcdef-4567-1123-9234-0123456789ab"},
    {"bits above the fields dropped",
     0xffffffffffffffffull,
     0xffff,
     {0xff, 0xff, 0xff, 0xff, 0xff, 0xff},
     "ffffffff-ffff-1fff-bfff-ffffffffffff"},
};

TEST(UuidTest, FormatsTimeClockSequenceAndNode) {
  for (const FormatCase& c : kFormatCases) {
    EXPECT_EQ(platform::formatTimeUuid(c.timestamp, c.clockSeq, c.node), c.text) << c.name;
  }
}

bool isLowerHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

uint64_t hexValue(const std::string& text) { return std::stoull(text, nullptr, 16); }

TEST(UuidTest, FreshUuidsCarryTheTimeAndRandomBits) {
  const int64_t nowUnixSeconds = std::chrono::duration_cast<std::chrono::seconds>(
                                     std::chrono::system_clock::now().time_since_epoch())
                                     .count();
  std::set<std::string> seen;
  std::set<std::string> nodes;
  for (int i = 0; i < 64; ++i) {
    const std::string uuid = platform::newTimeUuid();
    ASSERT_EQ(uuid.size(), 36u) << uuid;
    for (size_t k = 0; k < uuid.size(); ++k) {
      if (k == 8 || k == 13 || k == 18 || k == 23) {
        ASSERT_EQ(uuid[k], '-') << uuid;
      } else {
        ASSERT_TRUE(isLowerHex(uuid[k])) << uuid;
      }
    }
    EXPECT_EQ(uuid[14], '1') << uuid << ": version 1";
    EXPECT_TRUE(uuid[19] == '8' || uuid[19] == '9' || uuid[19] == 'a' || uuid[19] == 'b') << uuid;
    EXPECT_EQ(hexValue(uuid.substr(24, 2)) & 0x01u, 1u) << uuid << ": multicast bit of the node";
    // The timestamp is of now (a day either way leaves room for any clock
    // step during the test).
    const uint64_t timestamp = (hexValue(uuid.substr(15, 3)) << 48) |
                               (hexValue(uuid.substr(9, 4)) << 32) | hexValue(uuid.substr(0, 8));
    const int64_t unixSeconds =
        static_cast<int64_t>((timestamp - platform::kUuidEpochToUnix100ns) / 10000000u);
    EXPECT_LT(std::llabs(unixSeconds - nowUnixSeconds), 86400) << uuid;
    seen.insert(uuid);
    nodes.insert(uuid.substr(24));
  }
  EXPECT_EQ(seen.size(), 64u);
  // The node is drawn for every UUID, not fixed per process: a token made of
  // one cannot be told from the time of the next.
  EXPECT_EQ(nodes.size(), 64u);
}

}  // namespace
