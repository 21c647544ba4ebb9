// The logged-in control sessions of one control port.
//
// A sender that has logged in holds a descriptor and its session's buffers
// for as long as it likes, so logged-in sessions are bounded too: at most
// `max_sessions` of them are held per port (a login beyond is refused by the
// session, which asks admit() first), and one that holds no call for
// `session_idle_timeout_ms` is closed. Whether a session holds a call is
// asked of the session itself (its `holdsCall` function) each time the
// timer fires; the timer fires at the earliest deadline and at least every
// eighth of the timeout, so a session is closed between 1 and 1 1/8 timeouts
// after its last call ended (or after its login, when it never had one).
//
// Both control protocols' session managers use one of these. One timer
// serves the whole set; time is read from an injected tick source and the
// timer runs on an injected scheduler, so tests drive both by hand.
//
// IO thread only. Closers run on the IO thread and may call remove().
#pragma once

#include <ace/Event_Handler.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <string>
#include <unordered_map>

#include "core/library_settings.h"
#include "core/one_shot_timer.h"
#include "core/timer_scheduler.h"
#include "platform/tick_clock.h"

namespace cm {

class LoggedInSessions : public ACE_Event_Handler {
 public:
  using Closer = std::function<void()>;
  using HoldsCall = std::function<bool()>;

  // `protocol` names the port in the traces ("Pellor", "Pravik2").
  explicit LoggedInSessions(const char* protocol);
  ~LoggedInSessions() override;
  LoggedInSessions(const LoggedInSessions&) = delete;
  LoggedInSessions& operator=(const LoggedInSessions&) = delete;

  // Null: the system tick clock.
  void setTickSource(const platform::TickSource* ticks);
  // Where the timer runs; an armed timer moves to the new scheduler.
  void setTimerScheduler(ITimerScheduler* timers);

  // A session's login has succeeded. True when it may stay: it was held
  // already, or fewer than `limits.maxSessions` are held (it joins, idle
  // from now on). False (traced) when the port is full: the session refuses
  // the login and closes. `close` ends the session; it is called at most
  // once, after the entry has left the set.
  bool admit(const void* key, const std::string& peer, HoldsCall holdsCall, Closer close,
             const SessionLimits& limits);
  // Closed or logged out; unknown keys are ignored.
  void remove(const void* key);
  // Forgets every entry without closing it and cancels the timer.
  void clear();

  size_t size() const { return entries_.size(); }
  bool contains(const void* key) const { return index_.count(key) != 0; }
  bool timerArmed() const { return timer_.armed(); }

  // Closes every session that has held no call for its timeout (traced) and
  // arms itself again.
  int handle_timeout(const ACE_Time_Value& now, const void* arg) override;

 private:
  struct Entry {
    const void* key = nullptr;
    std::string peer;
    // Tick of the login, or the next check after the one that last saw a
    // call (the call may have lasted until then).
    uint32_t idleSince = 0;
    uint32_t timeoutMs = 0;
    HoldsCall holdsCall;
    Closer close;
  };
  using List = std::list<Entry>;

  uint32_t nowMs() const;
  static uint32_t idleMs(const Entry& e, uint32_t now);
  void rearm();

  const char* protocol_;
  OneShotTimer timer_;
  List entries_;
  std::unordered_map<const void*, List::iterator> index_;
};

}  // namespace cm
