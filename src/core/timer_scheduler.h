// Timer scheduling as an interface: media and protocol code schedule their
// timers through this, so tests can substitute a scheduler they fire by hand.
#pragma once

class ACE_Event_Handler;
class ACE_Time_Value;

namespace cm {

class ITimerScheduler {
 public:
  virtual ~ITimerScheduler() = default;
  // Fires handler->handle_timeout(now, arg) on the IO thread after `delay`,
  // then every `delay` when `repeat` is true. Returns the timer id, or -1.
  virtual int scheduleTimer(ACE_Event_Handler* handler, const void* arg,
                            const ACE_Time_Value& delay, bool repeat) = 0;
  // Cancels without calling the handler's handle_close.
  virtual int cancelTimer(int timerId) = 0;
};

}  // namespace cm
