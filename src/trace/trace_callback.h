// Where trace lines go: the sink interface the dispatcher delivers to, and
// the adapter that wraps the application's trace function (SetTraceCallback).
#pragma once

namespace medialog {

// Sink interface; print receives one NUL-terminated line (`length` counts
// the NUL), valid only during the call. Called on the "Trace" thread, never
// concurrently with itself.
class TraceCallback {
 public:
  virtual void print(int level, const char* text, int length) = 0;
  virtual ~TraceCallback() = default;
};

// Adapter for the application's trace function: print passes the text alone.
// A null function makes print do nothing.
class FunctionTraceCallback : public TraceCallback {
 public:
  using Function = void (*)(const char* line);
  explicit FunctionTraceCallback(Function fn) : fn_(fn) {}
  void print(int, const char* text, int) override {
    if (fn_ != nullptr) fn_(text);
  }

 private:
  Function fn_;
};

}  // namespace medialog
