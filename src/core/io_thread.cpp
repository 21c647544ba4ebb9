#include "core/io_thread.h"

#include <ace/Event_Handler.h>
#include <ace/Event_Handler_Handle_Timeout_Upcall.h>
#include <ace/Log_Msg.h>
#include <ace/Monotonic_Time_Policy.h>
#include <ace/Reactor.h>
#include <ace/Recursive_Thread_Mutex.h>
#include <ace/Thread.h>
#include <ace/Timer_Heap_T.h>
#include <pthread.h>
#include <sched.h>
#include <sys/epoll.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>

#include "core/monotonic_timer_heap.h"
#include "core/reactor_factory.h"
#include "platform/thread_util.h"
#include "trace/trace.h"

namespace cm {

namespace {

constexpr int kMaxNotificationsPerPass = 128;
constexpr long kSliceUsec = 20000;  // one reactor wait: 20 ms
constexpr size_t kStackSize = 0x200000;
// Readiness reports taken by one wait of the loop.
constexpr int kMaxEventsPerWait = 64;
// The scheduler slice the thread asks for. A pass (a burst of datagrams,
// the reactor's handlers, the posted events) takes well under this; with
// the default slice (about 3 ms on a machine of 8 to 15 cores) a datagram
// that arrives while the thread's CPU runs other work waits for the end of
// that work's slice, which put milliseconds between a unit's last packet
// and its delivery whenever the machine was busy.
constexpr uint32_t kSchedulerSliceUs = 200;
// Interrupt moderation for the readers. Every wake-up costs the thread a
// context switch, several times what reading one datagram costs; when
// datagrams come closer together than this (a reader pass found something
// within twice this time of the previous one and took less than this), the
// loop sleeps this long before its next wait, so that the wait finds several
// datagrams queued and one pass reads them all. A sparse stream (one that
// leaves the socket empty for longer) is read at once as before, and so is
// a backlog (a pass that took longer). The hold delays a datagram by at
// most this much.
constexpr long kReaderHoldUsec = 150;

}  // namespace

// The thread, its reactor and its event queue. Lock order: the queue mutex
// and the state mutex are never held together.
class IOThread::Loop {
 public:
  Loop();
  ~Loop();

  int start(bool wait);
  int stop();
  void join();
  void shutdown();
  int run();
  int postEvent(IEvent* event);
  int scheduleTimer(ACE_Event_Handler* handler, const void* arg, const ACE_Time_Value& delay,
                    bool repeat);
  int cancelTimer(int timerId);
  int addReader(ACE_Event_Handler* handler);
  int removeReader(ACE_Event_Handler* handler);
  bool isCurrentThread() const;
  ACE_Reactor* reactor() const { return reactor_; }
  int64_t longestPassGapUsec() const { return longestGapUsec_.load(std::memory_order_relaxed); }

 private:
  // Receives the reactor notification sent when the queue turns non-empty.
  class QueueEventHandle : public ACE_Event_Handler {
   public:
    explicit QueueEventHandle(Loop* owner) : owner_(owner) {}
    int handle_input(ACE_HANDLE) override {
      owner_->drain();
      return 0;
    }

   private:
    Loop* owner_;
  };

  static ACE_THR_FUNC_RETURN threadMain(void* arg);
  void onThreadStart();
  void onThreadStop();
  void drain();
  static void runEvent(IEvent* event);
  // One pass's reader dispatch; true when the reactor reported readiness.
  // *readersReady is set when a reader was dispatched.
  bool dispatchReaders(int ready, bool* readersReady);
  // One zero-time pass of the reactor (a due timer, notifications, one
  // handler).
  void runReactorPass();
  void expireTimers();

  const std::string name_ = "cm.iothread";

  // Written by the IO thread in onThreadStart, read by any thread.
  std::atomic<bool> spawned_{false};
  std::atomic<bool> haveSelf_{false};
  std::atomic<ACE_thread_t> self_{};
  std::atomic<int> threadId_{0};  // kernel thread id, for the trace
  ACE_hthread_t handle_{};
  bool joined_ = false;

