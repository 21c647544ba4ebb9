// Rate limits for trace lines that traffic can trigger at will: a line per
// lost packet, per damaged access unit or per bad datagram would let a lossy
// or hostile stream flood the trace (and spend the IO thread formatting).
//
// A TraceRateLimit (platform::LineRateLimit) lets one line of its kind
// through per window and counts the ones it holds back in between.
#pragma once

#include <cstdint>

#include "platform/line_rate_limit.h"
#include "trace/trace.h"

namespace medialog {

using TraceRateLimit = platform::LineRateLimit;

}  // namespace medialog

// CM_TRACE through a TraceRateLimit: `nowMs` is evaluated only when the
// filter takes the level, and the line ends with the count held back before
// it. The format must be a string literal.
#define CM_TRACE_LIMITED(limit, nowMs, level, format, ...)                                     \
  do {                                                                                         \
    uint32_t cmTraceHeld_ = 0;                                                                 \
    if (::medialog::traceLevelPasses(level) && (limit).pass((nowMs), &cmTraceHeld_))           \
      ::medialog::traceMessage((level), ::medialog::kModuleVideo, -1,                          \
                               format " (%u like it held back)", ##__VA_ARGS__, cmTraceHeld_); \
  } while (0)
