/*
 * Implements the lock on a pthread mutex, made recursive through its attributes at construction.
 */
#include "platform/critical_section.h"

namespace platform {

CriticalSectionLock::CriticalSectionLock() {
  pthread_mutexattr_t attr;
  pthread_mutexattr_init(&attr);
  pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
  pthread_mutex_init(&mutex_, &attr);
  // An initialised mutex no longer depends on the attribute object, so it can go.
  pthread_mutexattr_destroy(&attr);
}

CriticalSectionLock::~CriticalSectionLock() { pthread_mutex_destroy(&mutex_); }

void CriticalSectionLock::enter() { pthread_mutex_lock(&mutex_); }

void CriticalSectionLock::leave() { pthread_mutex_unlock(&mutex_); }

}  // namespace platform
