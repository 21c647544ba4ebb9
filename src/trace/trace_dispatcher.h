// The queue behind traceMessage: two queues of 8000 slots of 256 bytes,
// allocated once. Callers append formatted lines to the active queue; the
// "Trace" thread swaps the queues and hands the taken lines, in order, to the
// installed TraceCallback.
//
// Locks: queueLock_ guards the queues, their counts and the active index and
// is held only to append or to swap; interfaceLock_ guards the callback and
// serialises delivery, so the callback never runs concurrently with itself or
// while it is being replaced. Order: interfaceLock_ before queueLock_.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/critical_section.h"
#include "platform/wait_event.h"
#include "platform/worker_thread.h"
#include "trace/trace.h"
#include "trace/trace_line.h"

namespace platform {
class TickSource;
}

namespace medialog {

class TraceDispatcher {
 public:
  static constexpr int kQueueLines = 8000;
  // Lines kept (the newest) when a queue without a callback is full.
  static constexpr int kKeptLines = 2000;
  static constexpr int kWakeWaitMs = 1000;
  // Rest of the trace thread after a delivery, so that a stream of lines is
  // delivered in batches (at most this much later than at once).
  static constexpr int kCoalesceUsec = 500;
  // Written into the last slot of every queue that fills up.
  static constexpr char kMissingLinesText[] = "WARNING MISSING TRACE MESSAGES\n";

  struct QueuedLine {
    int level;
    std::string text;  // without the NUL
    int length;        // as stored: the NUL included
  };

  // With `startThread` the "Trace" thread delivers; without, the queues move
  // only through deliverOnce() and takeQueued(), which lets tests drive the
  // queue rules step by step.
  explicit TraceDispatcher(bool startThread = true, int wakeWaitMs = kWakeWaitMs);
  ~TraceDispatcher();
  TraceDispatcher(const TraceDispatcher&) = delete;
  TraceDispatcher& operator=(const TraceDispatcher&) = delete;

  // Starts the "Trace" thread of a dispatcher built without it; false when
  // it runs already or cannot be started.
  bool startThread();

  // Stamps, formats and queues one line, then wakes the trace thread.
  void addLine(int level, int module, const char* message);
  // Queues a finished line of `length` bytes, the NUL included. Lines longer
  // than a slot are cut.
  void enqueue(int level, const char* text, size_t length);
  // Wakes the trace thread.
  void wake();

  // Installs `callback` (owned from now on; may be null). The previous one is
  // deleted once no delivery uses it. After shutdown() the callback is
  // deleted at once.
  void setCallback(TraceCallback* callback);
  bool hasCallback() const { return callback_.load() != nullptr; }

  // One step of the trace thread: waits for the wake event up to `waitMs`
  // and delivers when it was set. Returns the number of lines delivered.
  int dispatchStep(int waitMs);
  // Swaps the queues and delivers the taken lines when a callback is
  // installed; returns the number of lines delivered.
  int deliverOnce();
  // Swaps the queues and returns the taken lines instead of delivering them.
  std::vector<QueuedLine> takeQueued();
  // Lines waiting in the active queue.
  int queuedCount();

  // The clock of the deltas; null selects the process's trace tick source.
  void setTickSource(platform::TickSource* ticks) { ticks_.store(ticks); }
  uint32_t nowMs() const;

  // Gives the trace thread up to `timeoutMs` to deliver every queued line to
  // the installed callback. True when nothing is left waiting; false without
  // a callback or thread, on the trace thread itself, or on time-out.
  bool flush(int timeoutMs);

  // Stops delivery for good: deletes the callback and stops the thread.
  // Lines may still be queued afterwards; they are never delivered.
  void shutdown();

 private:
  // Makes the other queue active and returns the index and line count of the
  // one taken; with `delivering`, marks a delivery in progress. Queue lock
  // taken inside.
  int takeActiveQueue(int* taken, bool delivering);

  static bool runStep(void* self);
  void retire(TraceCallback* old);

  platform::CriticalSectionLock interfaceLock_;
  std::atomic<TraceCallback*> callback_{nullptr};  // written under interfaceLock_
  // Written under both locks: set with the swap that takes a queue, cleared
  // once its lines are delivered.
  std::atomic<bool> delivering_{false};
  bool closed_ = false;                  // under interfaceLock_
  std::vector<TraceCallback*> retired_;  // under interfaceLock_
  std::unique_ptr<platform::WorkerThread> thread_;
  platform::WaitEvent wake_;
  // Set by the line that signalled wake_, cleared by the trace thread before
  // it takes the queue: lines in between need no signal of their own.
  std::atomic<bool> wakePending_{false};
  int wakeWaitMs_;

  platform::CriticalSectionLock queueLock_;
  uint16_t count_[2] = {0, 0};
  int32_t level_[2][kQueueLines];
  uint16_t length_[2][kQueueLines];
  char* text_[2][kQueueLines];
  uint8_t active_ = 0;
  std::unique_ptr<char[]> buffers_;  // the 16000 slots

  std::atomic<uint32_t> previousTick_{0};
  std::atomic<uint32_t> previousApiTick_{0};
  std::atomic<platform::TickSource*> ticks_{nullptr};
};

// Reference counting of the process-wide dispatcher. acquireInstance(true)
// creates it when it does not exist; acquireInstance(false) returns null
// when there is none. Every non-null result is released once.
TraceDispatcher* acquireInstance(bool create);
void releaseInstance();

}  // namespace medialog
