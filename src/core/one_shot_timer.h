// One one-shot timer of an owner that keeps a single timer armed for its
// earliest deadline: the scheduler it runs on, the tick source the owner
// reads time from, and the id of the armed timer. Moving to another
// scheduler cancels the armed timer; the owner arms it again.
//
// IO thread only, like its owners.
#pragma once

#include <ace/Event_Handler.h>
#include <ace/Time_Value.h>

#include <cstdint>

#include "core/timer_scheduler.h"
#include "platform/tick_clock.h"

namespace cm {

class OneShotTimer {
 public:
  // `handler->handle_timeout` is called with `arg` when the timer fires.
  OneShotTimer(ACE_Event_Handler* handler, const void* arg)
      : handler_(handler), arg_(arg), ticks_(&platform::systemTickSource()) {}
  ~OneShotTimer() { cancel(); }
  OneShotTimer(const OneShotTimer&) = delete;
  OneShotTimer& operator=(const OneShotTimer&) = delete;

  // Null: the system tick clock.
  void setTickSource(const platform::TickSource* ticks) {
    ticks_ = ticks != nullptr ? ticks : &platform::systemTickSource();
  }
  uint32_t nowMs() const { return ticks_->nowMs(); }

  // False when `timers` is the scheduler already; otherwise the armed timer
  // is cancelled and the owner arms it again on the new one.
  bool setScheduler(ITimerScheduler* timers) {
    if (timers == timers_) return false;
    cancel();
    timers_ = timers;
    return true;
  }
  ITimerScheduler* scheduler() const { return timers_; }

  bool armed() const { return id_ != -1; }
  // Cancels the armed timer and schedules one `delayMs` from now (at least
  // 1 ms). False when there is no scheduler or it refused.
  bool arm(uint32_t delayMs) {
    cancel();
    if (timers_ == nullptr) return false;
    ACE_Time_Value delay;
    delay.msec(static_cast<long>(delayMs == 0 ? 1 : delayMs));
    const int id = timers_->scheduleTimer(handler_, arg_, delay, false);
    if (id < 0) return false;
    id_ = id;
    return true;
  }
  void cancel() {
    if (id_ == -1) return;
    if (timers_ != nullptr) timers_->cancelTimer(id_);
    id_ = -1;
  }
  // In handle_timeout: true when `arg` is this timer's firing while it is
  // armed; it is no longer armed then (the id may be given to another timer).
  bool takeFiring(const void* arg) {
    if (arg != arg_ || id_ == -1) return false;
    id_ = -1;
    return true;
  }

 private:
  ACE_Event_Handler* handler_;
  const void* arg_;
  const platform::TickSource* ticks_;
  ITimerScheduler* timers_ = nullptr;
  int id_ = -1;
};

}  // namespace cm
