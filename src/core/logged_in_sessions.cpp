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
    : protocol_(protocol), ticks_(&platform::systemTickSource()) {}

LoggedInSessions::~LoggedInSessions() { cancelTimer(); }

void LoggedInSessions::setTickSource(const platform::TickSource* ticks) {
  ticks_ = ticks != nullptr ? ticks : &platform::systemTickSource();
}

void LoggedInSessions::setTimerScheduler(ITimerScheduler* timers) {
  if (timers == timers_) return;
  cancelTimer();
  timers_ = timers;
  rearm();
}

uint32_t LoggedInSessions::nowMs() const { return ticks_->nowMs(); }

uint32_t LoggedInSessions::idleMs(const Entry& e, uint32_t now) {
  const int32_t idle = static_cast<int32_t>(now - e.idleSince);  // wraps correctly
  return idle < 0 ? 0 : static_cast<uint32_t>(idle);
}

bool LoggedInSessions::admit(const void* key, const std::string& peer, HoldsCall holdsCall,
                             Closer close, const SessionLimits& limits) {
  if (key == nullptr) return false;
  if (contains(key)) return true;  // a second login of the same session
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
  if (entries_.empty()) cancelTimer();
}

void LoggedInSessions::clear() {
  cancelTimer();
  index_.clear();
  entries_.clear();
}

int LoggedInSessions::handle_timeout(const ACE_Time_Value&, const void* arg) {
  if (arg != &kIdleArg || timerId_ == -1) return 0;
  timerId_ = -1;  // fired: the id may be given to another timer now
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
      due.push_back(std::move(it->close));
      index_.erase(it->key);
      entries_.erase(it);
    }
    it = next;
  }
  for (Closer& close : due)
    if (close) close();
  rearm();
  return 0;
}

void LoggedInSessions::cancelTimer() {
  if (timerId_ == -1) return;
  if (timers_ != nullptr) timers_->cancelTimer(timerId_);
  timerId_ = -1;
}

void LoggedInSessions::rearm() {
  cancelTimer();
  if (entries_.empty() || timers_ == nullptr) return;
  const uint32_t now = nowMs();
  uint32_t soonest = UINT32_MAX;
  for (const Entry& e : entries_) {
    const uint32_t idle = idleMs(e, now);
    const uint32_t left = idle >= e.timeoutMs ? 0 : e.timeoutMs - idle;
    const uint32_t step = e.timeoutMs / kChecksPerTimeout;
    const uint32_t wait = left < step || step == 0 ? left : step;
    if (wait < soonest) soonest = wait;
  }
  ACE_Time_Value delay;
  delay.msec(static_cast<long>(soonest == 0 ? 1 : soonest));
  const int id = timers_->scheduleTimer(this, &kIdleArg, delay, false);
  if (id < 0) {
    CM_TRACE(medialog::kTraceError, "%s session idle timer could not be scheduled", protocol_);
    return;
  }
  timerId_ = id;
}

}  // namespace cm
