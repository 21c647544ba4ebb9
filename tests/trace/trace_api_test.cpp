#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/thread_util.h"
#include "platform/tick_clock.h"
#include "platform/worker_thread.h"
#include "support/trace_capture.h"
#include "trace/trace.h"

namespace medialog {
namespace {

using testing_support::TraceCapture;

TEST(TraceApiTest, BeforeSetTraceFilterNothingIsQueuedOrInstalled) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");  // a fresh process without a dispatcher
  EXPECT_EXIT(
      {
        static std::atomic<int> destroyed{0};
        struct Sink : TraceCallback {
          void print(int, const char*, int) override { std::_Exit(3); }
          ~Sink() override { ++destroyed; }
        };
        traceMessage(kTraceAll, kModuleVideo, -1, "dropped");
        setTraceCallback(new Sink());  // no dispatcher: deleted at once
        std::exit(destroyed.load() == 1 && traceFilter() == 0x00FF ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

// In a fresh process: the first setTraceFilter has no dispatcher to write
// its own line to; the dispatcher it creates starts the "Trace" thread, whose
// start line is the first to arrive.
TEST(TraceApiTest, FirstSetTraceFilterStartsTheTraceThread) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        struct Sink : TraceCallback {
          void print(int, const char* text, int) override {
            const std::string line(text);
            if (line.find("SetTraceFilter") != std::string::npos) std::_Exit(4);
            if (line.find("Thread with name:Trace started ") != std::string::npos &&
                line.substr(0, 12) == "STATEINFO : " && line.substr(34, 10) == "     UTILI")
              std::_Exit(0);
          }
        };
        setTraceFilter(0xFFFF);
        setTraceCallback(new Sink());
        std::this_thread::sleep_for(std::chrono::seconds(5));
        std::_Exit(5);  // the line never came
      },
      ::testing::ExitedWithCode(0), "");
}

// exit() right after a burst of lines (a program that stops the library and
// returns from main): the lines still queued reach the sink before delivery
// stops for good.
TEST(TraceApiTest, LinesQueuedAtExitAreDeliveredFirst) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        // The burst is queued while the sink is still busy with the first
        // line, so it is waiting in the other queue at exit.
        static std::atomic<bool> busy{false};
        struct Sink : TraceCallback {
          void print(int, const char* text, int) override {
            if (!busy.exchange(true)) std::this_thread::sleep_for(std::chrono::milliseconds(50));
            std::fprintf(stderr, "%s\n", text);
          }
        };
        setTraceFilter(0xFFFF);
        setTraceCallback(new Sink());
        traceMessage(kTraceDebug, kModuleVideo, -1, "first");
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (!busy.load() && std::chrono::steady_clock::now() < until) std::this_thread::yield();
        for (int i = 0; i < 3000; ++i) traceMessage(kTraceDebug, kModuleVideo, -1, "burst %d", i);
        traceMessage(kTraceDebugInfo, kModuleVideo, -1, "the last line");
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "burst 2999\n.*the last line");
}

TEST(TraceApiTest, FilterDecidesWhichLevelsPass) {
  TraceCapture t;
  struct Case {
    int filter;
    int level;
    bool passes;
  };
  const Case cases[] = {
      {0xFFFF, kTraceMemory, true}, {0xFFFF, 0x4000, true},
      {0x00FF, 0x0040, true},       {0x00FF, kTraceMemory, false},
      {0x00FF, kTraceDebug, false}, {0x00FF, kTraceAll, true},
      {0x0004, kTraceError, true},  {0x0004, kTraceWarning, false},
      {0, kTraceAll, false},  // filter 0 drops even the catch-all level
      {0, kTraceError, false},
  };
  int i = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(i);
    setTraceFilter(c.filter);
    traceMessage(c.level, kModuleVideo, -1, "probe %d;", i);
    setTraceFilter(0xFFFF);
    ASSERT_TRUE(t.drain());
    EXPECT_EQ(c.passes ? 1 : 0, t.count("probe " + std::to_string(i) + ";"));
    ++i;
  }
}

TEST(TraceApiTest, SetTraceFilterTracesThroughTheOldAndAZeroFilterThroughTheNew) {
  TraceCapture t;
  struct Case {
    int oldFilter;
    int newFilter;
    int lines;
  };
  const Case cases[] = {
      {0xFFFF, 0x10FF, 1},  // through the old filter only
      {0xFFFF, 0x0100, 1},  // the new one need not pass APICALL
      {0x0000, 0x11FF, 1},  // old filter 0: again through the new one
      {0x0000, 0x1200, 0},  // ... which here does not pass APICALL either
      {0x00EF, 0x13FF, 0},  // old filter without APICALL, not 0
  };
  for (const Case& c : cases) {
    char needle[64];
    std::snprintf(needle, sizeof(needle), "SetTraceFilter(filter=0x%x)", c.newFilter);
    SCOPED_TRACE(needle);
    setTraceFilter(c.oldFilter);
    setTraceFilter(c.newFilter);
    setTraceFilter(0xFFFF);
    ASSERT_TRUE(t.drain());
    EXPECT_EQ(c.lines, t.count(needle));
    for (const std::string& line : t.lines()) {
      if (line.find(needle) != std::string::npos) {
        EXPECT_EQ("APICALL   : ", line.substr(0, 12));
      }
    }
  }
}

