// A recursive lock: the thread that holds it may enter again, and must leave
// as many times as it entered.
#pragma once

#include <pthread.h>

namespace platform {

class CriticalSectionLock {
 public:
  CriticalSectionLock();
  virtual ~CriticalSectionLock();
  CriticalSectionLock(const CriticalSectionLock&) = delete;
  CriticalSectionLock& operator=(const CriticalSectionLock&) = delete;

  virtual void enter();
  virtual void leave();

 private:
  pthread_mutex_t mutex_;
};

// Holds a CriticalSectionLock for the lifetime of the guard.
class CriticalSectionGuard {
 public:
  explicit CriticalSectionGuard(CriticalSectionLock& lock) : lock_(lock) { lock_.enter(); }
  ~CriticalSectionGuard() { lock_.leave(); }
  CriticalSectionGuard(const CriticalSectionGuard&) = delete;
  CriticalSectionGuard& operator=(const CriticalSectionGuard&) = delete;

 private:
  CriticalSectionLock& lock_;
};

}  // namespace platform
