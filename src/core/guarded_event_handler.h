// An event handler that another thread may remove from the reactor and then
// delete. The epoll reactor runs a handler's callback without holding its own
// lock, so remove_handler returns even while that callback is still running
// on the IO thread; deleting the handler then would pull it out from under
// the callback. This base counts the reactor's uses of the handler (the
// reactor holds a use while the handler is registered and one more around
// each dispatch), and waitUntilUnused() blocks until the reactor holds none.
//
// The count alone is not enough: the reactor looks the handler up under its
// handler table's lock, lets go of that lock and only then counts the
// dispatch. A remove_handler that falls into that gap drops the last counted
// use although the IO thread is about to call the handler. The IO thread
// holds the reactor's token (its event-loop lock) from the lookup until the
// dispatch is counted, so waitUntilUnused() first takes and returns that
// token: whichever dispatch picked the handler before the removal is then
// counted, and the wait covers it.
//
// Use: remove the handler from its reactor, then waitUntilUnused(reactor),
// then free it. Never wait from inside the handler's own callback (it would
// wait for itself). The handler is never deleted by the reactor.
#pragma once

#include <ace/Event_Handler.h>

#include <condition_variable>
#include <mutex>

class ACE_Reactor;

namespace cm {

class GuardedEventHandler : public ACE_Event_Handler {
 public:
  GuardedEventHandler();

  Reference_Count add_reference() override;
  Reference_Count remove_reference() override;

 protected:
  // Blocks until `reactor` (the one the handler was registered with, null
  // for none) holds no use of this handler: it is neither registered nor
  // being dispatched, nor picked for a dispatch not yet counted. Wakes the
  // reactor's thread should it be waiting for events.
  void waitUntilUnused(ACE_Reactor* reactor);

 private:
  std::mutex lock_;
  std::condition_variable idle_;
  Reference_Count uses_ = 0;  // under lock_
};

}  // namespace cm
