// The single trace entry point of the library (the level and module
// constants are in platform/trace_hook.h). Lines are filtered, formatted into a fixed slot and
// delivered to the application's trace function on the "Trace" thread.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/trace_hook.h"
#include "trace/trace_callback.h"

namespace platform {
class TickSource;
}

namespace medialog {

// Formats and queues one line; callable from any thread at any time.
void traceMessage(int level, int module, int id, const char* format, ...)
    __attribute__((format(printf, 4, 5)));

// Process-wide filter (initially 0x00FF). setTraceFilter writes the
// "SetTraceFilter(filter=0x%x)" APICALL line (through the old filter, and
// again through the new one when the old filter was 0) and creates the
// dispatcher and its "Trace" thread on first use; the dispatcher then lives
// until the process ends.
int traceFilter();
void setTraceFilter(int filter);
// Installs the sink (takes ownership; null removes it). Without a dispatcher
// the sink is deleted and nothing changes. The previous sink is deleted once
// no delivery uses it.
void setTraceCallback(TraceCallback* callback);

// The clock of the millisecond deltas in trace lines (tests pass a
// platform::ManualTickSource); null restores the system tick clock.
void setTraceTickSource(platform::TickSource* ticks);

namespace detail {
// The process-wide filter word behind traceFilter(); read without a lock.
extern std::atomic<int> g_traceFilter;
}  // namespace detail

// Whether a line of `level` passes the filter now (0xFFFF passes any non-zero
// filter). Inline, so that a line the filter rejects costs a load and a
// branch at the call site: no call, no argument evaluation, no formatting.
inline bool traceLevelPasses(int level) {
  const int filter = detail::g_traceFilter.load(std::memory_order_relaxed);
  return (level == kTraceAll ? filter : (level & filter)) != 0;
}

}  // namespace medialog

// The library's usual form: module 2, id -1.
#define CM_TRACE(level, ...)                                                        \
  do {                                                                              \
    if (::medialog::traceLevelPasses(level))                                        \
      ::medialog::traceMessage((level), ::medialog::kModuleVideo, -1, __VA_ARGS__); \
  } while (0)
