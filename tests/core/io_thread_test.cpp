#include "core/io_thread.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/io_test_util.h"
#include "support/trace_capture.h"

namespace {

using core_test::Counter;
using core_test::CountingTimer;
using core_test::FnEvent;
using core_test::runOnIo;

// Order in which events ran, shared with the IO thread.
class Journal {
 public:
  void add(const std::string& s) {
    std::lock_guard<std::mutex> lock(lock_);
    entries_.push_back(s);
  }
  std::vector<std::string> entries() {
    std::lock_guard<std::mutex> lock(lock_);
    return entries_;
  }

 private:
  std::mutex lock_;
  std::vector<std::string> entries_;
};

TEST(IOThreadTest, StartWaitsForTheThreadAndKnowsWhichThreadItIs) {
  cm::IOThread thread;
  EXPECT_FALSE(thread.isCurrentThread());
  ASSERT_EQ(0, thread.start(true));
  EXPECT_FALSE(thread.isCurrentThread());
  bool inside = false;
  runOnIo(thread, [&] { inside = thread.isCurrentThread(); });
  EXPECT_TRUE(inside);
  EXPECT_NE(nullptr, thread.reactor());
}

TEST(IOThreadTest, PostBeforeStartIsRefusedAndLeavesOwnershipWithTheCaller) {
  cm::IOThread thread;
  Counter freed;
  FnEvent event([] {}, &freed);
  EXPECT_EQ(-3, thread.postEvent(&event));
  EXPECT_EQ(0, freed.value());
}

TEST(IOThreadTest, EventsFromAnotherThreadRunInPostingOrderAndAreFreed) {
  cm::IOThread thread;
  ASSERT_EQ(0, thread.start(true));
  Journal journal;
  Counter freed;
  std::thread poster([&] {
    for (const char* name : {"first", "second", "third"})
      ASSERT_EQ(0, thread.postEvent(new FnEvent([&journal, name] { journal.add(name); }, &freed)));
  });
  poster.join();
  ASSERT_TRUE(freed.waitFor(3));
  EXPECT_EQ((std::vector<std::string>{"first", "second", "third"}), journal.entries());
}

TEST(IOThreadTest, AnEventPostedFromAnEventRunsInTheNextDrain) {
  cm::IOThread thread;
  ASSERT_EQ(0, thread.start(true));
  Journal journal;
  Counter freed;
  // A and C are queued together from inside one event, so they run in one
  // drain; B, posted by A while that drain runs, must come after C.
  thread.postEvent(new FnEvent(
      [&] {
        thread.postEvent(new FnEvent(
            [&] {
              journal.add("A");
              thread.postEvent(new FnEvent([&] { journal.add("B"); }, &freed));
            },
            &freed));
        thread.postEvent(new FnEvent([&] { journal.add("C"); }, &freed));
      },
      &freed));
  ASSERT_TRUE(freed.waitFor(4));
  EXPECT_EQ((std::vector<std::string>{"A", "C", "B"}), journal.entries());
}

// An event that holds the thread shows as the longest gap between two
// passes of the loop, read while it runs and kept when the loop ends.
TEST(IOThreadTest, AnEventThatHoldsTheThreadShowsAsTheLongestGapBetweenPasses) {
  cm::IOThread thread;
  EXPECT_EQ(0, thread.longestPassGapUsec());
  ASSERT_EQ(0, thread.start(true));
  runOnIo(thread, [] { std::this_thread::sleep_for(std::chrono::milliseconds(120)); });
  // The gap is known at the start of the pass after the one that was held.
  runOnIo(thread, [] {});
  runOnIo(thread, [] {});
  const int64_t gap = thread.longestPassGapUsec();
  EXPECT_GE(gap, 120000);
  EXPECT_LT(gap, 60000000);
  thread.stop();
  thread.join();
  EXPECT_GE(thread.longestPassGapUsec(), gap);
}

TEST(IOThreadTest, AThrowingEventIsFreedAndTheNextOneStillRuns) {
  cm::IOThread thread;
  ASSERT_EQ(0, thread.start(true));
  Counter freed;
  Counter ran;
  thread.postEvent(new FnEvent([] { throw std::runtime_error("boom"); }, &freed));
  thread.postEvent(new FnEvent([&] { ran.add(); }, &freed));
  ASSERT_TRUE(freed.waitFor(2));
  EXPECT_EQ(1, ran.value());
}

TEST(IOThreadTest, EventsStillQueuedAtDestructionAreFreedWithoutRunning) {
  Counter freed;
  Counter ran;
  {
    cm::IOThread thread;
    ASSERT_EQ(0, thread.start(true));
    thread.stop();
    thread.join();
    // The loop is over: the event waits in the queue until destruction.
    ASSERT_EQ(0, thread.postEvent(new FnEvent([&] { ran.add(); }, &freed)));
    EXPECT_EQ(0, freed.value());
  }
  EXPECT_EQ(1, freed.value());
  EXPECT_EQ(0, ran.value());
}

TEST(IOThreadTest, StopWithoutStartReturnsZeroAndTracesNoSuccess) {
  testing_support::TraceCapture trace;
  {
    cm::IOThread thread;
    EXPECT_EQ(0, thread.stop());
  }
  // stop() traces on the calling thread, before it returns: count() drains
  // every line traced so far.
  EXPECT_EQ(0, trace.count("stop success"));
}

// The IO thread's own lines, each checked here once: start, a throwing
// event, the end of the loop with its longest gap, and a stop.
TEST(IOThreadTest, TraceLines) {
  testing_support::TraceCapture trace;
  cm::IOThread thread;
  ASSERT_EQ(0, thread.start(true));
  EXPECT_TRUE(trace.waitFor("Thread 'cm.iothread',spawn now stack size:0"));
  EXPECT_TRUE(trace.waitFor(" started."));
  Counter freed;
  auto* thrower = new FnEvent([] { throw std::runtime_error("boom"); }, &freed);
  char expected[64];
  std::snprintf(expected, sizeof(expected), "Run event %p error.", static_cast<void*>(thrower));
  thread.postEvent(thrower);
  ASSERT_TRUE(freed.waitFor(1));
  EXPECT_TRUE(trace.waitFor(expected));
  thread.stop();
  thread.join();
  EXPECT_TRUE(trace.waitFor("Thread 'cm.iothread' longest gap between passes "));
  EXPECT_TRUE(trace.waitFor("Thread 'cm.iothread', id("));
  EXPECT_TRUE(trace.waitFor(") exit."));
  EXPECT_TRUE(trace.waitFor(") stop success"));
}

TEST(IOThreadTest, OneShotTimerFiresOnceAndRepeatingTimerUntilCancelled) {
  cm::IOThread thread;
  ASSERT_EQ(0, thread.start(true));
  CountingTimer oneShot, repeating, marker;
  ASSERT_GT(thread.scheduleTimer(&oneShot, nullptr, ACE_Time_Value(0, 20000), false), 0);
  int repeatId = thread.scheduleTimer(&repeating, nullptr, ACE_Time_Value(0, 20000), true);
  ASSERT_GT(repeatId, 0);
  ASSERT_TRUE(repeating.fired.waitFor(3));

  // Cancel on the IO thread so that no expiry is in flight, then let a later
  // one-shot timer prove that nothing fired since.
  int atCancel = 0;
  runOnIo(thread, [&] {
    EXPECT_EQ(0, thread.cancelTimer(repeatId));
    atCancel = repeating.fired.value();
  });
  ASSERT_GT(thread.scheduleTimer(&marker, nullptr, ACE_Time_Value(0, 60000), false), 0);
  ASSERT_TRUE(marker.fired.waitFor(1));
  EXPECT_EQ(atCancel, repeating.fired.value());
  EXPECT_EQ(1, oneShot.fired.value());
  EXPECT_EQ(-1, thread.cancelTimer(repeatId));  // already gone
}

// A descriptor the loop reads itself: one end of a pipe. Counts its
// dispatches and closes; drains the pipe unless told not to (then it stays
// readable), runs `onInput` and returns `result`.
class PipeReader : public ACE_Event_Handler {
 public:
  PipeReader() {
    if (::pipe2(fds_, O_NONBLOCK | O_CLOEXEC) != 0) fds_[0] = fds_[1] = -1;
  }
  ~PipeReader() override {
    ::close(fds_[0]);
    ::close(fds_[1]);
  }
  ACE_HANDLE get_handle() const override { return fds_[0]; }
  int handle_input(ACE_HANDLE) override {
    char buffer[64];
    while (drain && ::read(fds_[0], buffer, sizeof buffer) > 0) {
    }
    if (onInput) onInput();
    calls.add();
    return result;
  }
  int handle_close(ACE_HANDLE, ACE_Reactor_Mask) override {
    closes.add();
    return 0;
  }
  void poke() { ASSERT_EQ(1, ::write(fds_[1], "x", 1)); }

