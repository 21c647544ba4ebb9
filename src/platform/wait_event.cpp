/*
 * Builds the event from a flag, a mutex and a condition variable: set() raises the flag and wakes
 * a waiter, and a successful wait() lowers it again. Operations report failure at once when the
 * condition variable could not be created.
 */
#include "platform/wait_event.h"

#include <errno.h>
#include <time.h>

namespace platform {

WaitEvent::WaitEvent() {
  pthread_mutex_init(&mutex_, nullptr);
  pthread_condattr_t attr;
  pthread_condattr_init(&attr);
  // Must match the clock wait() takes its deadline from, or the timed wait would compare two
  // unrelated times.
  pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
  valid_ = pthread_cond_init(&cond_, &attr) == 0;
  pthread_condattr_destroy(&attr);
}

WaitEvent::~WaitEvent() {
  if (valid_) pthread_cond_destroy(&cond_);
  pthread_mutex_destroy(&mutex_);
}

bool WaitEvent::set() {
  if (!valid_) return false;
  pthread_mutex_lock(&mutex_);
  signaled_ = true;
  // Signalled under the lock: the waiter may destroy the event as soon as it
  // returns.
  const int rc = pthread_cond_signal(&cond_);
  pthread_mutex_unlock(&mutex_);
  return rc == 0;
}

bool WaitEvent::reset() {
  if (!valid_) return false;
  pthread_mutex_lock(&mutex_);
  signaled_ = false;
  pthread_mutex_unlock(&mutex_);
  return true;
}

int WaitEvent::wait(int milliseconds) {
  if (!valid_) return kError;
  timespec deadline{};
  if (milliseconds >= 0) {
    if (clock_gettime(CLOCK_MONOTONIC, &deadline) != 0) return kError;
    deadline.tv_sec += milliseconds / 1000;
    deadline.tv_nsec += static_cast<long>(milliseconds % 1000) * 1000000L;
    // pthread_cond_timedwait rejects nanoseconds of a full second or more. Waiting 1500 ms from
    // 10.7 s gives 11 s and 1,200,000,000 ns, carried to 12.2 s.
    if (deadline.tv_nsec >= 1000000000L) {
      deadline.tv_sec += 1;
      deadline.tv_nsec -= 1000000000L;
    }
  }
  pthread_mutex_lock(&mutex_);
  int result = kSignaled;
  // The flag decides, not the wake-up: spurious wake-ups wait again, and a signal set beforehand
  // returns without blocking, even with a time-out of 0.
  while (!signaled_) {
    const int rc = milliseconds >= 0 ? pthread_cond_timedwait(&cond_, &mutex_, &deadline)
                                     : pthread_cond_wait(&cond_, &mutex_);
    if (rc == ETIMEDOUT) {
      // set() may run after the time expires but before this thread has the mutex back; that
      // signal still counts.
      result = signaled_ ? kSignaled : kTimeout;
      break;
    }
    if (rc != 0) {
      result = kError;
      break;
    }
  }
  if (result == kSignaled) signaled_ = false;
  pthread_mutex_unlock(&mutex_);
  return result;
}

}  // namespace platform
