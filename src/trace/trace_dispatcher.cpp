#include "trace/trace_dispatcher.h"

#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>
#include <utility>

#include "platform/thread_util.h"
#include "platform/tick_clock.h"

namespace medialog {
namespace {

std::atomic<platform::TickSource*> g_traceTicks{nullptr};

bool localNow(TraceTime* out) {
  timespec now{};
  if (clock_gettime(CLOCK_REALTIME, &now) != 0) return false;
  // The local hour, minute and second change once a second: each thread
  // keeps the last conversion, so a line costs no localtime_r (which takes
  // the C library's time-zone lock) unless its second is new.
  thread_local time_t cachedSecond = -1;
  thread_local tm local{};
  if (now.tv_sec != cachedSecond) {
    if (localtime_r(&now.tv_sec, &local) == nullptr) return false;
    cachedSecond = now.tv_sec;
  }
  out->hour = static_cast<unsigned>(local.tm_hour);
  out->minute = static_cast<unsigned>(local.tm_min);
  out->second = static_cast<unsigned>(local.tm_sec);
  out->millisecond = static_cast<unsigned>(now.tv_nsec / 1000000);
  return true;
}

uint32_t callerThreadId() {
  thread_local const uint32_t id = platform::currentThreadId();
  return id;
}

}  // namespace

void setTraceTickSource(platform::TickSource* ticks) { g_traceTicks.store(ticks); }

TraceDispatcher::TraceDispatcher(bool startThread, int wakeWaitMs)
    : wakeWaitMs_(wakeWaitMs), buffers_(new char[2 * kQueueLines * kTraceSlotBytes]) {
  for (int q = 0; q < 2; ++q) {
    for (int i = 0; i < kQueueLines; ++i) {
      text_[q][i] = buffers_.get() + (static_cast<size_t>(q) * kQueueLines + i) * kTraceSlotBytes;
      text_[q][i][0] = '\0';
      level_[q][i] = 0;
      length_[q][i] = 0;
    }
  }
  if (startThread) this->startThread();
}

bool TraceDispatcher::startThread() {
  if (thread_ != nullptr) return false;
  thread_ = std::make_unique<platform::WorkerThread>(
      &TraceDispatcher::runStep, this, platform::WorkerThread::kHighestPriority, "Trace");
  return thread_->start();
}

TraceDispatcher::~TraceDispatcher() {
  shutdown();
  thread_.reset();
}

uint32_t TraceDispatcher::nowMs() const {
  platform::TickSource* ticks = ticks_.load();
  if (ticks == nullptr) ticks = g_traceTicks.load();
  return ticks != nullptr ? ticks->nowMs() : platform::tickCountMs();
}

void TraceDispatcher::addLine(int level, int module, const char* message) {
  const uint32_t now = nowMs();
  std::atomic<uint32_t>& previous = level == kTraceApiCall ? previousApiTick_ : previousTick_;
  const uint32_t delta = traceDeltaMs(now, previous.exchange(now, std::memory_order_relaxed));
  TraceTime time;
  if (!localNow(&time)) return;
  char line[kTraceSlotBytes];
  const size_t length =
      formatTraceLine(line, level, module, callerThreadId(), time, delta, message);
  if (length == 0) return;
  enqueue(level, line, length);
  // One wake-up serves every line queued until the trace thread takes the
  // queue: a burst of lines costs one signal, not one per line.
  if (!wakePending_.exchange(true)) wake();
}

void TraceDispatcher::enqueue(int level, const char* text, size_t length) {
  if (text == nullptr || length == 0) return;
  length = std::min(length, kTraceSlotBytes);
  platform::CriticalSectionGuard guard(queueLock_);
  const int q = active_;
  if (count_[q] >= kQueueLines) {
    // Once a sink exists the waiting lines belong to it: drop the newcomer.
    if (callback_.load() != nullptr) return;
    // Nobody reads the queue: keep only the newest lines. The slots' buffers
    // are swapped, not copied.
    for (int i = 0; i < kKeptLines; ++i) {
      const int from = kQueueLines - kKeptLines + i;
      std::swap(text_[q][i], text_[q][from]);
      level_[q][i] = level_[q][from];
      length_[q][i] = length_[q][from];
    }
    count_[q] = kKeptLines;
  }
  int slot = count_[q];
  std::memcpy(text_[q][slot], text, length);
  text_[q][slot][length - 1] = '\0';
  level_[q][slot] = level;
  length_[q][slot] = static_cast<uint16_t>(length);
  count_[q] = static_cast<uint16_t>(++slot);
  if (slot == kQueueLines - 1) {
    std::memcpy(text_[q][slot], kMissingLinesText, sizeof(kMissingLinesText));
    level_[q][slot] = kTraceWarning;
    length_[q][slot] = static_cast<uint16_t>(sizeof(kMissingLinesText));
    count_[q] = kQueueLines;
  }
}

void TraceDispatcher::wake() { wake_.set(); }

void TraceDispatcher::retire(TraceCallback* old) {
  if (old == nullptr) return;
  // A sink that replaces itself from inside its own print is still running.
  if (delivering_)
    retired_.push_back(old);
  else
    delete old;
}

void TraceDispatcher::setCallback(TraceCallback* callback) {
  {
    platform::CriticalSectionGuard guard(interfaceLock_);
    if (closed_) {
      delete callback;
      return;
    }
    retire(callback_.exchange(callback));
  }
  // Lines queued while no sink was installed go out with the next delivery.
  if (callback != nullptr) wake();
}

int TraceDispatcher::dispatchStep(int waitMs) {
  if (wake_.wait(waitMs) != platform::WaitEvent::kSignaled) return 0;
  // Without a sink the lines stay queued and need no further wake-ups;
  // setCallback wakes the thread when one arrives. With one, lines queued
  // from here on signal again: the flag is cleared before the queue swap,
  // so a line either goes with this delivery or wakes the next.
  if (!hasCallback()) return 0;
  wakePending_.store(false);
  return deliverOnce();
}

int TraceDispatcher::takeActiveQueue(int* taken, bool delivering) {
  platform::CriticalSectionGuard queueGuard(queueLock_);
  const int q = active_;
  *taken = count_[q];
  count_[q] = 0;
  active_ = static_cast<uint8_t>(1 - q);
  if (delivering) delivering_ = true;
  return q;
}

int TraceDispatcher::deliverOnce() {
  platform::CriticalSectionGuard guard(interfaceLock_);
  if (callback_.load() == nullptr || delivering_) return 0;
  int taken;
  const int q = takeActiveQueue(&taken, true);
  // The taken queue is inactive until the next swap, which only this
  // (serialised) step makes, so its slots are read without the queue lock.
  int delivered = 0;
  for (int i = 0; i < taken; ++i) {
    TraceCallback* sink = callback_.load();
    if (sink == nullptr) break;
    sink->print(level_[q][i], text_[q][i], length_[q][i]);
    ++delivered;
  }
  {
    platform::CriticalSectionGuard queueGuard(queueLock_);
    delivering_ = false;
  }
  for (TraceCallback* old : retired_) delete old;
  retired_.clear();
  return delivered;
}

std::vector<TraceDispatcher::QueuedLine> TraceDispatcher::takeQueued() {
  platform::CriticalSectionGuard guard(interfaceLock_);
  int taken;
  const int q = takeActiveQueue(&taken, false);
  std::vector<QueuedLine> lines;
  lines.reserve(taken);
  for (int i = 0; i < taken; ++i) lines.push_back({level_[q][i], text_[q][i], length_[q][i]});
  return lines;
}

int TraceDispatcher::queuedCount() {
  platform::CriticalSectionGuard guard(queueLock_);
  return count_[active_];
}

bool TraceDispatcher::runStep(void* self) {
  auto* dispatcher = static_cast<TraceDispatcher*>(self);
  // After a delivery the thread rests briefly before it waits again: while
  // lines keep coming they collect in the queue and go out together, and
  // their callers signal an event nobody sleeps on (no system call), instead
  // of waking this thread for every line or two. An isolated line still goes
  // out at once.
  if (dispatcher->dispatchStep(dispatcher->wakeWaitMs_) > 0)
    std::this_thread::sleep_for(std::chrono::microseconds(kCoalesceUsec));
  return true;
}

bool TraceDispatcher::flush(int timeoutMs) {
  if (thread_ == nullptr || thread_->threadId() == platform::currentThreadId()) return false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    if (callback_.load() == nullptr) return false;
    {
      // The interface lock is not taken: a sink stuck in print must not hold
      // this past its time limit. The swap that takes a queue also marks the
      // delivery, so empty queues without one mean every line was handed over.
      platform::CriticalSectionGuard queueGuard(queueLock_);
      if (count_[0] == 0 && count_[1] == 0 && !delivering_.load()) return true;
    }
    if (std::chrono::steady_clock::now() >= deadline) return false;
    wake();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

void TraceDispatcher::shutdown() {
  {
    platform::CriticalSectionGuard guard(interfaceLock_);
    closed_ = true;
    retire(callback_.exchange(nullptr));
  }
  if (thread_ == nullptr) return;
  // The trace thread cannot wait for itself (exit() called from a sink).
  if (thread_->threadId() == platform::currentThreadId()) return;
  thread_->setNotAlive();
  wake();
  thread_->stop();
}

}  // namespace medialog
