// A timer scheduler for tests, driven by a manual tick source: timers wait
// until fireDue() runs those whose delay has passed on the test's clock, so
// no test waits for a timeout. Header only (it needs core/ and ACE, which
// the tests that use it link). Scheduling and firing may happen on
// different threads; handlers run on the thread that calls fireDue().
#pragma once

#include <ace/Event_Handler.h>
#include <ace/Time_Value.h>

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <vector>

#include "core/timer_scheduler.h"
#include "platform/tick_clock.h"

namespace testing_support {

class ManualTimers : public cm::ITimerScheduler {
 public:
  // Without a clock, timers fire only through fireWhere().
  explicit ManualTimers(const platform::ManualTickSource* clock = nullptr) : clock_(clock) {}

  int scheduleTimer(ACE_Event_Handler* handler, const void* arg, const ACE_Time_Value& delay,
                    bool) override {
    std::lock_guard<std::mutex> lock(mutex_);
    const int id = next_++;
    const uint32_t delayMs = static_cast<uint32_t>(delay.msec());
    const uint32_t now = clock_ != nullptr ? clock_->nowMs() : 0;
    timers_[id] = Timer{handler, arg, delayMs, now + delayMs};
    lastDelayMs_ = delayMs;
    return id;
  }
  int cancelTimer(int id) override {
    std::lock_guard<std::mutex> lock(mutex_);
    return timers_.erase(id) != 0 ? 0 : -1;
  }

  // Which timers fireWhere() and countWhere() pick, by their delay and the
  // tick at which they are due.
  using Pick = std::function<bool(uint32_t delayMs, uint32_t dueMs)>;

  // Fires every timer due by the clock's now, one by one (one cancelled by
  // an earlier handler does not fire; one armed by a handler waits for the
  // next call). Returns how many fired.
  int fireDue() {
    const uint32_t now = clock_ != nullptr ? clock_->nowMs() : 0;
    return fireWhere(
        [now](uint32_t, uint32_t dueMs) { return static_cast<int32_t>(now - dueMs) >= 0; });
  }
  // Fires the picked timers in the same way, whatever the clock says.
  int fireWhere(const Pick& pick) {
    std::vector<int> picked;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      for (const auto& t : timers_)
        if (pick(t.second.delayMs, t.second.dueMs)) picked.push_back(t.first);
    }
    int fired = 0;
    for (int id : picked) {
      Timer t;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = timers_.find(id);
        if (it == timers_.end()) continue;
        t = it->second;
        timers_.erase(it);
      }
      t.handler->handle_timeout(ACE_Time_Value::zero, t.arg);
      ++fired;
    }
    return fired;
  }
  int countWhere(const Pick& pick) {
    std::lock_guard<std::mutex> lock(mutex_);
    int n = 0;
    for (const auto& t : timers_) n += pick(t.second.delayMs, t.second.dueMs) ? 1 : 0;
    return n;
  }
  size_t pending() {
    std::lock_guard<std::mutex> lock(mutex_);
    return timers_.size();
  }
  // The delay of the timer scheduled last.
  uint32_t lastDelayMs() {
    std::lock_guard<std::mutex> lock(mutex_);
    return lastDelayMs_;
  }

 private:
  struct Timer {
    ACE_Event_Handler* handler = nullptr;
    const void* arg = nullptr;
    uint32_t delayMs = 0;
    uint32_t dueMs = 0;
  };
  const platform::ManualTickSource* clock_;
  std::mutex mutex_;
  std::map<int, Timer> timers_;
  int next_ = 1;
  uint32_t lastDelayMs_ = 0;
};

}  // namespace testing_support
