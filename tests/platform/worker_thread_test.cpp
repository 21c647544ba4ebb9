/*
 * Runs real worker threads with small run functions and checks how they start, loop, stop, and get
 * their name and priority. A run function records what it sees in an object shared with the test,
 * and its return value says whether it wants another call. Under the fixture, trace lines go
 * through a global hook into a locked list, which tests search to learn that a thread has started
 * or ended. Two events order the threads: entered tells the test that the run function is active,
 * and release lets a blocked one finish.
 */
#include "platform/worker_thread.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/thread_util.h"
#include "platform/wait_event.h"

namespace platform {
namespace {

using Clock = std::chrono::steady_clock;

struct HookLine {
  int level;
  int module;
  int id;
  std::string text;
};

// Collects what worker threads write through the platform trace hook.
std::mutex g_hookLock;
std::condition_variable g_hookCv;
std::vector<HookLine> g_hookLines;

// Runs on whichever thread writes the trace line. The text is formatted before the lock is taken,
// so the lock covers only the append and the wake-up. Text beyond 255 characters is cut, well
// above the longest line expected here.
void recordingHook(int level, int module, int id, const char* format, ...) {
  char text[256];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof(text), format, args);
  va_end(args);
  std::lock_guard<std::mutex> guard(g_hookLock);
  g_hookLines.push_back({level, module, id, text});
  g_hookCv.notify_all();
}

class WorkerThreadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Hook and list are global, so each test installs the hook again and drops earlier lines;
    // otherwise waitForLine could match a line from a previous test.
    setTraceHook(&recordingHook);
    std::lock_guard<std::mutex> guard(g_hookLock);
    g_hookLines.clear();
  }
  // Runs after the test body's locals are destroyed, so its WorkerThread objects are gone before
  // the hook is removed.
  void TearDown() override { setTraceHook(nullptr); }

  // Waits for a hook line with exactly this text.
  bool waitForLine(const std::string& text, HookLine* found = nullptr) {
    std::unique_lock<std::mutex> guard(g_hookLock);
    // The condition is tested before sleeping, so a line that came earlier is found at once. The
    // match is copied out under the lock, because a later append may move the vector's elements.
    return g_hookCv.wait_for(guard, std::chrono::seconds(5), [&] {
      for (const auto& l : g_hookLines) {
        if (l.text == text) {
          if (found != nullptr) *found = l;
          return true;
        }
      }
      return false;
    });
  }
};

// Run function state shared with the test.
struct Probe {
  std::atomic<int> calls{0};
  std::atomic<bool> keepGoing{true};
  WaitEvent release;  // a blocking run function waits for this
  WaitEvent entered;  // set on every call
  std::atomic<uint32_t> seenThreadId{0};
  // The name and stack size are plain fields: the worker writes them and the test reads them only
  // after stop() has succeeded. blockMs is set before the thread starts.
  std::string seenOsName;
  size_t seenStackSize = 0;
  int blockMs = -1;  // WaitEvent::kInfinite
};

bool countUntilTold(void* object) {
  auto* p = static_cast<Probe*>(object);
  ++p->calls;
  p->entered.set();
  std::this_thread::yield();
  // No test clears keepGoing, so this loop ends through stop() alone.
  return p->keepGoing.load();
}

bool returnFalseOnce(void* object) {
  auto* p = static_cast<Probe*>(object);
  p->seenThreadId = currentThreadId();
  ++p->calls;
  return false;
}

// With the default blockMs of -1 this stays blocked until release is set; a positive value lets it
// return by itself after that many milliseconds.
bool blockOnRelease(void* object) {
  auto* p = static_cast<Probe*>(object);
  ++p->calls;
  p->entered.set();
  p->release.wait(p->blockMs);
  return false;
}

bool inspectThread(void* object) {
  auto* p = static_cast<Probe*>(object);
  char name[64] = {};
  pthread_getname_np(pthread_self(), name, sizeof(name));
  p->seenOsName = name;
  pthread_attr_t attr;
  // Reads the attributes of the running thread, and the filled attr must be destroyed afterwards.
  // On failure seenStackSize stays 0 and the size check fails.
  if (pthread_getattr_np(pthread_self(), &attr) == 0) {
    pthread_attr_getstacksize(&attr, &p->seenStackSize);
    pthread_attr_destroy(&attr);
  }
  p->entered.set();
  p->release.wait(WaitEvent::kInfinite);
  return false;
}

