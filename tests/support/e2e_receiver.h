// The host application of an end-to-end test: the receiver library started
// through its exported functions only, callbacks that record what it
// delivers, and a log of the trace it writes. The callbacks run on the
// library's IO thread and the trace on its "Trace" thread; the test thread
// waits for what it expects with waitFor(predicate, ...), which ends as soon
// as the predicate holds.
//
//   class MyTest : public testing_support::ReceiverTest {
//     void SetUp() override { startReceiver({}); }
//   };
//   ...
//   ASSERT_TRUE(recorder().waitFor([](const CastEvents& e) { return !e.stops.empty(); }));
#pragma once

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "pravik/pravik.h"
#include "pravik/pravik_defaults.h"
#include "support/loopback.h"
#include "support/waiting.h"

namespace testing_support {

using Bytes = std::vector<uint8_t>;

struct StartEvent {
  int session;
  std::string address;
  Clock::time_point at;
};
struct VideoUnit {
  int session;
  Bytes bytes;        // the access unit as delivered
  int64_t timestamp;  // as delivered, microseconds
  Clock::time_point at;
};
struct AudioBlock {
  int session;
  int length;
  int64_t timestamp;
  Clock::time_point at;
  Bytes pcm;
};
struct StopEvent {
  int session;
  Clock::time_point at;
};

// What the receiver handed to the application, in order of arrival.
struct CastEvents {
  std::vector<StartEvent> starts;
  std::vector<StopEvent> stops;
  std::vector<VideoUnit> video;   // the first kKeptUnits units
  std::vector<AudioBlock> audio;  // the first kKeptUnits blocks
  size_t videoCount = 0;          // every unit delivered, kept or not
  size_t audioCount = 0;          // every block delivered, kept or not

  static constexpr size_t kKeptUnits = 2000;

  // True when a kept access unit contains `needle`.
  bool hasVideoWith(const Bytes& needle) const;
  std::vector<Bytes> videoBytes() const;
};

// Records the four media callbacks. They carry no context pointer, so there
// is one recorder per process.
class CastRecorder {
 public:
  static CastRecorder& instance();

  // Points the four callbacks of `config` at the recorder.
  static void install(PravikConfig* config);

  void clear();
  // Waits until `done` holds for what has arrived (true), or the time is up
  // (false). `done` runs with the recorder locked: it must not call back.
  bool waitFor(const std::function<bool(const CastEvents&)>& done, int timeoutMs = 5000);
  bool waitUntil(const std::function<bool(const CastEvents&)>& done, Clock::time_point deadline);
  // Runs `f` on what has arrived, with the recorder locked.
  template <typename F>
  auto read(F&& f) {
    std::lock_guard<std::mutex> l(lock_);
    return f(static_cast<const CastEvents&>(events_));
  }
  CastEvents snapshot();

  size_t videoCount();
  size_t audioCount();
  size_t startCount();
  size_t stopCount();

 private:
  CastRecorder() = default;
  static int onStart(int session, const char* address);
  static int onVideo(int session, const uint8_t* data, int length, int64_t timestamp);
  static int onAudio(int session, const uint8_t* pcm, int length, int64_t timestamp);
  static void onStop(int session);

  std::mutex lock_;
  std::condition_variable changed_;
  CastEvents events_;
};

// The library's trace lines as the application's trace function receives
// them. One per process, as the trace function has no context pointer.
class TraceLog {
 public:
  static constexpr size_t kKeptLines = 100000;
  static constexpr size_t kKeptSevere = 50;

  static TraceLog& instance();

  // Sets the filter (the APICALL level must be in it: drain() relies on it)
  // and installs the log as the trace function.
  void install(int filter = PRAVIK_TRACE_ALL);
  void clear();

  // Waits until `n` lines contain `text`.
  bool waitForCount(const std::string& text, size_t n, int timeoutMs = 5000);
  // Waits for a line of the given level ("ERROR", "WARNING", ...) that
  // contains `text`.
  bool waitFor(const std::string& level, const std::string& text, int timeoutMs = 5000);
  bool waitFor(const std::string& text, int timeoutMs = 5000) {
    return waitFor("", text, timeoutMs);
  }

