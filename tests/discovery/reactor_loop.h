// A select reactor driven by a thread the test owns, in 20 ms slices, for
// handlers that register with a reactor.
#pragma once

#include <ace/Reactor.h>
#include <ace/Select_Reactor.h>
#include <ace/Thread.h>

#include <atomic>
#include <thread>

namespace testing_support {

class ReactorLoop {
 public:
  ReactorLoop() : reactor_(&impl_) {
    thread_ = std::thread([this] {
      impl_.owner(ACE_Thread::self());
      while (!done_) {
        ACE_Time_Value slice(0, 20000);
        reactor_.handle_events(slice);
      }
    });
  }
  ~ReactorLoop() {
    done_ = true;
    reactor_.notify();
    thread_.join();
  }
  ACE_Reactor* reactor() { return &reactor_; }

 private:
  ACE_Select_Reactor impl_;
  ACE_Reactor reactor_;
  std::atomic<bool> done_{false};
  std::thread thread_;
};

}  // namespace testing_support