  MonotonicTimerHeap* timerQueue_ = nullptr;
  ACE_Reactor* reactor_ = nullptr;  // owns its epoll reactor
  QueueEventHandle* queueHandle_ = nullptr;
  // The loop's epoll instance: the readers, and the reactor's descriptor
  // under the address of reactorMark_.
  int epollFd_ = -1;
  char reactorMark_ = 0;
  const int* heldEvent_ = nullptr;  // see reactorHeldEvent
  std::array<epoll_event, kMaxEventsPerWait> ready_{};
  // While a pass dispatches readers: the reports not dispatched yet are
  // ready_[nextReady_ .. readyCount_); a reader removed meanwhile is
  // blanked there.
  int nextReady_ = 0;
  int readyCount_ = 0;
  std::atomic<bool> closed_{false};
  // Set by stop() from any thread; the loop checks it between slices. ACE's
  // own end-of-loop flag is a plain int read by the loop, so it is only set
  // from the IO thread itself once the loop has ended.
  std::atomic<bool> stopRequested_{false};

  std::mutex queueLock_;  // guards queue_
  std::deque<IEvent*> queue_;
  std::atomic<int> count_{0};  // read without the lock by the loop

  std::mutex stateLock_;  // guards running_
  std::condition_variable startedCv_;
  bool running_ = false;

