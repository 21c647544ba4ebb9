#include "core/pending_logins.h"

#include <ace/Time_Value.h>

#include <vector>

#include "trace/trace.h"

namespace cm {

namespace {

// The argument the deadline timer fires with.
const char kDeadlineArg = 'l';

}  // namespace

PendingLogins::PendingLogins(const char* protocol)
    : protocol_(protocol), ticks_(&platform::systemTickSource()) {}

PendingLogins::~PendingLogins() { cancelTimer(); }

void PendingLogins::setTickSource(const platform::TickSource* ticks) {
  ticks_ = ticks != nullptr ? ticks : &platform::systemTickSource();
}

void PendingLogins::setTimerScheduler(ITimerScheduler* timers) {
  if (timers == timers_) return;
  cancelTimer();
  timers_ = timers;
  rearm();
}

uint32_t PendingLogins::nowMs() const { return ticks_->nowMs(); }

uint32_t PendingLogins::remainingMs(const Entry& e, uint32_t now) const {
  const uint32_t waited = now - e.since;  // wraps correctly
  return waited >= e.timeoutMs ? 0 : e.timeoutMs - waited;
}

PendingLogins::Closer PendingLogins::take(List::iterator it) {
  Closer close = std::move(it->close);
  index_.erase(it->key);
  entries_.erase(it);
  return close;
}

void PendingLogins::add(const void* key, const std::string& peer, Closer close,
                        const LoginLimits& limits) {
  if (key == nullptr) return;
  remove(key);
  const size_t most = limits.maxPending < 1 ? 1 : limits.maxPending;
  while (entries_.size() >= most) {
    const List::iterator victim = evictionCandidate();
    CM_TRACE(medialog::kTraceWarning,
             "%s connection from %s closed: %u connections without login, a newcomer from %s%s",
             protocol_, victim->peer.c_str(), static_cast<unsigned>(entries_.size()), peer.c_str(),
             victim->spoke ? " (every one held has sent bytes)" : "");
    Closer closeVictim = take(victim);
    if (closeVictim) closeVictim();
  }
  Entry e;
  e.key = key;
  e.peer = peer;
  e.since = nowMs();
  e.timeoutMs = limits.timeoutMs;
  e.close = std::move(close);
  entries_.push_back(std::move(e));
  index_[key] = std::prev(entries_.end());
  // The timer already armed fires no later than this newcomer is due, unless
  // the timeout has been shortened since.
  if (timerId_ == -1 || limits.timeoutMs < timerDue_ - entries_.back().since) rearm();
}

PendingLogins::List::iterator PendingLogins::evictionCandidate() {
  for (auto it = entries_.begin(); it != entries_.end(); ++it)
    if (!it->spoke) return it;
  return entries_.begin();
}

void PendingLogins::noteBytes(const void* key) {
  auto found = index_.find(key);
  if (found != index_.end()) found->second->spoke = true;
}

void PendingLogins::remove(const void* key) {
  auto found = index_.find(key);
  if (found == index_.end()) return;
  take(found->second);
  if (entries_.empty()) cancelTimer();
}

void PendingLogins::clear() {
  cancelTimer();
  index_.clear();
  entries_.clear();
}

int PendingLogins::handle_timeout(const ACE_Time_Value&, const void* arg) {
  if (arg != &kDeadlineArg || timerId_ == -1) return 0;
  timerId_ = -1;  // fired: the id may be given to another timer now
  const uint32_t now = nowMs();
  std::vector<Closer> due;
  for (auto it = entries_.begin(); it != entries_.end();) {
    auto next = std::next(it);
    if (remainingMs(*it, now) == 0) {
      CM_TRACE(medialog::kTraceWarning, "%s connection from %s closed: no login within %u ms",
               protocol_, it->peer.c_str(), static_cast<unsigned>(it->timeoutMs));
      due.push_back(take(it));
    }
    it = next;
  }
  for (Closer& close : due)
    if (close) close();
  rearm();
  return 0;
}

void PendingLogins::cancelTimer() {
  if (timerId_ == -1) return;
  if (timers_ != nullptr) timers_->cancelTimer(timerId_);
  timerId_ = -1;
}

void PendingLogins::rearm() {
  cancelTimer();
  if (entries_.empty() || timers_ == nullptr) return;
  const uint32_t now = nowMs();
  uint32_t soonest = UINT32_MAX;
  for (const Entry& e : entries_) {
    const uint32_t left = remainingMs(e, now);
    if (left < soonest) soonest = left;
  }
  // A timer that fires a little early finds nothing due and comes again.
  const uint32_t delayMs = soonest == 0 ? 1 : soonest;
  ACE_Time_Value delay;
  delay.msec(static_cast<long>(delayMs));
  const int id = timers_->scheduleTimer(this, &kDeadlineArg, delay, false);
  if (id < 0) {
    CM_TRACE(medialog::kTraceError, "%s login deadline timer could not be scheduled", protocol_);
    return;
  }
  timerId_ = id;
  timerDue_ = now + delayMs;
}

}  // namespace cm
