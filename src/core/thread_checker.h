// Thread affinity made checkable: an object that may only be used on one
// thread (the IO thread, or a test's own thread when a test drives it
// directly) holds a ThreadChecker and states it at its entries with
// CM_DCHECK_RUN_ON. A call on any other thread is a programming error and
// aborts in debug builds; release builds compile the check out.
//
// The checker binds to the first thread that checks it, so an object
// created on one thread and handed to the one that uses it needs nothing
// more. detach() lets an object that outlives its thread (a process-wide
// manager across a server restart) be bound again by the next one.
#pragma once

#include <mutex>
#include <thread>

#include "core/fatal_assert.h"

namespace cm {

class ThreadChecker {
 public:
  ThreadChecker() = default;
  ThreadChecker(const ThreadChecker&) = delete;
  ThreadChecker& operator=(const ThreadChecker&) = delete;

  // True on the owning thread; an unbound checker binds to the caller.
  bool isCurrent() const {
    std::lock_guard<std::mutex> lock(lock_);
    const std::thread::id self = std::this_thread::get_id();
    if (owner_ == std::thread::id()) owner_ = self;
    return owner_ == self;
  }

  // Binds to `owner` (a thread that will use the object from now on).
  void bindTo(std::thread::id owner) {
    std::lock_guard<std::mutex> lock(lock_);
    owner_ = owner;
  }

  // Unbinds: the next check binds again.
  void detach() { bindTo(std::thread::id()); }

 private:
  mutable std::mutex lock_;
  mutable std::thread::id owner_;  // default id: unbound
};

}  // namespace cm

#if !defined(NDEBUG) || defined(PRAVIK_DCHECK_ALWAYS_ON)
#define CM_DCHECK_IS_ON 1
#define CM_DCHECK_RUN_ON(checker) \
  CM_FATAL_ASSERT((checker)->isCurrent(), "called off its owning thread: " #checker)
#else
#define CM_DCHECK_IS_ON 0
#define CM_DCHECK_RUN_ON(checker) \
  do {                            \
    (void)sizeof(checker);        \
  } while (0)
#endif
