// Small helpers about the calling thread, and the hook through which the
// platform layer writes trace lines without depending on the trace layer.
#pragma once

#include <cstdint>

namespace platform {

// The kernel's id of the calling thread (gettid), as shown in trace lines.
uint32_t currentThreadId();

// Names the calling thread for debuggers and `top -H`. The kernel keeps at
// most 15 characters; longer names are cut. False when the name is rejected.
bool setCurrentThreadName(const char* name);

// Same signature as medialog::traceMessage, which the trace layer installs
// here when it starts. Until then platform lines go nowhere.
using TraceHook = void (*)(int level, int module, int id, const char* format, ...);
void setTraceHook(TraceHook hook);
TraceHook traceHook();

// Level and module the platform layer writes its lines with.
constexpr int kPlatformTraceStateInfo = 0x0001;
constexpr int kPlatformTraceModule = 3;

}  // namespace platform
