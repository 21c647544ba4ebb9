/*
 * Polls a condition, testing it before the clock so that even an expired deadline gets one check.
 */
#include "support/waiting.h"

#include <thread>

namespace testing_support {

bool pollUntil(const std::function<bool()>& done, Clock::time_point deadline, int pollMs) {
  for (;;) {
    if (done()) return true;
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(pollMs));
  }
}

}  // namespace testing_support
