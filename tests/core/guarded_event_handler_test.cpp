#include "core/guarded_event_handler.h"

#include <ace/Reactor.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "support/reactor_loop.h"

namespace cm {
namespace {

using std::chrono::milliseconds;

// A handler on a pipe whose dispatches can be held at two points: where the
// reactor counts the dispatch (add_reference), and inside the callback. A
// held point waits until the handler is closed, or for `hold` at most.
class HeldHandler : public GuardedEventHandler {
 public:
  enum class Hold { kNone, kBeforeCounted, kInCallback };

  HeldHandler() { EXPECT_EQ(::pipe(fds_), 0); }
  ~HeldHandler() override {
    ::close(fds_[0]);
    ::close(fds_[1]);
  }

  bool open(ACE_Reactor* reactor) {
    reactor_ = reactor;
    return reactor->register_handler(this, ACE_Event_Handler::READ_MASK) == 0;
  }
  // The next dispatch is held at `where`, for `hold` at most.
  void holdNext(Hold where, milliseconds hold) {
    std::lock_guard<std::mutex> g(m_);
    where_ = where;
    hold_ = hold;
  }
  void trigger() { ASSERT_EQ(::write(fds_[1], "x", 1), 1); }
  // True once a dispatch is held (within 10 s).
  bool waitUntilHeld() {
    std::unique_lock<std::mutex> g(m_);
    return changed_.wait_for(g, std::chrono::seconds(10), [this] { return held_; });
  }
  // Removes the handler and waits for the reactor to let go of it: what a
  // handler does before it is freed.
  void close() {
    reactor_->remove_handler(this,
                             ACE_Event_Handler::ALL_EVENTS_MASK | ACE_Event_Handler::DONT_CALL);
    waitUntilUnused(reactor_);
    std::lock_guard<std::mutex> g(m_);
    closed_ = true;
    changed_.notify_all();
  }
  // Callbacks that ran, or were still running, once close() had returned:
  // each would have touched a freed handler.
  int callbacksAfterClose() {
    std::lock_guard<std::mutex> g(m_);
    return callbacksAfterClose_;
  }

  ACE_HANDLE get_handle() const override { return fds_[0]; }
  Reference_Count add_reference() override {
    holdIf(Hold::kBeforeCounted);
    return GuardedEventHandler::add_reference();
  }
  int handle_input(ACE_HANDLE) override {
    noteCallback();
    char c;
    EXPECT_EQ(::read(fds_[0], &c, 1), 1);
    holdIf(Hold::kInCallback);
    noteCallback();
    return 0;
  }

 private:
  void holdIf(Hold point) {
    std::unique_lock<std::mutex> g(m_);
    if (where_ != point) return;
    where_ = Hold::kNone;
    held_ = true;
    changed_.notify_all();
    changed_.wait_for(g, hold_, [this] { return closed_; });
  }
  void noteCallback() {
    std::lock_guard<std::mutex> g(m_);
    if (closed_) ++callbacksAfterClose_;
  }

  int fds_[2] = {-1, -1};
  ACE_Reactor* reactor_ = nullptr;
  std::mutex m_;
  std::condition_variable changed_;
  Hold where_ = Hold::kNone;  // under m_, as all below
  milliseconds hold_{0};
  bool held_ = false;
  bool closed_ = false;
  int callbacksAfterClose_ = 0;
};

// close() (remove, then wait) must not return while the IO thread is in, or
// on its way into, the handler's callback. The reactor picks the handler
// under its table lock and counts the dispatch only after letting go of it;
// a removal in that gap once let the wait return at once, and the callback
// then ran on a freed handler. A held point that is released by close()
// instead of its deadline shows the wait did not cover it.
TEST(GuardedEventHandler, CloseWaitsForEveryDispatchThatPickedTheHandler) {
  struct Case {
    const char* name;
    HeldHandler::Hold where;
  };
  for (const Case& c : {Case{"picked, not yet counted", HeldHandler::Hold::kBeforeCounted},
                        Case{"in the callback", HeldHandler::Hold::kInCallback}}) {
    SCOPED_TRACE(c.name);
    HeldHandler handler;
    {
      testing_support::ReactorLoop loop;
      ASSERT_TRUE(handler.open(loop.reactor()));
      // Released by close() in the faulty case; otherwise the hold ends at
      // its deadline and close() returns after it.
      handler.holdNext(c.where, milliseconds(500));
      handler.trigger();
      ASSERT_TRUE(handler.waitUntilHeld());
      handler.close();
    }  // the IO thread has ended: every callback it ran is counted
    EXPECT_EQ(handler.callbacksAfterClose(), 0);
  }
}

}  // namespace
}  // namespace cm
