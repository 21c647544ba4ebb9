// Work posted to an IOThread as a function, and the blocking form: run a
// function on the IO thread and wait until it has returned.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <utility>

#include "core/event.h"
#include "core/io_thread.h"

namespace testing_support {

// Work for IOThread::postEvent made of a function.
class FunctionEvent : public cm::IEvent {
 public:
  explicit FunctionEvent(std::function<void()> fn) : fn_(std::move(fn)) {}
  int execute() override {
    fn_();
    return 0;
  }

 private:
  std::function<void()> fn_;
};

// Runs `fn` on `thread` and waits until it has returned (fails the test when
// it cannot be posted or does not return within 5 s).
inline void runOnThread(cm::IOThread& thread, std::function<void()> fn) {
  auto done = std::make_shared<std::promise<void>>();
  std::future<void> f = done->get_future();
  auto* event = new FunctionEvent([fn = std::move(fn), done] {
    fn();
    done->set_value();
  });
  const int posted = thread.postEvent(event);
  if (posted != 0) delete event;  // not taken: still the caller's
  ASSERT_EQ(posted, 0);
  ASSERT_EQ(f.wait_for(std::chrono::seconds(5)), std::future_status::ready);
}

}  // namespace testing_support
