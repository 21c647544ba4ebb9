// Small helpers about the calling thread. The hook through which the
// platform layer writes trace lines is in platform/trace_hook.h.
#pragma once

#include <cstdint>

#include "platform/trace_hook.h"

namespace platform {

// The kernel's id of the calling thread (gettid), as shown in trace lines.
uint32_t currentThreadId();

// Names the calling thread for debuggers and `top -H`. The kernel keeps at
// most 15 characters; longer names are cut. False when the name is rejected.
bool setCurrentThreadName(const char* name);

}  // namespace platform
