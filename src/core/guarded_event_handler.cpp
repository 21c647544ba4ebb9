#include "core/guarded_event_handler.h"

#include <ace/Lock.h>
#include <ace/Reactor.h>

namespace cm {

GuardedEventHandler::GuardedEventHandler() {
  // The reactor then calls add_reference/remove_reference around every
  // registration and dispatch.
  reference_counting_policy().value(ACE_Event_Handler::Reference_Counting_Policy::ENABLED);
}

ACE_Event_Handler::Reference_Count GuardedEventHandler::add_reference() {
  std::lock_guard<std::mutex> guard(lock_);
  return ++uses_;
}

ACE_Event_Handler::Reference_Count GuardedEventHandler::remove_reference() {
  std::lock_guard<std::mutex> guard(lock_);
  const Reference_Count left = --uses_;
  // Notifying under lock_ keeps the waiter from returning, and the handler from being freed, while
  // idle_ is still in use.
  if (left == 0) idle_.notify_all();
  return left;
}

void GuardedEventHandler::waitUntilUnused(ACE_Reactor* reactor) {
  if (reactor != nullptr) {
    // Held by the IO thread from picking a handler until its dispatch is
    // counted (and while it waits for events: asking for it notifies the
    // reactor, which wakes that wait).
    ACE_Lock& token = reactor->lock();
    token.acquire();
    token.release();
  }
  std::unique_lock<std::mutex> guard(lock_);
  idle_.wait(guard, [this] { return uses_ <= 0; });
}

}  // namespace cm
