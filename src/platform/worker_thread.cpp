#include "platform/worker_thread.h"

#include <errno.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstring>

#include "platform/thread_util.h"

namespace platform {

WorkerThread::WorkerThread(RunFunction run, void* object, int priority, const char* name,
                           int stopWaitMs)
    : run_(run), object_(object), priority_(priority), stopWaitMs_(stopWaitMs) {
  if (name != nullptr) {
    std::strncpy(name_, name, kMaxNameLength);
    name_[kMaxNameLength] = '\0';
    hasName_ = true;
  }
}

WorkerThread::~WorkerThread() {
  if (stop()) return;
  // The run function is still busy with this object: freeing it now would
  // pull the memory from under the thread, so wait for it to finish.
  std::unique_lock<std::mutex> guard(lock_);
  ended_.wait(guard, [this] { return dead_; });
  if (hasHandle_) {
    hasHandle_ = false;
    guard.unlock();
    pthread_join(handle_, nullptr);
  }
}

void WorkerThread::setNotAlive() { alive_.store(false); }

bool WorkerThread::setAffinity(int) { return false; }

bool WorkerThread::isDead() {
  std::lock_guard<std::mutex> guard(lock_);
  return dead_;
}

bool WorkerThread::start(uint32_t* threadId) {
  if (run_ == nullptr) return false;
  {
    std::lock_guard<std::mutex> guard(lock_);
    if (everStarted_) return false;
    everStarted_ = true;
    keepHandle_ = false;
    // Marked alive before the thread exists so that a stop() racing with
    // start() waits for it instead of taking it for ended.
    dead_ = false;
    alive_.store(true);

    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, kStackSize);
    const int rc = pthread_create(&handle_, &attr, &WorkerThread::threadEntry, this);
    pthread_attr_destroy(&attr);
    if (rc != 0) {
      dead_ = true;
      alive_.store(false);
      return false;
    }
    hasHandle_ = true;
  }
  started_.wait(WaitEvent::kInfinite);
  if (threadId != nullptr) *threadId = threadId_.load();
  applyPriority();
  return true;
}

bool WorkerThread::niceOffsetForPriority(int priority, int* offset) {
  switch (priority) {
    case kLowPriority: *offset = 5; return true;
    case kNormalPriority: *offset = 0; return true;
    case kHighPriority: *offset = -5; return true;
    case kHighestPriority: *offset = -10; return true;
    case kRealtimePriority: *offset = -20; return true;
    default: return false;
  }
}

void WorkerThread::applyPriority() {
  int offset = 0;
  if (!niceOffsetForPriority(priority_, &offset) || offset == 0) return;
  // On Linux PRIO_PROCESS with a thread id reads and changes that thread
  // only. The new thread inherited its creator's nice value; the priority
  // moves it relative to that. Failure (no privilege to raise it) leaves the
  // inherited value.
  const id_t tid = static_cast<id_t>(threadId_.load());
  errno = 0;
  const int inherited = getpriority(PRIO_PROCESS, tid);
  if (inherited == -1 && errno != 0) return;
  const int nice = std::max(-20, std::min(19, inherited + offset));
  (void)setpriority(PRIO_PROCESS, tid, nice);
}

void* WorkerThread::threadEntry(void* self) {
  static_cast<WorkerThread*>(self)->body();
  return nullptr;
}

void WorkerThread::body() {
  threadId_.store(currentThreadId());
  started_.set();

  const int id = static_cast<int>(threadId_.load());
  if (TraceHook hook = traceHook()) {
    if (hasName_)
      hook(kPlatformTraceStateInfo, kPlatformTraceModule, id, "Thread with name:%s started ",
           name_);
    else
      hook(kPlatformTraceStateInfo, kPlatformTraceModule, id, "Thread without name started");
  }
  if (hasName_) setCurrentThreadName(name_);

  do {
    if (!run_(object_)) {
      alive_.store(false);
      break;
    }
  } while (alive_.load());

  if (TraceHook hook = traceHook()) {
    if (hasName_)
      hook(kPlatformTraceStateInfo, kPlatformTraceModule, id, "Thread with name:%s stopped", name_);
    else
      hook(kPlatformTraceStateInfo, kPlatformTraceModule, id, "Thread without name stopped");
  }

  std::lock_guard<std::mutex> guard(lock_);
  if (!keepHandle_ && hasHandle_) {
    // Nobody is going to join: let the thread clean up after itself.
    pthread_detach(handle_);
    hasHandle_ = false;
  }
  dead_ = true;
  // Notified under the lock: once a waiter sees dead_ it may destroy this.
  ended_.notify_all();
}

bool WorkerThread::stop() {
  if (!isDead() && threadId_.load() == currentThreadId()) {
    // Called by the run function itself: it cannot wait for its own end.
    // The loop ends after this call; the thread then releases itself.
    alive_.store(false);
    return false;
  }
  std::unique_lock<std::mutex> guard(lock_);
  keepHandle_ = true;
  alive_.store(false);
  bool ended = dead_;
  if (hasHandle_ && !dead_) {
    ended =
        ended_.wait_for(guard, std::chrono::milliseconds(stopWaitMs_), [this] { return dead_; });
  }
  if (hasHandle_ && dead_) {
    // The thread has done its last access to this object; reap it.
    hasHandle_ = false;
    const pthread_t handle = handle_;
    guard.unlock();
    pthread_join(handle, nullptr);
    return true;
  }
  return ended;
}

}  // namespace platform
