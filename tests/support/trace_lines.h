// A table of trace lines for a parameterised test: each case runs a trigger
// on a fresh fixture and names the texts the trace must then hold (and one it
// must not). For the lines that are what a user reads, checked in one place;
// tests of behaviour check the behaviour's effect instead.
//
//   class FooTraceLines : public FooTest,
//                         public ::testing::WithParamInterface<TraceLineCase<FooTraceLines>> {
//    public:
//     static std::vector<TraceLineCase<FooTraceLines>> cases();
//   };
//   TEST_P(FooTraceLines, AreWritten) { expectTraceLines(GetParam(), *this); }
//   INSTANTIATE_TEST_SUITE_P(Foo, FooTraceLines, ::testing::ValuesIn(FooTraceLines::cases()),
//                            traceLineCaseName<FooTraceLines>);
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "support/trace_capture.h"

namespace testing_support {

template <class Fixture>
struct TraceLineCase {
  const char* name;  // the test's name: letters and digits only
  std::function<void(Fixture&)> trigger;
  std::vector<std::string> needles;  // each in some line once the trigger returns
  const char* absent = nullptr;      // in no line traced before the trigger returned
};

template <class Fixture>
void PrintTo(const TraceLineCase<Fixture>& c, std::ostream* os) {
  *os << c.name;
}

template <class Fixture>
std::string traceLineCaseName(const ::testing::TestParamInfo<TraceLineCase<Fixture>>& info) {
  return info.param.name;
}

// Runs the case's trigger on `fixture` (the test, derived from Fixture) with
// the trace collected, then checks its lines.
template <class Fixture, class Test>
void expectTraceLines(const TraceLineCase<Fixture>& c, Test& fixture) {
  TraceCapture trace;
  c.trigger(fixture);
  for (const std::string& needle : c.needles) EXPECT_TRUE(trace.waitFor(needle)) << needle;
  if (c.absent != nullptr) {
    EXPECT_EQ(trace.count(c.absent), 0) << c.absent;
  }
}

}  // namespace testing_support
