/*
 * Keeps delivered trace lines in one process-wide list guarded by g_lock, so TraceCapture objects
 * hold no lines of their own and share what they see. The installed callback appends a line and
 * wakes waiters; the queries search or copy the list under the same lock.
 */
#include "support/trace_capture.h"

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "trace/trace.h"
#include "trace/trace_dispatcher.h"

namespace testing_support {
namespace {

std::mutex g_lock;
std::condition_variable g_cv;
std::vector<std::string> g_lines;

class CollectingCallback : public medialog::TraceCallback {
 public:
  void print(int, const char* text, int) override {
    std::lock_guard<std::mutex> lock(g_lock);
    g_lines.emplace_back(text);
    g_cv.notify_all();
  }
};

}  // namespace

TraceCapture::TraceCapture(int filter) {
  medialog::setTraceFilter(filter);
  medialog::setTraceCallback(new CollectingCallback());
  // Clearing after the install also drops lines the new sink took in before this point.
  clear();
}

TraceCapture::~TraceCapture() = default;

bool TraceCapture::waitFor(const std::string& needle, int timeoutMs) {
  std::unique_lock<std::mutex> lock(g_lock);
  return g_cv.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
    // Rescans from the start on each wake, so a line stored before the call counts too.
    for (const auto& l : g_lines)
      if (l.find(needle) != std::string::npos) return true;
    return false;
  });
}

bool TraceCapture::drain(int timeoutMs) {
  medialog::TraceDispatcher* dispatcher = medialog::acquireInstance(false);
  if (dispatcher == nullptr) return false;
  const bool drained = dispatcher->flush(timeoutMs);
  medialog::releaseInstance();
  return drained;
}

int TraceCapture::count(const std::string& needle) {
  // Has to come before the lock: print() needs g_lock, so holding it here would block delivery.
  drain();
  std::lock_guard<std::mutex> lock(g_lock);
  int n = 0;
  for (const auto& l : g_lines)
    if (l.find(needle) != std::string::npos) ++n;
  return n;
}

std::vector<std::string> TraceCapture::lines() {
  std::lock_guard<std::mutex> lock(g_lock);
  return g_lines;
}

void TraceCapture::clear() {
  std::lock_guard<std::mutex> lock(g_lock);
  g_lines.clear();
}

}  // namespace testing_support
