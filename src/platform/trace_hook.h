// The trace levels and modules, and the hook through which the layers that
// must not depend on the trace layer (the platform itself, the pure codecs)
// write trace lines. The trace layer installs medialog::traceMessage here
// when its dispatcher starts; until then, and in programs that never start
// it (the sender), such lines go nowhere, exactly as traceMessage drops
// lines while there is no dispatcher.
#pragma once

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

}  // namespace medialog

namespace platform {

// Same signature as medialog::traceMessage.
using TraceHook = void (*)(int level, int module, int id, const char* format, ...);
void setTraceHook(TraceHook hook);
TraceHook traceHook();

// Level and module the platform layer writes its lines with.
constexpr int kPlatformTraceStateInfo = medialog::kTraceStateInfo;
constexpr int kPlatformTraceModule = medialog::kModuleUtility;

}  // namespace platform

// A library line (module 2, id -1) through the hook: the form CM_TRACE takes
// in code below the trace layer.
#define PLATFORM_TRACE(level, ...)                               \
  do {                                                           \
    if (::platform::TraceHook hook_ = ::platform::traceHook())   \
      hook_((level), ::medialog::kModuleVideo, -1, __VA_ARGS__); \
  } while (0)
