// An auto-reset event: set() releases exactly one wait (the next one, if
// nobody waits yet) and the event is non-signalled again afterwards. Waits are
// measured on CLOCK_MONOTONIC, so wall-clock jumps do not shorten or stretch
// them.
#pragma once

#include <pthread.h>

namespace platform {

class WaitEvent {
 public:
  // Results of wait().
  enum WaitResult : int {
    kSignaled = 1,
    kError = 2,
    kTimeout = 3,
  };
  // A negative time-out waits without limit.
  static constexpr int kInfinite = -1;

  WaitEvent();
  virtual ~WaitEvent();
  WaitEvent(const WaitEvent&) = delete;
  WaitEvent& operator=(const WaitEvent&) = delete;

  // Signals the event; true on success.
  virtual bool set();
  // Clears a pending signal; true on success.
  virtual bool reset();
  // Waits until the event is signalled (and clears it) or `milliseconds`
  // have passed: kSignaled, kTimeout or kError.
  virtual int wait(int milliseconds);

 private:
  pthread_mutex_t mutex_;
  pthread_cond_t cond_;
  bool signaled_ = false;
  bool valid_ = false;
};

}  // namespace platform