  // The longest time between the starts of two passes of the loop: a 20 ms
  // wait when idle, more when a handler or an event held the thread.
  std::atomic<int64_t> longestGapUsec_{0};
};

IOThread::Loop::Loop() {
  timerQueue_ = new MonotonicTimerHeap();
  // epoll: no FD_SETSIZE ceiling, and a wait costs the same whatever the
  // number of registered sockets.
  reactor_ = makeReactor(timerQueue_).release();
  reactor_->max_notify_iterations(kMaxNotificationsPerPass);
  queueHandle_ = new QueueEventHandle(this);
  epollFd_ = ::epoll_create1(EPOLL_CLOEXEC);
  const int reactorFd = reactorPollHandle(reactor_);
  heldEvent_ = reactorHeldEvent(reactor_);
  epoll_event e{};
  e.events = EPOLLIN;
  e.data.ptr = &reactorMark_;
  if (epollFd_ < 0 || reactorFd < 0 || ::epoll_ctl(epollFd_, EPOLL_CTL_ADD, reactorFd, &e) != 0) {
    CM_TRACE(medialog::kTraceError, "Thread '%s' cannot set up its epoll loop, error %d",
             name_.c_str(), errno);
  }
}

IOThread::Loop::~Loop() {
  shutdown();
  delete reactor_;
  delete timerQueue_;  // the reactor never deletes a queue it was given
  delete queueHandle_;
  if (epollFd_ >= 0) ::close(epollFd_);
}

int IOThread::Loop::start(bool wait) {
  if (spawned_.load()) {
    CM_TRACE(medialog::kTraceError, "Thread '%s' already started.", name_.c_str());
    return -1;
  }
  char name[256];
  std::snprintf(name, sizeof(name), "%s", name_.c_str());
  ACE_thread_t tid{};
  int rc = ACE_Thread::spawn(&IOThread::Loop::threadMain, this, THR_NEW_LWP | THR_JOINABLE, &tid,
                             &handle_, ACE_DEFAULT_THREAD_PRIORITY, nullptr, kStackSize);
  if (rc != 0) {
    CM_TRACE(medialog::kTraceError, "Thread '%s' spawn failed.", name);
    return -1;
  }
  spawned_.store(true);
  CM_TRACE(medialog::kTraceDebugInfo, "Thread '%s',spawn now stack size:%d priority_max:%d.", name,
           0, sched_get_priority_max(SCHED_RR));
  if (wait) {
    std::unique_lock<std::mutex> lock(stateLock_);
    startedCv_.wait(lock, [this] { return running_; });
  }
  return 0;
}

ACE_THR_FUNC_RETURN IOThread::Loop::threadMain(void* arg) {
  auto* self = static_cast<Loop*>(arg);
  self->onThreadStart();
  self->run();
  self->onThreadStop();
  return 0;
}

void IOThread::Loop::onThreadStart() {
  pthread_setname_np(pthread_self(), name_.c_str());
  self_.store(ACE_Thread::self());
  haveSelf_.store(true);
  threadId_.store(static_cast<int>(::syscall(SYS_gettid)));
  reactor_->owner(ACE_Thread::self());
  const bool sliceTaken = platform::requestSchedulerSlice(kSchedulerSliceUs);
  ACE_LOG_MSG->open("AceTP Test", ACE_Log_Msg::STDERR);
  {
    std::lock_guard<std::mutex> lock(stateLock_);
    running_ = true;
  }
  startedCv_.notify_all();
  CM_TRACE(medialog::kTraceDebug, "Thread %d started.", threadId_.load());
  CM_TRACE(medialog::kTraceDebug, "Thread %d scheduler slice %u us%s", threadId_.load(),
           platform::currentSchedulerSliceUs(), sliceTaken ? "" : " (request refused)");
}

void IOThread::Loop::onThreadStop() {
  CM_TRACE(medialog::kTraceDebug, "Thread %d stopped.", threadId_.load());
  std::lock_guard<std::mutex> lock(stateLock_);
  running_ = false;
}

int IOThread::Loop::run() {
  if (reactor_ == nullptr || epollFd_ < 0) return -2;
  if (!haveSelf_.load()) return -3;
  CM_TRACE(medialog::kTraceDebugInfo, "Thread '%s', id(%d) start run event loop.", name_.c_str(),
           threadId_.load());
  using SteadyClock = std::chrono::steady_clock;
  SteadyClock::time_point now = SteadyClock::now();
  SteadyClock::time_point lastPass = now;
  // When readers last had something (far in the past: none yet).
  SteadyClock::time_point lastReaders = now - std::chrono::seconds(1);
  // An event the reactor took from epoll and still holds is not shown by its
  // descriptor: the next pass then waits for nothing.
  bool reactorHolds = false;
  bool dense = false;
  while (!stopRequested_.load()) {
    const int64_t gap =
        std::chrono::duration_cast<std::chrono::microseconds>(now - lastPass).count();
    lastPass = now;
    if (gap > longestGapUsec_.load(std::memory_order_relaxed))
      longestGapUsec_.store(gap, std::memory_order_relaxed);
    // The wait: the 20 ms slice, or less when a timer is due sooner (whole
    // milliseconds rounded up, so a timer never comes back early).
    ACE_Time_Value slice(0, kSliceUsec);
    const ACE_Time_Value* wait = timerQueue_->calculate_timeout(&slice);
    int waitMs = reactorHolds ? 0 : static_cast<int>(wait->msec());
    const SteadyClock::time_point due = now + std::chrono::milliseconds(waitMs);
    // Datagrams arriving closely spaced: let the next ones gather before the
    // wait, so that one wake-up reads several (see kReaderHoldUsec). Only
    // when nothing else is due within the hold.
    if (dense && waitMs > 0 && count_.load(std::memory_order_relaxed) == 0) {
      const timespec hold{0, kReaderHoldUsec * 1000};
      ::clock_nanosleep(CLOCK_MONOTONIC, 0, &hold, nullptr);
      --waitMs;  // the hold counts against the wait (never past the due time)
    }
    const int ready = ::epoll_wait(epollFd_, ready_.data(), kMaxEventsPerWait, waitMs);
    const SteadyClock::time_point woke = SteadyClock::now();
    bool readersReady = false;
    const bool reactorReady = dispatchReaders(ready, &readersReady) || reactorHolds;
    now = SteadyClock::now();
    // Dense: readers had something again soon after the last time, and read
    // it quickly. A pass that took longer than the hold (a full budget, the
    // socket possibly not empty: overload) is followed at once by the next.
    const bool readersWereDense =
        readersReady && woke - lastReaders <= std::chrono::microseconds(2 * kReaderHoldUsec);
    dense = readersWereDense && now - woke < std::chrono::microseconds(kReaderHoldUsec);
    if (readersReady) lastReaders = woke;
    // A timer or the end of the slice is due (also while readers keep the
    // wait from timing out): the timers that are due fire. The reactor's own
    // zero-time pass would not fire them: it dispatches timers only after a
    // wait that a timer ended.
    if (now >= due) expireTimers();
    if (reactorReady) runReactorPass();
    reactorHolds = heldEvent_ != nullptr && *heldEvent_ != ACE_INVALID_HANDLE;
    if (count_.load(std::memory_order_relaxed) != 0) drain();
  }
  reactor_->end_reactor_event_loop();
  CM_TRACE(medialog::kTraceDebugInfo, "Thread '%s' longest gap between passes %lld us.",
           name_.c_str(), static_cast<long long>(longestGapUsec_.load()));
  CM_TRACE(medialog::kTraceDebugInfo, "Thread '%s', id(%d) exit.", name_.c_str(), threadId_.load());
  return 0;
}

bool IOThread::Loop::dispatchReaders(int ready, bool* readersReady) {
  bool reactorReady = false;
  readyCount_ = ready > 0 ? ready : 0;
  for (nextReady_ = 0; nextReady_ < readyCount_;) {
    void* const tag = ready_[static_cast<size_t>(nextReady_++)].data.ptr;
    if (tag == &reactorMark_) {
      reactorReady = true;
      continue;
    }
    if (tag == nullptr) continue;  // removed earlier in this pass
    *readersReady = true;
    auto* handler = static_cast<ACE_Event_Handler*>(tag);
    try {
      if (handler->handle_input(handler->get_handle()) < 0) {
        // As the reactor does: a handler that refuses more input is removed
        // and told.
        const ACE_HANDLE fd = handler->get_handle();
        removeReader(handler);
        handler->handle_close(fd, ACE_Event_Handler::READ_MASK);
      }
    } catch (...) {
      CM_TRACE(medialog::kTraceError, "Thread '%s' handler error.", name_.c_str());
    }
  }
  readyCount_ = 0;
  nextReady_ = 0;
  return reactorReady;
}

void IOThread::Loop::runReactorPass() {
  ACE_Time_Value now(ACE_Time_Value::zero);
  try {
    reactor_->handle_events(now);
  } catch (...) {
    // A handler that throws must not take the whole library down.
    CM_TRACE(medialog::kTraceError, "Thread '%s' handler error.", name_.c_str());
  }
}

void IOThread::Loop::expireTimers() {
  try {
    timerQueue_->expire();
  } catch (...) {
    CM_TRACE(medialog::kTraceError, "Thread '%s' handler error.", name_.c_str());
  }
}

int IOThread::Loop::addReader(ACE_Event_Handler* handler) {
  if (handler == nullptr || epollFd_ < 0) return -1;
  epoll_event e{};
  e.events = EPOLLIN;
  e.data.ptr = handler;
  if (::epoll_ctl(epollFd_, EPOLL_CTL_ADD, handler->get_handle(), &e) != 0) {
    CM_TRACE(medialog::kTraceError, "Thread '%s' cannot serve fd:%d, error %d", name_.c_str(),
             static_cast<int>(handler->get_handle()), errno);
    return -1;
  }
  return 0;
}

int IOThread::Loop::removeReader(ACE_Event_Handler* handler) {
  if (handler == nullptr || epollFd_ < 0) return -1;
  // Reports of this pass not dispatched yet must not reach it any more (a
  // pass runs on the IO thread; elsewhere the loop is not dispatching).
  for (int i = nextReady_; isCurrentThread() && i < readyCount_; ++i) {
    if (ready_[static_cast<size_t>(i)].data.ptr == handler) {
      ready_[static_cast<size_t>(i)].data.ptr = nullptr;
    }
  }
  epoll_event e{};
  return ::epoll_ctl(epollFd_, EPOLL_CTL_DEL, handler->get_handle(), &e) == 0 ? 0 : -1;
}

int IOThread::Loop::stop() {
  bool running;
  {
    std::lock_guard<std::mutex> lock(stateLock_);
    running = running_;
  }
  stopRequested_.store(true);
  // Wake the loop now rather than at the end of its 20 ms slice.
  if (reactor_ != nullptr && running) reactor_->notify();
  if (running) {
    CM_TRACE(medialog::kTraceDebugInfo, "Thread '%s', id(%d) stop success.\n ", name_.c_str(),
             threadId_.load());
  }
  return 0;
}

void IOThread::Loop::join() {
  if (!spawned_.load() || joined_ || isCurrentThread()) return;
  ACE_Thread::join(handle_, nullptr);
  joined_ = true;
}

void IOThread::Loop::shutdown() {
  if (closed_.load()) return;
  if (isCurrentThread()) {
    // Cannot join ourselves; the owner destroys the thread object from
    // another thread.
    CM_TRACE(medialog::kTraceError, "Thread '%s' cannot be shut down from itself.", name_.c_str());
    return;
  }
  stop();
  join();
  closed_.store(true);
  // The loop is gone: closing reports a close to every handler still
  // registered, here on the destroying thread.
  reactor_->close();
  std::deque<IEvent*> left;
  {
    std::lock_guard<std::mutex> lock(queueLock_);
    left.swap(queue_);
    count_.store(0);
  }
  for (IEvent* e : left) {
    try {
      e->release();
    } catch (...) {
      CM_TRACE(medialog::kTraceError, "Run event %p error.", static_cast<void*>(e));
    }
  }
}

int IOThread::Loop::postEvent(IEvent* event) {
  if (!spawned_.load() || reactor_ == nullptr || closed_.load()) return -3;
  bool wasEmpty;
  {
    std::lock_guard<std::mutex> lock(queueLock_);
    wasEmpty = queue_.empty();
    queue_.push_back(event);
    count_.fetch_add(1);
  }
  // One wake-up per empty-to-non-empty transition; later posts ride on it.
  // A lost notification only delays the drain to the end of the slice.
  if (wasEmpty) reactor_->notify(queueHandle_, ACE_Event_Handler::READ_MASK, nullptr);
  return 0;
}

void IOThread::Loop::drain() {
  std::deque<IEvent*> batch;
  {
    std::lock_guard<std::mutex> lock(queueLock_);
    batch.swap(queue_);
    count_.store(0);
  }
  for (IEvent* e : batch) runEvent(e);
}

void IOThread::Loop::runEvent(IEvent* event) {
  try {
    event->execute();
  } catch (...) {
    CM_TRACE(medialog::kTraceError, "Run event %p error.", static_cast<void*>(event));
  }
  // Released even after a failed execute(): the queue owns it.
  try {
    event->release();
  } catch (...) {
    CM_TRACE(medialog::kTraceError, "Run event %p error.", static_cast<void*>(event));
  }
}

int IOThread::Loop::scheduleTimer(ACE_Event_Handler* handler, const void* arg,
                                  const ACE_Time_Value& delay, bool repeat) {
  if (reactor_ == nullptr) return -2;
  long id = reactor_->schedule_timer(handler, arg, delay, repeat ? delay : ACE_Time_Value::zero);
  return id < 0 ? -1 : static_cast<int>(id);
}

int IOThread::Loop::cancelTimer(int timerId) {
  if (reactor_ == nullptr) return -2;
  return reactor_->cancel_timer(timerId, nullptr, 1) == 1 ? 0 : -1;
}

bool IOThread::Loop::isCurrentThread() const {
  return haveSelf_.load() && ACE_OS::thr_equal(self_.load(), ACE_Thread::self());
}

// ---- IOThread: a thin handle over the loop ----

IOThread::IOThread() : loop_(new Loop()) {}

IOThread::~IOThread() { shutdown(); }

int IOThread::start(bool wait) { return loop_->start(wait); }
int IOThread::stop() { return loop_->stop(); }
void IOThread::join() { loop_->join(); }
void IOThread::shutdown() { loop_->shutdown(); }
int IOThread::scheduleTimer(ACE_Event_Handler* handler, const void* arg,
                            const ACE_Time_Value& delay, bool repeat) {
  return loop_->scheduleTimer(handler, arg, delay, repeat);
}
int IOThread::cancelTimer(int timerId) { return loop_->cancelTimer(timerId); }
int IOThread::addReader(ACE_Event_Handler* handler) { return loop_->addReader(handler); }
int IOThread::removeReader(ACE_Event_Handler* handler) { return loop_->removeReader(handler); }
int IOThread::run() { return loop_->run(); }
int IOThread::postEvent(IEvent* event) { return loop_->postEvent(event); }
bool IOThread::isCurrentThread() const { return loop_->isCurrentThread(); }
ACE_Reactor* IOThread::reactor() const { return loop_->reactor(); }
int64_t IOThread::longestPassGapUsec() const { return loop_->longestPassGapUsec(); }

char* IOThread::rxBuffer() {
  if (!rxBuffer_) rxBuffer_.reset(new char[kRxBufferSize]);
  return rxBuffer_.get();
}

}  // namespace cm
