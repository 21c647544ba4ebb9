// Descriptors the IO thread reads in its own epoll loop rather than through
// ACE's reactor: registered once, level-triggered, so a descriptor stays
// armed across dispatches (ACE's epoll reactor disarms every descriptor it
// dispatches and re-arms it with a system call when the callback returns).
// For sockets that only read, such as the media datagram sockets: their
// handler's handle_input runs on the IO thread whenever the descriptor is
// readable, and should read until the socket is empty or its budget is spent.
#pragma once

class ACE_Event_Handler;

namespace cm {

class IReadDispatcher {
 public:
  // Starts serving handler->get_handle(). 0, or -1 (traced) when the
  // descriptor cannot be added. IO thread, or before the loop runs.
  virtual int addReader(ACE_Event_Handler* handler) = 0;
  // Stops serving it, before the descriptor is closed; no close callback.
  // A readiness already reported in the current pass is not dispatched.
  // 0, or -1 for a handler that was not added. IO thread, or while the loop
  // does not run.
  virtual int removeReader(ACE_Event_Handler* handler) = 0;

 protected:
  ~IReadDispatcher() = default;
};

}  // namespace cm