// What the tests rely on to check that a line never appears: after drain()
// every line traced before it has been delivered, with no wait in between.
TEST(TraceApiTest, DrainDeliversEveryLineQueuedBeforeIt) {
  TraceCapture t;
  for (int round = 1; round <= 3; ++round) {
    for (int i = 0; i < 500; ++i) CM_TRACE(kTraceError, "drain probe %d;", i);
    ASSERT_TRUE(t.drain());
    int arrived = 0;
    for (const std::string& line : t.lines())  // lines() itself does not wait
      if (line.find("drain probe ") != std::string::npos) ++arrived;
    EXPECT_EQ(500 * round, arrived) << "round " << round;
  }
}

TEST(TraceApiTest, LongMessageArrivesCutBehindThePrefix) {
  TraceCapture t;
  const std::string message = "long-one:" + std::string(291, 'q');
  traceMessage(kTraceError, kModuleVideo, -1, "%s", message.c_str());
  ASSERT_TRUE(t.waitFor("long-one:"));
  for (const std::string& line : t.lines()) {
    if (line.find("long-one:") == std::string::npos) continue;
    EXPECT_EQ(254u, line.size());
    EXPECT_EQ("ERROR     : ", line.substr(0, 12));
    EXPECT_EQ(message.substr(0, 198), line.substr(56));
  }
}

TEST(TraceApiTest, LinesOfEachThreadArriveInOrderWithTheirThreadId) {
  TraceCapture t;
  constexpr int kThreads = 4;
  constexpr int kLines = 300;
  std::vector<uint32_t> ids(kThreads);
  std::vector<std::thread> threads;
  for (int n = 0; n < kThreads; ++n) {
    threads.emplace_back([n, &ids] {
      ids[n] = platform::currentThreadId();
      for (int i = 0; i < kLines; ++i) CM_TRACE(kTraceStateInfo, "order t%d #%d", n, i);
    });
  }
  for (auto& th : threads) th.join();
  ASSERT_TRUE(t.drain());

  std::vector<int> next(kThreads, 0);
  for (const std::string& line : t.lines()) {
    int n = -1;
    int i = -1;
    if (std::sscanf(line.c_str() + 56, "order t%d #%d", &n, &i) != 2) continue;
    ASSERT_GE(n, 0);
    ASSERT_LT(n, kThreads);
    EXPECT_EQ(next[n], i) << line;
    next[n] = i + 1;
    char field[16];
    std::snprintf(field, sizeof(field), "%10u; ", ids[n]);
    EXPECT_EQ(field, line.substr(44, 12));
    EXPECT_EQ("   VIDEO  ", line.substr(34, 10));
  }
  for (int n = 0; n < kThreads; ++n) EXPECT_EQ(kLines, next[n]) << n;
}

TEST(TraceApiTest, WorkerThreadsTraceTheirStartAndStop) {
  TraceCapture t;
  platform::WorkerThread thread([](void*) { return false; }, nullptr,
                                platform::WorkerThread::kNormalPriority, "api-probe");
  ASSERT_TRUE(thread.start());
  ASSERT_TRUE(t.waitFor("Thread with name:api-probe stopped"));
  EXPECT_TRUE(thread.stop());
  for (const std::string& line : t.lines()) {
    if (line.find("Thread with name:api-probe") == std::string::npos) continue;
    EXPECT_EQ("STATEINFO : ", line.substr(0, 12));
    EXPECT_EQ("     UTILI", line.substr(34, 10));
  }
  EXPECT_EQ(1, t.count("Thread with name:api-probe started "));
}

TEST(TraceApiTest, DeltaUsesTheInjectedTickSource) {
  TraceCapture t;
  platform::ManualTickSource ticks(50000);
  setTraceTickSource(&ticks);
  CM_TRACE(kTraceWarning, "tick-a");
  ticks.advance(42);
  CM_TRACE(kTraceWarning, "tick-b");
  setTraceTickSource(nullptr);
  ASSERT_TRUE(t.waitFor("tick-b"));
  for (const std::string& line : t.lines()) {
    if (line.find("tick-b") != std::string::npos) {
      EXPECT_EQ("   42) ", line.substr(27, 7));
    }
  }
}

std::mutex g_functionLock;
std::condition_variable g_functionCv;
std::vector<std::string> g_functionLines;
void collectLine(const char* line) {
  std::lock_guard<std::mutex> guard(g_functionLock);
  g_functionLines.emplace_back(line);
  g_functionCv.notify_all();
}

TEST(TraceApiTest, FunctionAdapterAndSinkReplacement) {
  TraceCapture restoreAfterwards;
  setTraceCallback(new FunctionTraceCallback(&collectLine));
  CM_TRACE(kTraceStateInfo, "via function");
  {
    std::unique_lock<std::mutex> guard(g_functionLock);
    EXPECT_TRUE(g_functionCv.wait_for(guard, std::chrono::seconds(5), [] {
      for (const std::string& line : g_functionLines)
        if (line.find("via function") != std::string::npos) return true;
      return false;
    }));
  }

  // A replaced sink is deleted by the time the replacement returns.
  static std::atomic<int> destroyed{0};
  struct Counted : TraceCallback {
    void print(int, const char*, int) override {}
    ~Counted() override { ++destroyed; }
  };
  destroyed = 0;
  setTraceCallback(new Counted());
  CM_TRACE(kTraceStateInfo, "to the counted sink");
  setTraceCallback(new FunctionTraceCallback(nullptr));  // a null function is ignored
  EXPECT_EQ(1, destroyed.load());
  CM_TRACE(kTraceStateInfo, "to nobody");
  setTraceCallback(nullptr);
  CM_TRACE(kTraceStateInfo, "to no sink at all");
}

}  // namespace
}  // namespace medialog
