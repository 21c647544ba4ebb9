/*
 * Tests the limiter that thins out repeated trace lines. The table cases feed explicit tick values
 * straight into one limiter per case, so an attempt's result depends on those before it. The last
 * test goes through the macro with a hand-moved clock and counts matches in the captured text.
 */
#include "trace/trace_rate_limit.h"

#include <gtest/gtest.h>

#include <vector>

#include "support/trace_capture.h"

namespace {

struct Attempt {
  uint32_t atMs;
  bool passes;
  uint32_t held;  // reported when it passes
};

struct LimitCase {
  const char* name;
  uint32_t windowMs;
  std::vector<Attempt> attempts;
};

class TraceRateLimitTest : public ::testing::TestWithParam<LimitCase> {};

TEST_P(TraceRateLimitTest, OneLineAWindowAndTheCountHeldBack) {
  const LimitCase& c = GetParam();
  medialog::TraceRateLimit limit(c.windowMs);
  for (const Attempt& a : c.attempts) {
    // A marker that no case expects as a count, so a write on a held-back attempt shows up.
    uint32_t held = 12345;
    EXPECT_EQ(a.passes, limit.pass(a.atMs, &held)) << "at " << a.atMs;
    if (a.passes) {
      EXPECT_EQ(a.held, held) << "at " << a.atMs;
    } else {
      EXPECT_EQ(12345u, held) << "untouched when held back, at " << a.atMs;
    }
  }
}

// In the wrap case the first line passes 512 ms before the tick count returns to 0. Tick 0x1E7
// (487) is thus 999 ms later and held back, while 0x200 is 1024 ms later and passes with 2 held.
INSTANTIATE_TEST_SUITE_P(
    Windows, TraceRateLimitTest,
    ::testing::Values(
        LimitCase{"FirstPassesThenOneASecond",
                  1000,
                  {{5000, true, 0},
                   {5000, false, 0},
                   {5999, false, 0},
                   {6000, true, 2},
                   {6001, false, 0},
                   {9000, true, 1}}},
        // The window counts from the line that passed, not from the held ones.
        LimitCase{"HeldLinesDoNotMoveTheWindow",
                  100,
                  {{0, true, 0}, {99, false, 0}, {100, true, 1}, {150, false, 0}, {200, true, 1}}},
        // The tick count wraps at 2^32 ms.
        LimitCase{
            "AcrossTickWrap",
            1000,
            {{0xFFFFFE00u, true, 0}, {0x100u, false, 0}, {0x1E7u, false, 0}, {0x200u, true, 2}}}),
    [](const ::testing::TestParamInfo<LimitCase>& i) { return std::string(i.param.name); });

// The macro formats only what passes and ends the line with the count.
TEST(TraceRateLimitMacro, WritesTheLinesThatPassWithTheirCount) {
  testing_support::TraceCapture trace;
  medialog::TraceRateLimit limit;
  uint32_t now = 1000;
  int evaluated = 0;
  // Counts its own reads, which shows that the macro evaluates the time argument once per call.
  auto clock = [&] {
    ++evaluated;
    return now;
  };
  for (int i = 0; i < 50; ++i) {
    CM_TRACE_LIMITED(limit, clock(), medialog::kTraceWarning, "packet %d lost", i);
    now += 100;  // 50 lines over 5 s
  }
  // The clock now stands at 6000, 1000 ms after packet 40 passed, so this line passes and reports
  // packets 41 to 49.
  CM_TRACE_LIMITED(limit, clock(), medialog::kTraceWarning, "no argument");
  EXPECT_EQ(51, evaluated);
  EXPECT_EQ(5, trace.count(" lost ("));
  EXPECT_EQ(1, trace.count("packet 0 lost (0 like it held back)"));
  EXPECT_EQ(1, trace.count("packet 10 lost (9 like it held back)"));
  EXPECT_EQ(1, trace.count("packet 40 lost (9 like it held back)"));
  EXPECT_EQ(1, trace.count("no argument (9 like it held back)"));
  // A level the filter rejects does not read the clock.
  medialog::setTraceFilter(medialog::kTraceError);
  CM_TRACE_LIMITED(limit, clock(), medialog::kTraceWarning, "packet %d lost", 99);
  EXPECT_EQ(51, evaluated);
}

}  // namespace
