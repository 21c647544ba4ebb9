// The IO thread's timer queue: a heap on CLOCK_MONOTONIC, so that a change of
// the wall clock never shifts a timer, whose waits are whole milliseconds
// rounded up.
//
// ACE's epoll reactor turns the wait the queue asks for into the whole
// milliseconds epoll_wait takes by cutting off the rest: a timer due in
// 0.7 ms became a wait of 0, epoll_wait returned at once with nothing to do,
// the timer was still not due, and the loop spun (about twenty empty
// epoll_wait calls before every 20 ms tick of a channel that receives
// nothing). Rounded up, the reactor sleeps until the timer is due and fires
// it at most 1 ms late.
#pragma once

#include <ace/Event_Handler_Handle_Timeout_Upcall.h>
#include <ace/Monotonic_Time_Policy.h>
#include <ace/Recursive_Thread_Mutex.h>
#include <ace/Synch_Traits.h>
#include <ace/Time_Value.h>
#include <ace/Timer_Heap_T.h>

namespace cm {

using MonotonicTimerHeapBase =
    ACE_Timer_Heap_T<ACE_Event_Handler*, ACE_Event_Handler_Handle_Timeout_Upcall,
                     ACE_SYNCH_RECURSIVE_MUTEX, ACE_Monotonic_Time_Policy>;

// A wait rounded up to the next whole millisecond (unchanged when it is one).
inline ACE_Time_Value roundUpToMillisecond(const ACE_Time_Value& wait) {
  const suseconds_t rest = wait.usec() % 1000;
  if (rest == 0) return wait;
  return wait + ACE_Time_Value(0, 1000 - rest);
}

// Used by the IO thread only (the reactor asks on its own thread).
class MonotonicTimerHeap : public MonotonicTimerHeapBase {
 public:
  ACE_Time_Value* calculate_timeout(ACE_Time_Value* max) override {
    return roundUp(MonotonicTimerHeapBase::calculate_timeout(max));
  }
  ACE_Time_Value* calculate_timeout(ACE_Time_Value* max, ACE_Time_Value* the_timeout) override {
    return roundUp(MonotonicTimerHeapBase::calculate_timeout(max, the_timeout));
  }

 private:
  // The base may hand back the caller's own `max`: the rounded value goes to
  // a member instead, so the caller's is never changed.
  ACE_Time_Value* roundUp(ACE_Time_Value* wait) {
    if (wait == nullptr) return nullptr;
    rounded_ = roundUpToMillisecond(*wait);
    return &rounded_;
  }

  ACE_Time_Value rounded_;
};

}  // namespace cm
