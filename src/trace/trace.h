// The single trace entry point of the library and its level and module
// constants. Lines are filtered, formatted into a fixed slot and delivered to
// the application's trace function on the "Trace" thread.
#pragma once

#include <cstdint>

namespace medialog {

enum TraceLevel : int {
  kTraceStateInfo = 0x0001,
  kTraceWarning = 0x0002,
  kTraceError = 0x0004,
  kTraceCritical = 0x0008,
  kTraceApiCall = 0x0010,
  kTraceModuleCall = 0x0020,
  kTraceMemory = 0x0100,
  kTraceTimer = 0x0200,
  kTraceStream = 0x0400,
  kTraceDebug = 0x0800,
  kTraceDebugInfo = 0x1000,
  kTraceAll = 0xFFFF,
};

// Module numbers that select the 10-character module field.
constexpr int kModuleVideo = 2;    // every library line
constexpr int kModuleUtility = 3;  // worker threads

// Sink interface; print receives one line without a line feed, valid only
// during the call.
class TraceCallback {
 public:
  virtual void print(int level, const char* text, int length) = 0;
  virtual ~TraceCallback() = default;
};

// Formats and queues one line; callable from any thread at any time.
void traceMessage(int level, int module, int id, const char* format, ...)
    __attribute__((format(printf, 4, 5)));

// Process-wide filter (initially 0x00FF). setTraceFilter also creates the
// dispatcher and its "Trace" thread on first use.
int traceFilter();
void setTraceFilter(int filter);
// Installs the sink (takes ownership); no effect before the dispatcher exists.
void setTraceCallback(TraceCallback* callback);

}  // namespace medialog

// The library's usual form: module 2, id -1.
#define CM_TRACE(level, ...) \
  ::medialog::traceMessage((level), ::medialog::kModuleVideo, -1, __VA_ARGS__)
