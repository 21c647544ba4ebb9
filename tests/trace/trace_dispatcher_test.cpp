#include "trace/trace_dispatcher.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/thread_util.h"
#include "platform/tick_clock.h"
#include "platform/wait_event.h"

namespace medialog {
namespace {

constexpr int kQueue = TraceDispatcher::kQueueLines;
const std::string kWarning = "WARNING MISSING TRACE MESSAGES\n";

void enqueueText(TraceDispatcher& d, const std::string& text, int level = kTraceStateInfo) {
  d.enqueue(level, text.c_str(), text.size() + 1);
}

std::string numbered(int i) { return "line " + std::to_string(i); }

// Records what it is given; counts its own destruction.
class RecordingSink : public TraceCallback {
 public:
  explicit RecordingSink(std::atomic<int>* destroyed = nullptr) : destroyed_(destroyed) {}
  ~RecordingSink() override {
    if (destroyed_ != nullptr) ++*destroyed_;
  }
  void print(int level, const char* text, int length) override {
    std::lock_guard<std::mutex> guard(lock_);
    levels.push_back(level);
    texts.emplace_back(text);
    lengths.push_back(length);
    char name[32] = {};
    pthread_getname_np(pthread_self(), name, sizeof(name));
    threadName = name;
    cv_.notify_all();
  }
  bool waitForCount(size_t n) {
    std::unique_lock<std::mutex> guard(lock_);
    return cv_.wait_for(guard, std::chrono::seconds(5), [&] { return texts.size() >= n; });
  }
  std::vector<std::string> snapshot() {
    std::lock_guard<std::mutex> guard(lock_);
    return texts;
  }

  std::vector<int> levels;
  std::vector<std::string> texts;
  std::vector<int> lengths;
  std::string threadName;

