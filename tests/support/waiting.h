// Waiting with deadlines, for tests that watch other threads or processes.
// Nothing here sleeps for a fixed time to let something happen: every wait
// ends as soon as its condition holds, or at its deadline.
#pragma once

#include <chrono>
#include <functional>

namespace testing_support {

using Clock = std::chrono::steady_clock;

inline Clock::time_point deadlineIn(int ms) { return Clock::now() + std::chrono::milliseconds(ms); }

// Milliseconds left until `deadline`, never below zero.
inline int msLeft(Clock::time_point deadline) {
  const auto left =
      std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left > 0 ? static_cast<int>(left) : 0;
}

// Checks `done` every `pollMs` until it holds (true) or `deadline` passes
// (false). For conditions nothing signals, such as a port that opens.
bool pollUntil(const std::function<bool()>& done, Clock::time_point deadline, int pollMs = 5);

}  // namespace testing_support