TEST_F(WorkerThreadTest, RunFunctionReturningFalseEndsAfterOneCall) {
  Probe probe;
  WorkerThread thread(&returnFalseOnce, &probe, WorkerThread::kNormalPriority, "once");
  uint32_t id = 0;
  ASSERT_TRUE(thread.start(&id));
  HookLine stopped;
  // Waiting for the stopped line first means the run function has returned, so the call count is
  // final.
  ASSERT_TRUE(waitForLine("Thread with name:once stopped", &stopped));
  EXPECT_EQ(1, probe.calls.load());
  EXPECT_EQ(id, thread.threadId());
  EXPECT_EQ(id, probe.seenThreadId.load());
  EXPECT_NE(currentThreadId(), id);

  HookLine started;
  ASSERT_TRUE(waitForLine("Thread with name:once started ", &started));  // trailing space
  for (const HookLine* l : {&started, &stopped}) {
    EXPECT_EQ(kPlatformTraceStateInfo, l->level);
    EXPECT_EQ(kPlatformTraceModule, l->module);
    EXPECT_EQ(static_cast<int>(id), l->id);
  }
  // Stopping a thread that has already ended by itself still reports success.
  EXPECT_TRUE(thread.stop());
  EXPECT_TRUE(thread.isDead());
  EXPECT_EQ(1, probe.calls.load());
}

TEST_F(WorkerThreadTest, ThreadWithoutNameSaysSo) {
  Probe probe;
  WorkerThread thread(&returnFalseOnce, &probe, WorkerThread::kNormalPriority, nullptr);
  EXPECT_FALSE(thread.hasName());
  ASSERT_TRUE(thread.start());
  EXPECT_TRUE(waitForLine("Thread without name started"));
  EXPECT_TRUE(waitForLine("Thread without name stopped"));
  EXPECT_TRUE(thread.stop());
}

TEST_F(WorkerThreadTest, StartNeedsARunFunctionAndWorksOnce) {
  WorkerThread none(nullptr, nullptr, WorkerThread::kNormalPriority, "none");
  EXPECT_FALSE(none.start());
  EXPECT_TRUE(none.isDead());
  EXPECT_TRUE(none.stop());  // never ran

  Probe probe;
  WorkerThread thread(&returnFalseOnce, &probe, WorkerThread::kNormalPriority, "twice");
  ASSERT_TRUE(thread.start());
  // The first run may be active or finished by now; a second start is refused either way, and the
  // count of 1 below confirms it.
  EXPECT_FALSE(thread.start());
  EXPECT_TRUE(thread.stop());
  EXPECT_EQ(1, probe.calls.load());
}

TEST_F(WorkerThreadTest, StopEndsALoopingThread) {
  Probe probe;
  WorkerThread thread(&countUntilTold, &probe, WorkerThread::kNormalPriority, "loop");
  ASSERT_TRUE(thread.start());
  // Without this wait, stop() could arrive before the first call and the count might be 0.
  ASSERT_EQ(WaitEvent::kSignaled, probe.entered.wait(5000));
  EXPECT_FALSE(thread.isDead());
  EXPECT_TRUE(thread.stop());
  EXPECT_TRUE(thread.isDead());
  const int calls = probe.calls.load();
  EXPECT_GE(calls, 1);
  EXPECT_TRUE(waitForLine("Thread with name:loop stopped"));
  EXPECT_EQ(calls, probe.calls.load());  // no call after stop() returned
}

TEST_F(WorkerThreadTest, StopGivesUpAfterTheStopWaitAndCanWaitAgain) {
  Probe probe;
  WorkerThread thread(&blockOnRelease, &probe, WorkerThread::kNormalPriority, "stuck",
                      /*stopWaitMs=*/100);
  ASSERT_TRUE(thread.start());
  ASSERT_EQ(WaitEvent::kSignaled, probe.entered.wait(5000));

  const auto begin = Clock::now();
  // The run function is blocked on release, so stop() uses up its 100 ms and returns false.
  EXPECT_FALSE(thread.stop());
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - begin);
  EXPECT_GE(ms.count(), 100);
  EXPECT_LT(ms.count(), 1500);
  EXPECT_FALSE(thread.isDead());  // left running

  probe.release.set();
  EXPECT_TRUE(thread.stop());
  EXPECT_TRUE(thread.isDead());
}

TEST_F(WorkerThreadTest, DestructorWaitsForARunFunctionThatOutlastsTheStopWait) {
  Probe probe;
  probe.blockMs = 60;  // returns on its own, after the stop wait
  {
    // probe is declared outside this block because the thread uses it until the destructor has
    // finished waiting.
    WorkerThread thread(&blockOnRelease, &probe, WorkerThread::kNormalPriority, "slow",
                        /*stopWaitMs=*/10);
    ASSERT_TRUE(thread.start());
    // Leaving the block now starts the destructor while the run function is in its 60 ms wait,
    // longer than the 10 ms stop wait.
    ASSERT_EQ(WaitEvent::kSignaled, probe.entered.wait(5000));
  }
  // Reaching here without a use-after-free (ASan) is the point; the thread
  // wrote its last line before the object went away.
  std::lock_guard<std::mutex> guard(g_hookLock);
  ASSERT_FALSE(g_hookLines.empty());
  EXPECT_EQ("Thread with name:slow stopped", g_hookLines.back().text);
}

