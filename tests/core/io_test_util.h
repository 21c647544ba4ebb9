// Helpers for tests that drive an IOThread: events built from lambdas, a
// blocking "run this on the IO thread" and a latch to wait on.
#pragma once

#include <ace/Event_Handler.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>

#include "core/event.h"
#include "core/io_thread.h"

namespace core_test {

// Counts up and lets a test wait until a value is reached.
class Counter {
 public:
  void add(int n = 1) {
    std::lock_guard<std::mutex> lock(lock_);
    value_ += n;
    cv_.notify_all();
  }
  int value() {
    std::lock_guard<std::mutex> lock(lock_);
    return value_;
  }
  bool waitFor(int target, int timeoutMs = 3000) {
    std::unique_lock<std::mutex> lock(lock_);
    return cv_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                        [&] { return value_ >= target; });
  }

 private:
  std::mutex lock_;
  std::condition_variable cv_;
  int value_ = 0;
};

// An event running `fn`; counts its destruction in `freed` when given.
class FnEvent : public cm::IEvent {
 public:
  FnEvent(std::function<void()> fn, Counter* freed = nullptr) : fn_(std::move(fn)), freed_(freed) {}
  ~FnEvent() override {
    if (freed_) freed_->add();
  }
  int execute() override {
    fn_();
    return 0;
  }

 private:
  std::function<void()> fn_;
  Counter* freed_;
};

// Runs fn on the IO thread and waits for it to finish.
inline void runOnIo(cm::IOThread& thread, std::function<void()> fn) {
  std::promise<void> done;
  auto future = done.get_future();
  auto* event = new FnEvent([&] {
    fn();
    done.set_value();
  });
  if (thread.postEvent(event) != 0) {
    delete event;
    return;
  }
  future.wait_for(std::chrono::seconds(5));
}

// A timer handler counting its expiries.
class CountingTimer : public ACE_Event_Handler {
 public:
  int handle_timeout(const ACE_Time_Value&, const void*) override {
    fired.add();
    return 0;
  }
  Counter fired;
};

}  // namespace core_test
