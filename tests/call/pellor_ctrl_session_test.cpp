#include "call/pellor_ctrl_session.h"

#include <gtest/gtest.h>

#include <memory>
#include <ostream>

#include "call_fakes.h"
#include "core/cm_context.h"
#include "platform/tick_clock.h"

namespace call_test {
namespace {

struct Step {
  uint32_t atMs;  // time since the listener was made
  bool sent;      // whether this request reaches the sender
};

struct RateCase {
  const char* name;
  bool pellor;
  uint32_t startMs;
  std::vector<Step> steps;
};

void PrintTo(const RateCase& c, std::ostream* os) { *os << c.name; }

class KeyFrameRateLimit : public ::testing::TestWithParam<RateCase> {};

TEST_P(KeyFrameRateLimit, SendsAtMostOncePerThreeSeconds) {
  const RateCase& c = GetParam();
  platform::ManualTickSource ticks(c.startMs);
  EventLog log;
  std::unique_ptr<cm::PellorCtrlSession> listener;
  if (c.pellor) {
    listener = std::make_unique<cm::PellorCtrlSession>(std::make_shared<FakeCall>(&log, 1, 1),
                                                       &ticks);
  } else {
    listener = std::make_unique<cm::PellorCtrlSession>(std::make_shared<FakePravik2Call>(&log),
                                                       &ticks);
  }
  const std::string request = c.pellor ? "iframe" : "update 2 0";
  size_t sent = 0;
  for (const Step& s : c.steps) {
    ticks.set(c.startMs + s.atMs);
    listener->requestKeyFrame();
    if (s.sent) ++sent;
    ASSERT_EQ(log.size(), sent) << "at " << s.atMs << " ms";
    for (const auto& line : log) EXPECT_EQ(line, request);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Calls, KeyFrameRateLimit,
    ::testing::Values(
        RateCase{"PellorFirstAtOnce", true, 1000,
                 {{0, true}, {1000, false}, {2999, false}, {3000, true}, {5999, false}}},
        RateCase{"Pravik2OnlyAfterThreeSeconds", false, 1000,
                 {{0, false}, {2999, false}, {3000, true}, {4000, false}, {6000, true}}},
        // The tick count wraps at 2^32 ms; the limit must keep working.
        RateCase{"AcrossTickWrap", false, 0xFFFFF000u,
                 {{1000, false}, {3000, true}, {5000, false}, {6100, true}}},
        // Early in the tick count the Pellor back-dating must not block.
        RateCase{"PellorNearTickZero", true, 10, {{0, true}, {100, false}}}),
    [](const ::testing::TestParamInfo<RateCase>& i) { return std::string(i.param.name); });

TEST(PellorCtrlSessionClock, DefaultsToTheContextTickSource) {
  platform::ManualTickSource ticks(50000);
  platform::TickSource* saved = cm::CmContext::instance().tickSource;
  cm::CmContext::instance().tickSource = &ticks;
  EventLog log;
  cm::PellorCtrlSession listener(std::make_shared<FakePravik2Call>(&log));
  listener.requestKeyFrame();
  EXPECT_TRUE(log.empty());
  ticks.advance(3000);
  listener.requestKeyFrame();
  EXPECT_EQ(log.size(), 1u);
  cm::CmContext::instance().tickSource = saved;
}

}  // namespace
}  // namespace call_test