struct SelfStopper {
  WorkerThread* thread = nullptr;
  std::atomic<int> calls{0};
  std::atomic<bool> stopResult{true};
};

// Returns true, asking for another call, so a count of 1 shows that the stop request ended the
// loop. stopResult starts as true, so reading false proves that the inner stop() returned false.
bool stopFromInside(void* object) {
  auto* s = static_cast<SelfStopper*>(object);
  ++s->calls;
  s->stopResult = s->thread->stop();  // must not wait for itself
  return true;
}

TEST_F(WorkerThreadTest, StopFromTheRunFunctionEndsTheLoopWithoutWaiting) {
  SelfStopper s;
  WorkerThread thread(&stopFromInside, &s, WorkerThread::kNormalPriority, "self-stop");
  // Must be set before start(), since the run function calls stop() through this pointer.
  s.thread = &thread;
  const auto begin = Clock::now();
  ASSERT_TRUE(thread.start());
  ASSERT_TRUE(waitForLine("Thread with name:self-stop stopped"));
  EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - begin).count(),
            WorkerThread::kDefaultStopWaitMs);
  EXPECT_EQ(1, s.calls.load());
  EXPECT_FALSE(s.stopResult.load());
  // Called from outside, stop() can wait for the thread and succeeds, unlike the call from within.
  EXPECT_TRUE(thread.stop());
}

TEST_F(WorkerThreadTest, LongNameIsKeptWith63CharactersAndTheOsGetsFifteen) {
  const std::string longName(70, 'n');
  const std::string expected(63, 'n');
  Probe probe;
  WorkerThread thread(&inspectThread, &probe, WorkerThread::kNormalPriority, longName.c_str());
  EXPECT_EQ(expected, thread.name());
  ASSERT_TRUE(thread.start());
  // entered is set after the name and stack size are recorded, so release cannot cut the
  // inspection short.
  ASSERT_EQ(WaitEvent::kSignaled, probe.entered.wait(5000));
  probe.release.set();
  ASSERT_TRUE(thread.stop());
  EXPECT_TRUE(waitForLine("Thread with name:" + expected + " started "));
  EXPECT_EQ(std::string(15, 'n'), probe.seenOsName);
  // A lower bound, because the system may provide more stack than was asked for.
  EXPECT_GE(probe.seenStackSize, WorkerThread::kStackSize);
}

TEST(WorkerThreadPriorityTest, PriorityMapsToNiceOffsets) {
  struct Case {
    int priority;
    bool mapped;
    int nice;
  };
  // Priorities 1 to 5 run from nicer to more favoured. Other values must be refused, and the
  // output is then not checked.
  const Case cases[] = {{1, true, 5},   {2, true, 0},  {3, true, -5}, {4, true, -10},
                        {5, true, -20}, {0, false, 0}, {6, false, 0}, {-1, false, 0}};
  for (const Case& c : cases) {
    int nice = 12345;
    EXPECT_EQ(c.mapped, WorkerThread::niceOffsetForPriority(c.priority, &nice)) << c.priority;
    if (c.mapped) {
      EXPECT_EQ(c.nice, nice) << c.priority;
    }
  }
}

TEST(WorkerThreadPriorityTest, LowPriorityChangesOnlyTheNewThread) {
  const int mainNice = getpriority(PRIO_PROCESS, 0);
  Probe probe;
  WorkerThread thread(&blockOnRelease, &probe, WorkerThread::kLowPriority, "low");
  uint32_t id = 0;
  ASSERT_TRUE(thread.start(&id));
  errno = 0;
  // On Linux a nice value belongs to a thread, and this call accepts a thread id. The worker is
  // still blocked on release, so its id remains valid. Since -1 is also a legal nice value, only
  // errno, cleared beforehand, tells an error apart.
  const int threadNice = getpriority(PRIO_PROCESS, static_cast<id_t>(id));
  ASSERT_EQ(0, errno);
  // Nice values stop at 19: from 16, adding 5 would give 21, so 19 is expected.
  EXPECT_EQ(mainNice + 5 > 19 ? 19 : mainNice + 5, threadNice);
  EXPECT_EQ(mainNice, getpriority(PRIO_PROCESS, 0));
  probe.release.set();
  EXPECT_TRUE(thread.stop());
}

TEST(WorkerThreadPriorityTest, UnsettablePrioritiesStillStart) {
  // 0 and 99 have no mapping, while 3, 4 and 5 need negative offsets that an unprivileged process
  // usually may not set. Neither case may keep the thread from starting.
  for (int priority : {0, 3, 4, 5, 99}) {
    Probe probe;
    WorkerThread thread(&returnFalseOnce, &probe, priority, "prio");
    EXPECT_TRUE(thread.start()) << priority;
    EXPECT_TRUE(thread.stop());
  }
}

}  // namespace
}  // namespace platform
