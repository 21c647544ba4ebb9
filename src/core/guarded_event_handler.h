// An event handler that another thread may remove from the reactor and then
// delete. The epoll reactor runs a handler's callback without holding its own
// lock, so remove_handler returns even while that callback is still running
// on the IO thread; deleting the handler then would pull it out from under
// the callback. This base counts the reactor's uses of the handler (the
// reactor holds a use while the handler is registered and one more around
// each dispatch), and waitUntilUnused() blocks until the reactor holds none.
//
// Use: remove the handler from its reactor, then waitUntilUnused(), then free
// it. Never wait from inside the handler's own callback (it would wait for
// itself). The handler is never deleted by the reactor.
#pragma once

#include <ace/Event_Handler.h>

#include <condition_variable>
#include <mutex>

namespace cm {

class GuardedEventHandler : public ACE_Event_Handler {
 public:
  GuardedEventHandler();

  Reference_Count add_reference() override;
  Reference_Count remove_reference() override;

 protected:
  // Blocks until the reactor holds no use of this handler: it is neither
  // registered nor being dispatched.
  void waitUntilUnused();

 private:
  std::mutex lock_;
  std::condition_variable idle_;
  Reference_Count uses_ = 0;  // under lock_
};

}  // namespace cm
