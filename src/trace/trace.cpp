#include "trace/trace.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "platform/thread_util.h"
#include "trace/trace_dispatcher.h"

namespace medialog {

std::atomic<int> detail::g_traceFilter{0x00FF};

namespace {

std::atomic<int>& g_filter = detail::g_traceFilter;
// The dispatcher's reference count and instance; changed only atomically.
std::atomic<int> g_refCount{0};
std::atomic<TraceDispatcher*> g_instance{nullptr};
// setTraceFilter keeps exactly one reference for the rest of the process.
std::atomic<bool> g_filterHoldsReference{false};

// Longest time exit() waits for the lines still queued (the last ones of a
// stop sequence, typically) to reach the application's sink.
constexpr int kExitFlushMs = 500;

// At exit the application's sink (and the statics it may write to) are torn
// down: the lines still waiting are handed over first, then the trace thread
// must not call the sink any more.
void stopDeliveryAtExit() {
  if (TraceDispatcher* dispatcher = g_instance.load()) {
    dispatcher->flush(kExitFlushMs);
    dispatcher->shutdown();
  }
}

}  // namespace

TraceDispatcher* acquireInstance(bool create) {
  if (!create) {
    if (g_refCount.load() == 0) return nullptr;
    if (g_refCount.fetch_add(1) + 1 == 1) {  // being destroyed
      g_refCount.fetch_sub(1);
      return nullptr;
    }
    TraceDispatcher* instance = g_instance.load();
    if (instance == nullptr) g_refCount.fetch_sub(1);
    return instance;
  }

  if (g_refCount.load() != 0) {
    if (g_refCount.fetch_add(1) + 1 > 1) return g_instance.load();
    g_refCount.fetch_sub(1);
  }
  auto* fresh = new TraceDispatcher(/*startThread=*/false);
  if (g_refCount.fetch_add(1) + 1 == 1) {
    platform::setTraceHook(&traceMessage);
    g_instance.store(fresh);
    std::atexit(&stopDeliveryAtExit);
    // Started once published, so the thread's own start line is kept.
    fresh->startThread();
    return fresh;
  }
  // Another thread created it first.
  g_refCount.fetch_sub(1);
  delete fresh;
  return g_instance.load();
}

void releaseInstance() {
  if (g_refCount.fetch_sub(1) - 1 == 0) delete g_instance.exchange(nullptr);
}

void traceMessage(int level, int module, int /*id*/, const char* format, ...) {
  const int filter = g_filter.load(std::memory_order_relaxed);
  if (level != kTraceAll && (level & filter) == 0) return;
  TraceDispatcher* dispatcher = acquireInstance(false);
  if (dispatcher == nullptr) return;
  if ((level & filter) != 0) {
    char message[kTraceSlotBytes];
    message[0] = '\0';
    if (format != nullptr) {
      va_list args;
      va_start(args, format);
      const int rc = std::vsnprintf(message, sizeof(message), format, args);
      va_end(args);
      if (rc < 0) {
        releaseInstance();
        return;
      }
    }
    dispatcher->addLine(level, module, message);
  }
  releaseInstance();
}

int traceFilter() { return g_filter.load(std::memory_order_relaxed); }

void setTraceFilter(int filter) {
  traceMessage(kTraceApiCall, kModuleVideo, 0, "SetTraceFilter(filter=0x%x)", filter);
  const int old = g_filter.exchange(filter);
  if (old == 0)
    traceMessage(kTraceApiCall, kModuleVideo, -1, "SetTraceFilter(filter=0x%x)", filter);
  if (acquireInstance(true) != nullptr && g_filterHoldsReference.exchange(true)) releaseInstance();
}

void setTraceCallback(TraceCallback* callback) {
  TraceDispatcher* dispatcher = acquireInstance(false);
  if (dispatcher == nullptr) {
    delete callback;
    return;
  }
  dispatcher->setCallback(callback);
  releaseInstance();
}

}  // namespace medialog
