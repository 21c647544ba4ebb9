// Fatal assertions for programming errors (wrong thread, a second listener
// set-up, a missing server). Network faults are never asserted: they are
// traced and survived.
#pragma once

namespace cm {

// Writes the failed condition to standard error and the trace, then aborts.
[[noreturn]] void fatalAssert(const char* condition, const char* file, int line);

}  // namespace cm

#define CM_FATAL_ASSERT(cond, text)                             \
  do {                                                          \
    if (!(cond)) ::cm::fatalAssert((text), __FILE__, __LINE__); \
  } while (0)