  Counter calls;
  Counter closes;
  std::function<void()> onInput;
  bool drain = true;
  int result = 0;

 private:
  int fds_[2];
};

// Registered once, a reader is dispatched every time its descriptor turns
// readable (no re-arming), on the IO thread, and what it posts runs after it
// in the same pass.
TEST(IOThreadReaders, StayArmedAndTheirPostedEventsRunAfterThem) {
  cm::IOThread thread;
  ASSERT_EQ(0, thread.start(true));
  PipeReader reader;
  Journal journal;
  reader.onInput = [&] {
    EXPECT_TRUE(thread.isCurrentThread());
    journal.add("input");
    thread.postEvent(new FnEvent([&] { journal.add("posted"); }));
  };
  int added = -1;
  runOnIo(thread, [&] { added = thread.addReader(&reader); });
  ASSERT_EQ(0, added);
  for (int i = 1; i <= 3; ++i) {
    reader.poke();
    ASSERT_TRUE(reader.calls.waitFor(i)) << "poke " << i;
  }
  runOnIo(thread, [] {});  // the last posted event has run
  EXPECT_EQ(journal.entries(),
            (std::vector<std::string>{"input", "posted", "input", "posted", "input", "posted"}));
  int removed = -1;
  int again = 0;
  runOnIo(thread, [&] {
    removed = thread.removeReader(&reader);
    again = thread.removeReader(&reader);  // not added any more
  });
  EXPECT_EQ(0, removed);
  EXPECT_EQ(-1, again);
  EXPECT_EQ(0, reader.closes.value());  // removal does not call close
}

// Two readers ready in the same pass, each removing the other when it runs
// (as closing one channel frees another's socket): the one removed first is
// not dispatched.
TEST(IOThreadReaders, AReaderRemovedEarlierInThePassIsNotDispatched) {
  cm::IOThread thread;
  ASSERT_EQ(0, thread.start(true));
  PipeReader a;
  PipeReader b;
  a.onInput = [&] { thread.removeReader(&b); };
  b.onInput = [&] { thread.removeReader(&a); };
  runOnIo(thread, [&] {
    ASSERT_EQ(0, thread.addReader(&a));
    ASSERT_EQ(0, thread.addReader(&b));
    // Both readable before the loop waits again.
    a.poke();
    b.poke();
  });
  PipeReader marker;
  runOnIo(thread, [&] { ASSERT_EQ(0, thread.addReader(&marker)); });
  marker.poke();
  ASSERT_TRUE(marker.calls.waitFor(1));
  EXPECT_EQ(1, a.calls.value() + b.calls.value());
  runOnIo(thread, [&] {
    thread.removeReader(&a);
    thread.removeReader(&b);
    thread.removeReader(&marker);
  });
}

// A reader that refuses more input (-1) is removed and gets its close, as
// the reactor does with its handlers.
TEST(IOThreadReaders, AReaderReturningMinusOneIsRemovedAndClosed) {
  cm::IOThread thread;
  ASSERT_EQ(0, thread.start(true));
  PipeReader reader;
  reader.result = -1;
  runOnIo(thread, [&] { ASSERT_EQ(0, thread.addReader(&reader)); });
  reader.poke();
  ASSERT_TRUE(reader.closes.waitFor(1));
  reader.poke();
  PipeReader marker;
  runOnIo(thread, [&] { ASSERT_EQ(0, thread.addReader(&marker)); });
  marker.poke();
  ASSERT_TRUE(marker.calls.waitFor(1));
  EXPECT_EQ(1, reader.calls.value());
  EXPECT_EQ(1, reader.closes.value());
  int removed = 0;
  runOnIo(thread, [&] {
    removed = thread.removeReader(&reader);  // removed already
    thread.removeReader(&marker);
  });
  EXPECT_EQ(-1, removed);
}

// A reader that is ready at every pass (it never empties its descriptor)
// keeps the wait from ever timing out; timers and posted events still run.
TEST(IOThreadReaders, TimersAndEventsRunWhileAReaderIsAlwaysReady) {
  cm::IOThread thread;
  ASSERT_EQ(0, thread.start(true));
  PipeReader busy;
  busy.drain = false;
  runOnIo(thread, [&] { ASSERT_EQ(0, thread.addReader(&busy)); });
  busy.poke();
  ASSERT_TRUE(busy.calls.waitFor(100));
  CountingTimer timer;
  const int id = thread.scheduleTimer(&timer, nullptr, ACE_Time_Value(0, 20000), true);
  ASSERT_GT(id, 0);
  EXPECT_TRUE(timer.fired.waitFor(3));
  Counter ran;
  ASSERT_EQ(0, thread.postEvent(new FnEvent([&] { ran.add(); })));
  EXPECT_TRUE(ran.waitFor(1));
  runOnIo(thread, [&] {
    thread.cancelTimer(id);
    thread.removeReader(&busy);
  });
}

}  // namespace