 private:
  std::atomic<int>* destroyed_;
  std::mutex lock_;
  std::condition_variable cv_;
};

std::unique_ptr<TraceDispatcher> manualDispatcher() {
  return std::make_unique<TraceDispatcher>(/*startThread=*/false);
}

TEST(TraceDispatcherTest, FullQueueGetsTheWarningInItsLastSlot) {
  auto d = manualDispatcher();
  for (int i = 0; i < kQueue - 2; ++i) enqueueText(*d, numbered(i));
  EXPECT_EQ(kQueue - 2, d->queuedCount());
  enqueueText(*d, numbered(kQueue - 2));  // fills slot 7998: the warning follows
  EXPECT_EQ(kQueue, d->queuedCount());

  const auto lines = d->takeQueued();
  ASSERT_EQ(static_cast<size_t>(kQueue), lines.size());
  EXPECT_EQ(numbered(0), lines[0].text);
  EXPECT_EQ(numbered(kQueue - 2), lines[kQueue - 2].text);
  EXPECT_EQ(kWarning, lines[kQueue - 1].text);
  EXPECT_EQ(kTraceWarning, lines[kQueue - 1].level);
  EXPECT_EQ(32, lines[kQueue - 1].length);  // 31 characters and the NUL
  EXPECT_EQ(static_cast<int>(numbered(0).size()) + 1, lines[0].length);
  EXPECT_EQ(0, d->queuedCount());
}

TEST(TraceDispatcherTest, WithoutCallbackTenThousandLinesKeepTheNewest) {
  auto d = manualDispatcher();
  for (int i = 0; i < 10000; ++i) enqueueText(*d, numbered(i));
  // Lines 0..7998 and the warning filled the queue; line 7999 moved slots
  // 6000..7999 to 0..1999 and went to 2000; lines 8000..9999 followed.
  const auto lines = d->takeQueued();
  ASSERT_EQ(4001u, lines.size());
  for (int slot = 0; slot < 1999; ++slot) ASSERT_EQ(numbered(6000 + slot), lines[slot].text);
  EXPECT_EQ(kWarning, lines[1999].text);
  EXPECT_EQ(kTraceWarning, lines[1999].level);
  for (int slot = 2000; slot <= 4000; ++slot)
    ASSERT_EQ(numbered(7999 + slot - 2000), lines[slot].text);
}

TEST(TraceDispatcherTest, CyclingRepeatsEveryTimeTheQueueFills) {
  auto d = manualDispatcher();
  // The first fill takes 7999 lines, every later one 5999 (2000 kept, the
  // warning in the last slot); one more line starts a third restart.
  const int fill = kQueue - 1;
  const int refill = kQueue - 1 - TraceDispatcher::kKeptLines;
  const int total = fill + 2 * refill + 1;
  for (int i = 0; i < total; ++i) enqueueText(*d, numbered(i));
  const auto lines = d->takeQueued();
  ASSERT_EQ(static_cast<size_t>(TraceDispatcher::kKeptLines + 1), lines.size());
  EXPECT_EQ(kWarning, lines[1999].text);
  EXPECT_EQ(numbered(total - 1), lines.back().text);
}

TEST(TraceDispatcherTest, WithCallbackAFullQueueDropsNewLines) {
  auto d = manualDispatcher();
  d->setCallback(new RecordingSink());
  for (int i = 0; i < 9000; ++i) enqueueText(*d, numbered(i));
  EXPECT_EQ(kQueue, d->queuedCount());
  const auto lines = d->takeQueued();
  ASSERT_EQ(static_cast<size_t>(kQueue), lines.size());
  EXPECT_EQ(numbered(0), lines[0].text);
  EXPECT_EQ(numbered(kQueue - 2), lines[kQueue - 2].text);
  EXPECT_EQ(kWarning, lines[kQueue - 1].text);
  // The other queue takes new lines again.
  enqueueText(*d, "after");
  EXPECT_EQ(1, d->queuedCount());
}

TEST(TraceDispatcherTest, DeliveryWaitsForACallbackAndKeepsOrder) {
  auto d = manualDispatcher();
  for (int i = 0; i < 5; ++i) enqueueText(*d, numbered(i), i == 2 ? kTraceError : kTraceStateInfo);
  EXPECT_EQ(0, d->deliverOnce());  // nobody to deliver to: the lines stay
  EXPECT_EQ(5, d->queuedCount());

  auto* sink = new RecordingSink();
  d->setCallback(sink);
  EXPECT_EQ(5, d->deliverOnce());
  ASSERT_EQ(5u, sink->texts.size());
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(numbered(i), sink->texts[i]);
    EXPECT_EQ(static_cast<int>(numbered(i).size()) + 1, sink->lengths[i]);
  }
  EXPECT_EQ(kTraceError, sink->levels[2]);
  EXPECT_EQ(0, d->deliverOnce());  // nothing new

  enqueueText(*d, "next");
  EXPECT_EQ(1, d->deliverOnce());
  EXPECT_EQ("next", sink->texts.back());
}

TEST(TraceDispatcherTest, OverlongLineIsCutToOneSlot) {
  auto d = manualDispatcher();
  const std::string big(400, 'b');
  d->enqueue(kTraceStateInfo, big.c_str(), big.size() + 1);
  d->enqueue(kTraceStateInfo, "", 0);       // nothing to store
  d->enqueue(kTraceStateInfo, nullptr, 5);  // nothing to read
  const auto lines = d->takeQueued();
  ASSERT_EQ(1u, lines.size());
  EXPECT_EQ(std::string(255, 'b'), lines[0].text);
  EXPECT_EQ(256, lines[0].length);
}

// Replaces itself with `next` while printing the first line.
class SelfReplacingSink : public RecordingSink {
 public:
  SelfReplacingSink(TraceDispatcher* d, TraceCallback* next, std::atomic<int>* destroyed)
      : RecordingSink(destroyed), d_(d), next_(next) {}
  void print(int level, const char* text, int length) override {
    RecordingSink::print(level, text, length);
    if (next_ != nullptr) {
      TraceCallback* next = next_;
      next_ = nullptr;
      d_->setCallback(next);
      // Still running inside this object: it must not have been deleted.
      texts.emplace_back("still alive");
    }
  }

