// A named thread that calls one run function in a loop until the function
// returns false or stop() is called.
//
// start() returns only once the new thread runs. The thread writes
// "Thread with name:%s started " / "Thread with name:%s stopped" (or the
// "without name" forms) at STATEINFO, module 3, through the platform trace
// hook. A WorkerThread is started once.
#pragma once

#include <pthread.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "platform/wait_event.h"

namespace platform {

class WorkerThread {
 public:
  // Called in a loop with the object; returning false ends the thread.
  using RunFunction = bool (*)(void* object);

  // Thread priorities. Linux threads under the normal scheduler have no
  // priority of their own: these move the new thread's nice value relative
  // to the one it inherited (below normal +5, above normal -5, highest -10,
  // time critical -20; no real-time scheduling). Raising a priority usually
  // needs privileges; when it fails the thread keeps the inherited value and
  // start() still succeeds.
  enum Priority : int {
    kLowPriority = 1,
    kNormalPriority = 2,
    kHighPriority = 3,
    kHighestPriority = 4,
    kRealtimePriority = 5,
  };

  static constexpr size_t kStackSize = 0x100000;  // 1 MiB
  static constexpr int kDefaultStopWaitMs = 2000;
  static constexpr size_t kMaxNameLength = 63;

  // `name` may be null (a thread without name); it is kept with at most 63
  // characters. stop() waits at most `stopWaitMs` for the thread to end.
  WorkerThread(RunFunction run, void* object, int priority, const char* name,
               int stopWaitMs = kDefaultStopWaitMs);
  // Stops the thread. Should the run function still not have returned, the
  // destructor keeps waiting for it: the thread uses this object until it ends.
  virtual ~WorkerThread();
  WorkerThread(const WorkerThread&) = delete;
  WorkerThread& operator=(const WorkerThread&) = delete;

  // Lets the loop end after the current call of the run function.
  virtual void setNotAlive();
  // Creates and runs the thread; false without a run function, when the
  // thread cannot be created, or when it was started before. `threadId`
  // (optional) receives the new thread's id.
  virtual bool start(uint32_t* threadId = nullptr);
  // Not supported here; always false.
  virtual bool setAffinity(int processor);
  // Asks the loop to end and waits for it: true when the thread has ended
  // (or never ran), false when it did not end within the stop wait. It is
  // then left running, and a later stop() may wait again. Called from the
  // run function it only ends the loop and returns false. The object must
  // not be destroyed from its own thread.
  virtual bool stop();

  const char* name() const { return name_; }
  bool hasName() const { return hasName_; }
  uint32_t threadId() const { return threadId_; }
  int priority() const { return priority_; }
  // True before start and once the loop has ended.
  bool isDead();

  // The nice offset a priority maps to, or false for a value outside 1..5.
  static bool niceOffsetForPriority(int priority, int* offset);

 private:
  static void* threadEntry(void* self);
  void body();
  void applyPriority();

  RunFunction run_;
  void* object_;
  std::atomic<bool> alive_{false};
  int priority_;
  int stopWaitMs_;
  WaitEvent started_;

  std::mutex lock_;  // guards the fields below
  std::condition_variable ended_;
  bool dead_ = true;
  bool keepHandle_ = false;
  bool hasHandle_ = false;
  bool everStarted_ = false;
  pthread_t handle_{};

  std::atomic<uint32_t> threadId_{0};
  char name_[kMaxNameLength + 1] = {};
  bool hasName_ = false;
};

}  // namespace platform
