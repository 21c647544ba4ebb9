#include "core/reactor_factory.h"

#include <ace/ACE.h>
#include <ace/Recursive_Thread_Mutex.h>
// (The mutex header first: the epoll reactor's header needs it complete.)
#include <ace/Dev_Poll_Reactor.h>
#include <ace/Reactor.h>

namespace cm {

std::unique_ptr<ACE_Reactor> makeReactor(ACE_Timer_Queue* timers) {
  // Signals are not masked around dispatches (the library installs no
  // signal handlers), which saves two system calls per dispatch.
  auto* impl = new ACE_Dev_Poll_Reactor(ACE::max_handles(), false, nullptr, timers, 0, nullptr,
                                        /*mask_signals=*/0);
  return std::make_unique<ACE_Reactor>(impl, /*delete_implementation=*/true);
}

}  // namespace cm
