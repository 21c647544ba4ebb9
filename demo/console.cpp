/*
 * Prints whole lines for several threads: info, error and report all format through line(), and of
 * these only info looks at the quiet flag.
 */
#include "console.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <mutex>

namespace demo {

namespace {
std::atomic<bool> gQuiet{false};
std::mutex gLock;  // whole lines from every thread

void line(std::FILE* to, const char* prefix, const char* format, va_list args) {
  std::lock_guard<std::mutex> g(gLock);
  std::fputs(prefix, to);
  std::vfprintf(to, format, args);
  std::fputc('\n', to);
  // Standard output to a pipe or file is buffered in blocks, so without the flush lines would
  // arrive late.
  std::fflush(to);
}
}  // namespace

void setQuiet(bool q) { gQuiet = q; }
bool quiet() { return gQuiet; }

void info(const char* format, ...) {
  if (gQuiet) return;
  va_list args;
  va_start(args, format);
  line(stdout, "", format, args);
  va_end(args);
}

void error(const char* format, ...) {
  va_list args;
  va_start(args, format);
  line(stderr, "pravik_demo: ", format, args);
  va_end(args);
}

void report(const char* format, ...) {
  va_list args;
  va_start(args, format);
  line(stdout, "", format, args);
  va_end(args);
}

}  // namespace demo
