// The connections of one control port that have not logged in yet.
//
// An accepted control connection holds a descriptor and its session's
// buffers before the peer has proved anything, so strangers are bounded: a
// connection that has not completed a login within `login_timeout_ms` is
// closed, and at most `max_pending_logins` of them are held at a time; a
// newcomer beyond that closes the oldest of them that has sent no byte yet
// first, and one that has sent part of a login only when every one held has
// (a flood of silent strangers cannot push out a sender in mid-login). A session leaves the
// set when its first login succeeds (or when it closes), so logged-in
// senders and their casts are never displaced by strangers.
//
// Both control protocols' session managers use one of these: they add a
// session when its connection arrives, with a closer that ends it, and
// remove it at its login or close. One timer serves the whole set, armed for
// the earliest deadline; time is read from an injected tick source and the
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

class PendingLogins : public ACE_Event_Handler {
 public:
  using Closer = std::function<void()>;

  // `protocol` names the port in the traces ("Pellor", "Pravik2").
  explicit PendingLogins(const char* protocol);
  ~PendingLogins() override;
  PendingLogins(const PendingLogins&) = delete;
  PendingLogins& operator=(const PendingLogins&) = delete;

  // Null: the system tick clock.
  void setTickSource(const platform::TickSource* ticks);
  // Where the deadline timer runs; an armed timer moves to the new scheduler.
  void setTimerScheduler(ITimerScheduler* timers);
  ITimerScheduler* timerScheduler() const { return timer_.scheduler(); }

  // A newly accepted connection. While `limits.maxPending` or more are held,
  // the oldest silent ones (else the oldest) are closed first (traced); then
  // `key` joins with a deadline
  // `limits.timeoutMs` from now. `close` ends that connection; it is called
  // at most once, after the entry has left the set.
  void add(const void* key, const std::string& peer, Closer close, const LoginLimits& limits);
  // The connection has sent bytes (part of a login, perhaps); unknown keys
  // are ignored.
  void noteBytes(const void* key);
  // Logged in, or closed; unknown keys are ignored.
  void remove(const void* key);
  // Forgets every entry without closing it and cancels the timer (the
  // sessions have all been closed).
  void clear();

  size_t size() const { return entries_.size(); }
  bool contains(const void* key) const { return index_.count(key) != 0; }
  bool timerArmed() const { return timer_.armed(); }

  // The deadline timer: closes every connection past its deadline (traced)
  // and arms itself for the next one.
  int handle_timeout(const ACE_Time_Value& now, const void* arg) override;

 private:
  struct Entry {
    const void* key = nullptr;
    std::string peer;
    uint32_t since = 0;
    uint32_t timeoutMs = 0;
    bool spoke = false;  // has sent bytes
    Closer close;
  };
  using List = std::list<Entry>;

  uint32_t nowMs() const;
  // Milliseconds until `e` is due (0 when it is).
  uint32_t remainingMs(const Entry& e, uint32_t now) const;
  Closer take(List::iterator it);
  // The one a newcomer displaces: the oldest silent entry, else the oldest.
  List::iterator evictionCandidate();
  // Arms the timer for the earliest deadline (cancels it when none is left).
  void rearm();

  const char* protocol_;
  OneShotTimer timer_;
  uint32_t timerDue_ = 0;  // tick at which the armed timer fires
  List entries_;           // oldest first
  std::unordered_map<const void*, List::iterator> index_;
};

}  // namespace cm
