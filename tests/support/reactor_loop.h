// The library's epoll reactor driven by a thread the test owns, in 20 ms slices, for
// handlers that register with a reactor.
#pragma once

#include <ace/Reactor.h>

#include <atomic>
#include <memory>
#include <thread>

#include "core/reactor_factory.h"

namespace testing_support {

class ReactorLoop {
 public:
  ReactorLoop() : reactor_(cm::makeReactor()) {
    thread_ = std::thread([this] {
      while (!done_) {
        ACE_Time_Value slice(0, 20000);
        reactor_->handle_events(slice);
      }
    });
  }
  ~ReactorLoop() {
    done_ = true;
    reactor_->notify();
    thread_.join();
  }
  ACE_Reactor* reactor() { return reactor_.get(); }

 private:
  std::unique_ptr<ACE_Reactor> reactor_;
  std::atomic<bool> done_{false};
  std::thread thread_;
};

}  // namespace testing_support
