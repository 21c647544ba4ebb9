// The one kind of reactor the library runs on: ACE's epoll reactor. Its
// handler table is sized by the process's descriptor limit when the reactor
// is made, so every descriptor the process may open can be served (a select
// reactor stops at FD_SETSIZE, 1024).
//
// Rules the epoll reactor imposes on its handlers (both kept by the library):
// - remove a handler before closing its descriptor: removing a descriptor
//   that is already closed fails and leaves the handler in the table;
// - do not suspend the handler being dispatched from inside its callback
//   (the reactor re-arms it when the callback returns); remove it and
//   register it again instead.
// Closing the reactor reports handle_close to the handlers still registered
// while its epoll descriptor is open (ACE closes the descriptor first, and a
// handler removing itself then would touch a number that may belong to
// someone else by then).
#pragma once

#include <ace/Timer_Queuefwd.h>

#include <memory>

class ACE_Reactor;

namespace cm {

// A reactor on epoll; `timers` (not owned, may be null for ACE's default
// queue) must outlive it.
std::unique_ptr<ACE_Reactor> makeReactor(ACE_Timer_Queue* timers = nullptr);

// For a loop of its own around a reactor from makeReactor: the reactor's
// epoll descriptor (readable while one of its handlers is ready; -1 for
// another kind of reactor), and where the reactor keeps the descriptor of an
// event it has taken from epoll but not dispatched yet (a timer went first),
// which its epoll descriptor no longer shows: -1 when it holds none. Null
// for another kind of reactor; valid while the reactor lives.
int reactorPollHandle(ACE_Reactor* reactor);
const int* reactorHeldEvent(ACE_Reactor* reactor);

}  // namespace cm