 private:
  TraceDispatcher* d_;
  TraceCallback* next_;
};

TEST(TraceDispatcherTest, ReplacedCallbackIsDeletedOnlyAfterItsDelivery) {
  auto d = manualDispatcher();
  std::atomic<int> destroyed{0};
  auto* second = new RecordingSink(&destroyed);
  auto* first = new SelfReplacingSink(d.get(), second, &destroyed);
  d->setCallback(first);
  for (int i = 0; i < 3; ++i) enqueueText(*d, numbered(i));
  EXPECT_EQ(3, d->deliverOnce());
  EXPECT_EQ(1, destroyed.load());  // the first sink, after the loop
  // Lines after the swap of sinks went to the new one.
  EXPECT_EQ((std::vector<std::string>{numbered(1), numbered(2)}), second->texts);

  d->setCallback(nullptr);
  EXPECT_EQ(2, destroyed.load());
  EXPECT_FALSE(d->hasCallback());
}

TEST(TraceDispatcherTest, AfterShutdownNothingIsDelivered) {
  auto d = manualDispatcher();
  std::atomic<int> destroyed{0};
  d->setCallback(new RecordingSink(&destroyed));
  d->shutdown();
  EXPECT_EQ(1, destroyed.load());
  d->setCallback(new RecordingSink(&destroyed));  // refused and deleted
  EXPECT_EQ(2, destroyed.load());
  enqueueText(*d, "late");
  EXPECT_EQ(0, d->deliverOnce());
}

// Deltas from an injected clock; each level group keeps its own previous tick.
TEST(TraceDispatcherTest, DeltasFollowTheTickSourcePerLevelGroup) {
  auto d = manualDispatcher();
  platform::ManualTickSource ticks(1500);
  d->setTickSource(&ticks);
  struct Step {
    uint32_t advance;
    int level;
    unsigned delta;
  };
  const Step steps[] = {
      {0, kTraceStateInfo, 1500},  // first line: the tick itself
      {250, kTraceWarning, 250},
      {0, kTraceApiCall, 1750},  // first API line has its own previous tick
      {10, kTraceApiCall, 10},
      {5, kTraceError, 15},  // since the WARNING line
      {200000, kTraceStateInfo, 99999},
  };
  for (const Step& s : steps) {
    ticks.advance(s.advance);
    d->addLine(s.level, kModuleVideo, "tick");
  }
  const auto lines = d->takeQueued();
  ASSERT_EQ(std::size(steps), lines.size());
  for (size_t i = 0; i < lines.size(); ++i) {
    // Labelled lines: "(hh:mm:ss:mmm |" takes 15 characters after the label.
    unsigned delta = 0;
    ASSERT_EQ(1, std::sscanf(lines[i].text.c_str() + 12 + 15, "%5u", &delta)) << lines[i].text;
    EXPECT_EQ(steps[i].delta, delta) << i;
    EXPECT_EQ(steps[i].level, lines[i].level);
  }
}

TEST(TraceDispatcherTest, FirstLineDeltaAtTickZeroIsZero) {
  auto d = manualDispatcher();
  platform::ManualTickSource ticks(0);
  d->setTickSource(&ticks);
  d->addLine(kTraceStateInfo, kModuleVideo, "zero");
  const auto lines = d->takeQueued();
  ASSERT_EQ(1u, lines.size());
  EXPECT_EQ("    0) ", lines[0].text.substr(12 + 15, 7));
}

TEST(TraceDispatcherTest, AddedLineCarriesTheCallersThreadAndModule) {
  auto d = manualDispatcher();
  d->addLine(kTraceDebug, 3, "from here");
  const auto lines = d->takeQueued();
  ASSERT_EQ(1u, lines.size());
  const std::string& line = lines[0].text;
  char thread[16];
  std::snprintf(thread, sizeof(thread), "%10u; ", platform::currentThreadId());
  EXPECT_EQ("DEBUG     : ", line.substr(0, 12));
  EXPECT_EQ("     UTILI", line.substr(34, 10));
  EXPECT_EQ(thread, line.substr(44, 12));
  EXPECT_EQ("from here", line.substr(56));
  EXPECT_EQ(static_cast<int>(line.size()) + 1, lines[0].length);
}

TEST(TraceDispatcherThreadTest, TraceThreadDeliversInOrder) {
  TraceDispatcher d;
  auto* sink = new RecordingSink();
  d.setCallback(sink);
  constexpr int kLines = 500;
  for (int i = 0; i < kLines; ++i) d.addLine(kTraceStateInfo, kModuleVideo, numbered(i).c_str());
  ASSERT_TRUE(sink->waitForCount(kLines));
  const auto texts = sink->snapshot();
  for (int i = 0; i < kLines; ++i) {
    const std::string& t = texts[i];
    ASSERT_EQ(numbered(i), t.substr(56)) << t;
  }
  EXPECT_EQ("Trace", sink->threadName);
}

TEST(TraceDispatcherThreadTest, LinesQueuedBeforeTheCallbackArriveWithoutNewTraffic) {
  TraceDispatcher d;
  d.addLine(kTraceStateInfo, kModuleVideo, "early");
  // Let the trace thread consume the wake while no sink exists.
  auto* sink = new RecordingSink();
  d.setCallback(sink);
  ASSERT_TRUE(sink->waitForCount(1));
  EXPECT_EQ("early", sink->snapshot()[0].substr(56));
}

// A sink that blocks in print until released, then runs freely.
class StalledSink : public RecordingSink {
 public:
  void print(int level, const char* text, int length) override {
    entered.set();
    if (!open.load()) release.wait(platform::WaitEvent::kInfinite);
    RecordingSink::print(level, text, length);
  }
  void unblock() {
    open.store(true);
    release.set();
  }
  std::atomic<bool> open{false};
  platform::WaitEvent entered;
  platform::WaitEvent release;
};

TEST(TraceDispatcherThreadTest, StalledCallbackDoesNotBlockCallers) {
  TraceDispatcher d;
  auto* sink = new StalledSink();
  d.setCallback(sink);
  d.addLine(kTraceStateInfo, kModuleVideo, "first");
  ASSERT_EQ(platform::WaitEvent::kSignaled, sink->entered.wait(5000));

  // While the sink is stuck, callers fill the other queue and then drop.
  auto filling = std::async(std::launch::async, [&] {
    for (int i = 0; i < 9000; ++i) d.addLine(kTraceStateInfo, kModuleVideo, numbered(i).c_str());
  });
  ASSERT_EQ(std::future_status::ready, filling.wait_for(std::chrono::seconds(10)));
  EXPECT_EQ(kQueue, d.queuedCount());

  sink->unblock();
  ASSERT_TRUE(sink->waitForCount(1 + kQueue));
  const auto texts = sink->snapshot();
  EXPECT_EQ("first", texts[0].substr(56));
  EXPECT_EQ(numbered(0), texts[1].substr(56));
  EXPECT_EQ(numbered(kQueue - 2), texts[kQueue - 1].substr(56));
  EXPECT_EQ(kWarning, texts[kQueue]);
}

// flush: hands every queued line (both queues) to the sink before it
// returns; without a sink, or with one stuck past the time limit, it reports
// that lines are left.
TEST(TraceDispatcherThreadTest, FlushWaitsUntilBothQueuesReachedTheSink) {
  struct Case {
    const char* name;
    bool withSink;
    bool unblock;  // the stuck sink is released while flush waits
    bool flushed;
  };
  const Case cases[] = {
      {"delivered", true, true, true},
      {"sink stuck", true, false, false},
      {"no sink", false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TraceDispatcher d;
    auto* sink = new StalledSink();
    if (c.withSink) {
      d.setCallback(sink);
      d.addLine(kTraceStateInfo, kModuleVideo, "first");
      ASSERT_EQ(platform::WaitEvent::kSignaled, sink->entered.wait(5000));
    }
    // Queued behind the stuck delivery, in the other queue.
    for (int i = 0; i < 100; ++i) d.addLine(kTraceStateInfo, kModuleVideo, numbered(i).c_str());
    auto flushing = std::async(std::launch::async, [&] { return d.flush(c.unblock ? 5000 : 50); });
    if (c.unblock) sink->unblock();
    EXPECT_EQ(c.flushed, flushing.get());
    if (c.flushed) {
      EXPECT_EQ(101u, sink->snapshot().size());
    }
    sink->unblock();
    if (!c.withSink) delete sink;
  }
}

}  // namespace
}  // namespace medialog
