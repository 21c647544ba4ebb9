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

// Asks the scheduler to run the calling thread in slices of `sliceUs`
// microseconds (the kernel clamps to 100 us .. 100 ms), keeping its policy
// and nice value. A thread that sleeps until input arrives and then works
// for less than its slice gets the CPU soon after its wake-up with a short
// slice, even when the CPU runs other work: the scheduler lets a waking
// thread with an earlier deadline preempt the running one rather than wait
// for the end of that one's slice (milliseconds under load). True when the
// kernel took the request; kernels before 6.12 take it without effect,
// other policies than the time-sharing ones are left alone (false).
bool requestSchedulerSlice(uint32_t sliceUs);
// The calling thread's slice in microseconds as the kernel reports it (the
// requested one, or the default), 0 when it cannot be read.
uint32_t currentSchedulerSliceUs();

}  // namespace platform
