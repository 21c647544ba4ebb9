/*
 * Writes printf-style lines to standard output or standard error, gated by one atomic level shared
 * by every thread. The level is checked before any formatting, so a suppressed line costs one load
 * and never takes the lock. What passes goes through line(), which holds one mutex for the whole
 * line.
 */
#include "console.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <mutex>

namespace demo {

namespace {
constexpr int kLevelWarning = 1;
constexpr int kLevelInfo = 2;
constexpr int kLevelDebug = 3;

std::atomic<int> gLevel{kLevelInfo};
std::mutex gLock;  // whole lines from every thread

// The flush makes a line appear at once even when the output is a pipe or a file.
void line(std::FILE* to, const char* prefix, const char* format, va_list args) {
  std::lock_guard<std::mutex> g(gLock);
  std::fputs(prefix, to);
  std::vfprintf(to, format, args);
  std::fputc('\n', to);
  std::fflush(to);
}
}  // namespace

void setConsoleLevel(int level) { gLevel = level; }
int consoleLevel() { return gLevel; }
// False changes nothing: it does not bring back the level that held before.
void setQuiet(bool q) {
  if (q) gLevel = 0;
}
bool quiet() { return gLevel < kLevelInfo; }

void info(const char* format, ...) {
  if (gLevel < kLevelInfo) return;
  va_list args;
  va_start(args, format);
  line(stdout, "", format, args);
  va_end(args);
}

void debug(const char* format, ...) {
  if (gLevel < kLevelDebug) return;
  va_list args;
  va_start(args, format);
  line(stdout, "", format, args);
  va_end(args);
}

void warning(const char* format, ...) {
  if (gLevel < kLevelWarning) return;
  va_list args;
  va_start(args, format);
  line(stderr, "pravik_demo: warning: ", format, args);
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
