/*
 * Reports a failed condition twice, then flushes stderr by hand because abort() runs no
 * destructors and need not flush stdio.
 */
#include "core/fatal_assert.h"

#include <cstdio>
#include <cstdlib>

#include "trace/trace.h"

namespace cm {

void fatalAssert(const char* condition, const char* file, int line) {
  CM_TRACE(medialog::kTraceCritical, "assertion failed: %s (%s:%d)", condition, file, line);
  std::fprintf(stderr, "assertion failed: %s (%s:%d)\n", condition, file, line);
  std::fflush(stderr);
  std::abort();
}

}  // namespace cm
