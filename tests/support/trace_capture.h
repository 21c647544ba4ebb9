// Collects every trace line of the test process. Lines reach it on the
// "Trace" thread, so tests wait for what they expect with waitFor(), and
// count only after drain(): count() and contains() drain first, so "this
// line never appears" is checked against every line traced before the call,
// without sleeping.
#pragma once

#include <string>
#include <vector>

namespace testing_support {

class TraceCapture {
 public:
  // Sets the filter (default: everything) and installs the collecting sink.
  explicit TraceCapture(int filter = 0xFFFF);
  ~TraceCapture();

  // Waits until a line containing `needle` has arrived; false on time-out.
  bool waitFor(const std::string& needle, int timeoutMs = 3000);
  // Returns once every line traced before the call has been delivered
  // here (the trace dispatcher's flush); false on time-out.
  bool drain(int timeoutMs = 3000);
  // Drains, then counts the lines containing needle.
  int count(const std::string& needle);
  bool contains(const std::string& needle) { return count(needle) > 0; }
  std::vector<std::string> lines();
  void clear();
};

}  // namespace testing_support
