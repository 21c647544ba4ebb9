// The name service's answer guard: which sources are answered, and how often.
#include "discovery/answer_guard.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace cm {
namespace {

constexpr uint32_t ip(uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
  return (a << 24) | (b << 16) | (c << 8) | d;
}

// This host: 192.168.1.20/24 and 10.0.0.5/8 (plus loopback, always local).
std::vector<Ipv4Subnet> hostNets() {
  return {{ip(192, 168, 1, 20), ip(255, 255, 255, 0)}, {ip(10, 0, 0, 5), ip(255, 0, 0, 0)}};
}

// One source and the verdict expected for it. The name also becomes part of the test's name, so it
// has to be unique and use only letters, digits and underscores.
struct SourceCase {
  const char* name;
  uint32_t address;
  uint16_t port;
  AnswerGuard::Verdict verdict;
};

class AnswerGuardSources : public ::testing::TestWithParam<SourceCase> {};

// Each row gets a new guard, so no earlier answers count against it and the rate limits play no
// part.
TEST_P(AnswerGuardSources, DecidesBySourceAlone) {
  platform::ManualTickSource clock;
  AnswerGuard guard(clock, hostNets);
  EXPECT_EQ(guard.check(GetParam().address, GetParam().port), GetParam().verdict);
}

using V = AnswerGuard::Verdict;
INSTANTIATE_TEST_SUITE_P(
    Table, AnswerGuardSources,
    ::testing::Values(SourceCase{"loopback", ip(127, 0, 0, 1), 5000, V::kAnswer},
                      SourceCase{"loopback_other", ip(127, 9, 8, 7), 5000, V::kAnswer},
                      SourceCase{"same_lan", ip(192, 168, 1, 77), 40000, V::kAnswer},
                      SourceCase{"wide_subnet", ip(10, 200, 3, 4), 40000, V::kAnswer},
                      SourceCase{"other_lan", ip(192, 168, 2, 77), 40000, V::kNotLocal},
                      SourceCase{"internet", ip(8, 8, 8, 8), 53, V::kNotLocal},
                      SourceCase{"port_zero", ip(192, 168, 1, 77), 0, V::kBadSource},
                      SourceCase{"unspecified", 0, 5000, V::kBadSource},
                      SourceCase{"limited_broadcast", ip(255, 255, 255, 255), 5000, V::kBadSource},
                      SourceCase{"subnet_broadcast", ip(192, 168, 1, 255), 5000, V::kBadSource},
                      SourceCase{"multicast", ip(224, 0, 0, 251), 5353, V::kBadSource},
                      SourceCase{"reserved", ip(240, 0, 0, 1), 5000, V::kBadSource}),
    [](const ::testing::TestParamInfo<SourceCase>& i) { return std::string(i.param.name); });

TEST(AnswerGuard, AtMostTwentyAnswersPerSourceInAnySecond) {
  platform::ManualTickSource clock;
  AnswerGuard guard(clock, hostNets);
  const uint32_t sender = ip(192, 168, 1, 77);
  int answered = 0;
  // The comparison adds 1 for an answer and 0 for a refusal.
  for (int i = 0; i < 100; ++i) answered += guard.check(sender, 4000) == V::kAnswer;
  EXPECT_EQ(answered, 20);
  EXPECT_EQ(guard.check(sender, 4000), V::kSourceRate);
  // Another sender is not held back by the first.
  EXPECT_EQ(guard.check(ip(192, 168, 1, 78), 4000), V::kAnswer);
  // A second later the first may be answered again, again only 20 times.
  clock.advance(999);
  // At 999 ms the twenty answers from time 0 still count; they leave the window at exactly 1000
  // ms. Refused requests do not count, or the 81 refusals at time 0 and this one would hold the
  // sender back further.
  EXPECT_EQ(guard.check(sender, 4000), V::kSourceRate);
  clock.advance(1);
  answered = 0;
  for (int i = 0; i < 100; ++i) answered += guard.check(sender, 4000) == V::kAnswer;
  EXPECT_EQ(answered, 20);
}

TEST(AnswerGuard, SlidingWindowHoldsAcrossSecondBoundaries) {
  platform::ManualTickSource clock;
  AnswerGuard guard(clock, hostNets);
  const uint32_t sender = ip(127, 0, 0, 1);
  // Ten answers early and ten late in a second: the eleventh late one, 600 ms
  // after the first batch, would make 21 within one second.
  for (int i = 0; i < 10; ++i) ASSERT_EQ(guard.check(sender, 1), V::kAnswer);
  clock.advance(600);
  for (int i = 0; i < 10; ++i) ASSERT_EQ(guard.check(sender, 1), V::kAnswer);
  EXPECT_EQ(guard.check(sender, 1), V::kSourceRate);
  clock.advance(400);  // the first batch has aged out
  // At 1000 ms the ten answers from 600 ms still count, leaving room for ten more. A counter reset
  // once a second would allow twenty here.
  for (int i = 0; i < 10; ++i) EXPECT_EQ(guard.check(sender, 1), V::kAnswer);
  EXPECT_EQ(guard.check(sender, 1), V::kSourceRate);
}

TEST(AnswerGuard, AtMostTwoHundredAnswersInAllPerSecond) {
  platform::ManualTickSource clock;
  AnswerGuard guard(clock, hostNets);
  int answered = 0;
  // 1,000 spoofed local sources, one request each.
  for (uint32_t i = 0; i < 1000; ++i)
    answered += guard.check(ip(10, 1, i >> 8, i & 0xFF), 9) == V::kAnswer;
  EXPECT_EQ(answered, 200);
  EXPECT_EQ(guard.check(ip(10, 9, 9, 9), 9), V::kTotalRate);
  clock.advance(1000);
  EXPECT_EQ(guard.check(ip(10, 9, 9, 9), 9), V::kAnswer);
}

TEST(AnswerGuard, ReadsInterfacesAgainForAnUnknownSourceAtMostEveryTwoSeconds) {
  platform::ManualTickSource clock;
  int reads = 0;
  std::vector<Ipv4Subnet> nets = hostNets();
  // The callback captures by reference, so a subnet added to `nets` later is seen at the next
  // read, and `reads` counts how often the guard asks.
  AnswerGuard guard(clock, [&] {
    ++reads;
    return nets;
  });
  const uint32_t newLan = ip(172, 16, 5, 9);
  EXPECT_EQ(guard.check(newLan, 7), V::kNotLocal);
  EXPECT_EQ(guard.check(newLan, 7), V::kNotLocal);
  // Taken as a base because the guard may have read the interfaces more than once by now; only
  // later reads matter.
  const int afterFirst = reads;
  // The host joins 172.16.5.0/24; the guard notices within two seconds.
  nets.push_back({ip(172, 16, 5, 1), ip(255, 255, 255, 0)});
  clock.advance(500);
  EXPECT_EQ(guard.check(newLan, 7), V::kNotLocal);
  // 500 ms after the first refusals the guard still uses its old list, so the new subnet is not
  // known yet.
  EXPECT_EQ(reads, afterFirst);
  clock.advance(1600);
  // At 2100 ms the unknown source triggers a new read, and the same check already answers from the
  // new list.
  EXPECT_EQ(guard.check(newLan, 7), V::kAnswer);
  EXPECT_EQ(reads, afterFirst + 1);
}

TEST(AnswerGuard, ReportsRefusalsAtMostOnceASecond) {
  platform::ManualTickSource clock;
  AnswerGuard guard(clock, hostNets);
  AnswerGuard::Refusals r;
  EXPECT_FALSE(guard.takeReport(&r));  // nothing refused yet
  guard.check(ip(8, 8, 8, 8), 53);
  guard.check(ip(192, 168, 1, 9), 0);
  ASSERT_TRUE(guard.takeReport(&r));
  EXPECT_EQ(r.notLocal, 1u);
  EXPECT_EQ(r.badSource, 1u);
  // The last address is that of the latest refusal, whatever its kind.
  EXPECT_EQ(r.lastAddress, ip(192, 168, 1, 9));
  guard.check(ip(8, 8, 4, 4), 53);
  // A refusal within the second is held back, not lost: it appears in the report taken after the
  // clock moves on.
  EXPECT_FALSE(guard.takeReport(&r));  // within the second
  clock.advance(1000);
  ASSERT_TRUE(guard.takeReport(&r));
  // A total of 1 shows that the earlier report cleared the counts; otherwise this would be 3.
  EXPECT_EQ(r.total(), 1u);
  EXPECT_EQ(r.lastAddress, ip(8, 8, 4, 4));
}

}  // namespace
}  // namespace cm