  // Returns once every line traced before the call has reached the log
  // (false on time-out). The library's queue is in order: a marker line is
  // traced (SetTraceFilter with the current filter writes one) and waited
  // for. Tests that assert a line never appears drain first, then look.
  bool drain(int timeoutMs = 5000);

  // Lines containing `text` that have arrived so far (drain first).
  size_t count(const std::string& text);
  std::vector<std::string> lines();
  // Lines containing "assert" (a failed check in the library), bounded.
  std::vector<std::string> severe();
  size_t total();

 private:
  TraceLog() = default;
  static void onTrace(const char* line);
  bool waitLocked(const std::function<bool()>& done, int timeoutMs);

  std::mutex lock_;
  std::condition_variable changed_;
  int filter_ = PRAVIK_TRACE_ALL;
  std::vector<std::string> lines_;
  std::vector<std::string> severe_;
  size_t total_ = 0;
  size_t markers_ = 0;  // drain markers seen, kept or not
};

// A library option set for one scope of a test (asserted to be taken), and
// set to `restore` (its default, say) when the scope ends.
class ScopedOption {
 public:
  ScopedOption(std::string name, const std::string& value, std::string restore);
  ~ScopedOption();
  ScopedOption(const ScopedOption&) = delete;
  ScopedOption& operator=(const ScopedOption&) = delete;

 private:
  std::string name_;
  std::string restore_;
};

// How ReceiverTest starts the library.
struct ReceiverOptions {
  std::string name = "e2e receiver";
  uint16_t basePort = 0;             // 0: freeBasePort()
  uint16_t nameServicePort = 0;      // 0: the library's default
  bool freeNameServicePort = false;  // a free UDP port instead of the default
  std::string mediaPortMin;          // empty: the library's default
  std::string mediaPortMax;
  bool recordTrace = false;      // install TraceLog before the start
  bool waitForListener = false;  // return once the Pravik2 port takes connections
  // The ports of choosePortBlock() for a receiver a child process casts to:
  // its base, its name-service port (unless freeNameServicePort) and media
  // ports from its mediaMin to mediaMin + 40, in place of the three above.
  bool portBlock = false;
};

// A fixture that runs the receiver for one test with the recorder installed.
// Subclasses call startReceiver() in their SetUp; TearDown stops it.
class ReceiverTest : public ::testing::Test {
 protected:
  void TearDown() override;

  // Sets the options, fills config_, clears the recorder and calls
  // InitPravik (asserts that it succeeds).
  void startReceiver(const ReceiverOptions& options);
  // startReceiver() for a receiver a child process casts to: named `name`,
  // on the ports of choosePortBlock(), returning once it takes connections.
  void startOnPortBlock(const std::string& name, bool recordTrace);
  // InitPravik again with the same config (after stopReceiver()).
  int restartReceiver();
  // UninitPravik; its result.
  int stopReceiver();
  // UninitPravik returns 0 within a second and ends `channels` more
  // channels; with the trace recorded, no check in the library failed
  // (no line with "assert") up to the stop.
  void stopPromptly(size_t channels);
  bool running() const { return running_; }

  CastRecorder& recorder() { return CastRecorder::instance(); }
  TraceLog& trace() { return TraceLog::instance(); }

  uint16_t basePort() const { return base_; }
  uint16_t pellorPort() const { return base_; }
  uint16_t pravik2Port() const { return static_cast<uint16_t>(base_ + 2); }
  uint16_t nameServicePort() const { return nameServicePort_; }
  // The block the receiver runs on, with ReceiverOptions::portBlock.
  const PortBlock& ports() const { return ports_; }

  PravikConfig config_{};

 private:
  PortBlock ports_;
  uint16_t base_ = 0;
  uint16_t nameServicePort_ = PRAVIK_DEFAULT_NAME_SERVICE_PORT;
  bool changedNameServicePort_ = false;
  bool recordingTrace_ = false;
  bool running_ = false;
};

}  // namespace testing_support
