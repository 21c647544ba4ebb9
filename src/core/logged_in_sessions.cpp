/*
 * Holds a bounded set of sessions and closes those idle for their timeout, polling for calls
 * instead of being told when one ends. Entries live in a list, with an index from key to list
 * node, and the two change together. admit() adds an entry and arms the one shared timer; a firing
 * asks the entries whether they hold a call, gathers the closers of the expired, runs them and
 * arms the timer again while entries remain.
 */
#include "core/logged_in_sessions.h"

#include <ace/Time_Value.h>

#include <vector>

#include "trace/trace.h"

namespace cm {

namespace {

// The argument the idle timer fires with.
const char kIdleArg = 's';

// The timer fires at least this often relative to the shortest timeout.
constexpr uint32_t kChecksPerTimeout = 10;

}  // namespace

LoggedInSessions::LoggedInSessions(const char* protocol)
    : protocol_(protocol), timer_(this, &kIdleArg) {}

LoggedInSessions::~LoggedInSessions() = default;

void LoggedInSessions::setTickSource(const platform::TickSource* ticks) {
  timer_.setTickSource(ticks);
}

void LoggedInSessions::setTimerScheduler(ITimerScheduler* timers) {
  if (timer_.setScheduler(timers)) rearm();
}

uint32_t LoggedInSessions::nowMs() const { return timer_.nowMs(); }

// idleSince may lie ahead of now, which counts as no idle time: now 1000 and idleSince 7000 differ
// by -6000, so the result is 0.
uint32_t LoggedInSessions::idleMs(const Entry& e, uint32_t now) {
  const int32_t idle = static_cast<int32_t>(now - e.idleSince);  // wraps correctly
  return idle < 0 ? 0 : static_cast<uint32_t>(idle);
}

bool LoggedInSessions::admit(const void* key, const std::string& peer, HoldsCall holdsCall,
                             Closer close, const SessionLimits& limits) {
  if (key == nullptr) return false;
  if (contains(key)) return true;  // a second login of the same session
  // A limit of 0 still lets one session in.
  const size_t most = limits.maxSessions < 1 ? 1 : limits.maxSessions;
  if (entries_.size() >= most) {
    CM_TRACE(medialog::kTraceWarning,
             "%s login from %s refused: %u sessions logged in, the most this port holds", protocol_,
             peer.c_str(), static_cast<unsigned>(entries_.size()));
    return false;
  }
  Entry e;
  e.key = key;
  e.peer = peer;
  e.idleSince = nowMs();
  e.timeoutMs = limits.idleTimeoutMs;
  e.holdsCall = std::move(holdsCall);
  e.close = std::move(close);
  entries_.push_back(std::move(e));
  index_[key] = std::prev(entries_.end());
  rearm();
  return true;
}

void LoggedInSessions::remove(const void* key) {
  auto found = index_.find(key);
  if (found == index_.end()) return;
  entries_.erase(found->second);
  index_.erase(found);
  if (entries_.empty()) timer_.cancel();
}

void LoggedInSessions::clear() {
  timer_.cancel();
  index_.clear();
  entries_.clear();
}

int LoggedInSessions::handle_timeout(const ACE_Time_Value&, const void* arg) {
  if (!timer_.takeFiring(arg)) return 0;
  const uint32_t now = nowMs();
  std::vector<Closer> due;
  for (auto it = entries_.begin(); it != entries_.end();) {
    auto next = std::next(it);
    if (it->holdsCall && it->holdsCall()) {
      // The call may last until the next check: idle counts from there.
      it->idleSince = now + it->timeoutMs / kChecksPerTimeout;
    } else if (idleMs(*it, now) >= it->timeoutMs) {
      CM_TRACE(medialog::kTraceWarning, "%s session from %s closed: no call for %u ms", protocol_,
               it->peer.c_str(), static_cast<unsigned>(it->timeoutMs));
      // The closer is moved out before the erase destroys it, and index_ goes first because the
      // key is read from the entry.
      due.push_back(std::move(it->close));
      index_.erase(it->key);
      entries_.erase(it);
    }
    it = next;
  }
  // Run after the walk, since a closer may call remove() and erase the entry `next` points to.
  for (Closer& close : due)
    if (close) close();
  rearm();
  return 0;
}

void LoggedInSessions::rearm() {
  timer_.cancel();
  if (entries_.empty() || timer_.scheduler() == nullptr) return;
  const uint32_t now = nowMs();
  uint32_t soonest = UINT32_MAX;
  for (const Entry& e : entries_) {
    const uint32_t idle = idleMs(e, now);
    const uint32_t left = idle >= e.timeoutMs ? 0 : e.timeoutMs - idle;
    const uint32_t step = e.timeoutMs / kChecksPerTimeout;
    // A timeout of 60000 gives a step of 6000: idle for 10000 waits 6000, idle for 57000 waits
    // 3000. Timeouts under 10 ms have step 0 and wait the time left.
    const uint32_t wait = left < step || step == 0 ? left : step;
    if (wait < soonest) soonest = wait;
  }
  if (!timer_.arm(soonest)) {
    CM_TRACE(medialog::kTraceError, "%s session idle timer could not be scheduled", protocol_);
  }
}

}  // namespace cm
