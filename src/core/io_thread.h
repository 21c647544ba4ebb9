// The IO thread: an epoll loop of its own in 20 ms slices, timers on the
// monotonic millisecond clock, and a queue of posted IEvents drained after
// every pass. The loop waits on one epoll instance that holds the readers
// (IReadDispatcher: the media sockets, level-triggered, dispatched straight
// from the wait) and the epoll descriptor of an ACE reactor, which serves
// everything else (TCP, the name service, notifications, timers) and gets a
// zero-time pass whenever it has something ready or a timer or the slice is
// due. Every socket, session, call and media object of the library lives on
// this thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "core/event.h"
#include "core/read_dispatcher.h"
#include "core/timer_scheduler.h"

class ACE_Reactor;

namespace cm {

class IOThread : public ITimerScheduler, public IReadDispatcher {
 public:
  // The receive buffer shared by every TCP connection of this thread.
  static constexpr std::size_t kRxBufferSize = 2097152;

  IOThread();
  ~IOThread() override;  // stops, joins, closes the reactor
  IOThread(const IOThread&) = delete;
  IOThread& operator=(const IOThread&) = delete;

  // Spawns the thread; with wait, returns once the thread owns the reactor.
  // 0, or -1 on spawn failure or when already started (no restart).
  int start(bool wait);
  // Asks the loop to end (at the latest after its current slice); no wait.
  int stop();
  // Waits until the thread has left its loop (no-op if never started or
  // when called on the IO thread itself).
  void join();

  // Any thread. The timer id (from 1), -1 on failure. cancelTimer: 0 when
  // cancelled, -1 for an id that is not armed (a fired one-shot, say).
  int scheduleTimer(ACE_Event_Handler* handler, const void* arg, const ACE_Time_Value& delay,
                    bool repeat) override;
  int cancelTimer(int timerId) override;

  // The loop's own readers (see IReadDispatcher).
  int addReader(ACE_Event_Handler* handler) override;
  int removeReader(ACE_Event_Handler* handler) override;

  int run();
  // Any thread, the IO thread included. 0, or -3 before start or after
  // destruction began (ownership then stays with the caller). An event
  // whose execute() throws is traced and still released.
  int postEvent(IEvent* event);

  bool isCurrentThread() const;
  ACE_Reactor* reactor() const;
  // Any thread. The longest time, in microseconds, between the starts of two
  // passes of the loop so far (a pass waits at most 20 ms, dispatches the
  // ready readers and the reactor, then runs the posted events). The loop also traces it when it
  // ends: "Thread 'cm.iothread' longest gap between passes N us."
  int64_t longestPassGapUsec() const;

  // The buffer of kRxBufferSize bytes, allocated on first use. IO thread
  // only.
  char* rxBuffer();

 private:
  class Loop;

  // Stops the loop, joins the thread, closes the reactor (each handler still
  // registered gets its close callback on the calling thread), frees the
  // events still queued without running them. Idempotent; the destructor
  // calls it before anything the loop can reach is freed.
  void shutdown();

  // Declared before the loop, so that it outlives it: connections read into
  // it on the loop and may touch it while the reactor reports their close.
  std::unique_ptr<char[]> rxBuffer_;
  std::unique_ptr<Loop> loop_;
};

}  // namespace cm
