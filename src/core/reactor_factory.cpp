#include "core/reactor_factory.h"

#include <ace/ACE.h>
#include <ace/Recursive_Thread_Mutex.h>

// (The mutex header first: the epoll reactor's header needs it complete.)
#include <ace/Dev_Poll_Reactor.h>
#include <ace/Reactor.h>

#include <cstddef>

namespace cm {

namespace {

// ACE's close() closes the epoll descriptor first and only then reports
// handle_close to the handlers still registered. A handler that removes
// itself there (a TcpConnection does, and so does the session that frees
// it) makes epoll_ctl calls on a descriptor number that is already closed:
// by then another thread may have been given that number for a socket, or
// another reactor for its own epoll instance, whose registrations such a
// call would change. Here the handlers are told while the descriptor is
// still open; ACE's close() then finds the table empty.
class EpollReactor final : public ACE_Dev_Poll_Reactor {
 public:
  using ACE_Dev_Poll_Reactor::ACE_Dev_Poll_Reactor;

  int close() override {
    {
      ACE_GUARD_RETURN(ACE_Dev_Poll_Reactor_Token, guard, token_, -1);
      if (initialized_) handler_rep_.unbind_all();  // not again once closed
    }
    return ACE_Dev_Poll_Reactor::close();
  }

  int pollHandle() const { return poll_fd_; }
  // epoll_event is packed, but its data member (and so the descriptor in
  // it) sits at an int-aligned offset, so the pointer is a sound one.
  const int* heldEvent() const {
    static_assert(offsetof(epoll_event, data) % alignof(int) == 0, "data is int-aligned");
    return reinterpret_cast<const int*>(reinterpret_cast<const char*>(&event_) +
                                        offsetof(epoll_event, data));
  }
};

EpollReactor* epollOf(ACE_Reactor* reactor) {
  return reactor != nullptr ? dynamic_cast<EpollReactor*>(reactor->implementation()) : nullptr;
}

}  // namespace

std::unique_ptr<ACE_Reactor> makeReactor(ACE_Timer_Queue* timers) {
  // Signals are not masked around dispatches (the library installs no
  // signal handlers), which saves two system calls per dispatch.
  auto* impl = new EpollReactor(ACE::max_handles(), false, nullptr, timers, 0, nullptr,
                                /*mask_signals=*/0);
  return std::make_unique<ACE_Reactor>(impl, /*delete_implementation=*/true);
}

int reactorPollHandle(ACE_Reactor* reactor) {
  const EpollReactor* r = epollOf(reactor);
  return r != nullptr ? r->pollHandle() : -1;
}

const int* reactorHeldEvent(ACE_Reactor* reactor) {
  const EpollReactor* r = epollOf(reactor);
  return r != nullptr ? r->heldEvent() : nullptr;
}

}  // namespace cm
