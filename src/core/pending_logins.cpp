/*
 * Limits connections by number and by deadline. Entries sit in a list in order of arrival, with an
 * index from key to list node, and take() removes one from both. add() closes others until there
 * is room, then appends the newcomer; noteBytes() puts an entry behind the silent ones for
 * eviction but does not extend its deadline. When the timer fires, expired entries leave the set
 * first, then their closers run, and the timer is armed for the rest.
 */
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
    : protocol_(protocol), timer_(this, &kDeadlineArg) {}

PendingLogins::~PendingLogins() = default;

void PendingLogins::setTickSource(const platform::TickSource* ticks) {
  timer_.setTickSource(ticks);
}

void PendingLogins::setTimerScheduler(ITimerScheduler* timers) {
  if (timer_.setScheduler(timers)) rearm();
}

uint32_t PendingLogins::nowMs() const { return timer_.nowMs(); }

uint32_t PendingLogins::remainingMs(const Entry& e, uint32_t now) const {
  const uint32_t waited = now - e.since;  // wraps correctly
  // Compared before subtracting, so a late check cannot underflow: 5200 ms waited of 5000 gives 0.
  return waited >= e.timeoutMs ? 0 : e.timeoutMs - waited;
}

// The iterator is passed by value because erasing the index node destroys the copy stored there.
PendingLogins::Closer PendingLogins::take(List::iterator it) {
  Closer close = std::move(it->close);
  index_.erase(it->key);
  entries_.erase(it);
  return close;
}

void PendingLogins::add(const void* key, const std::string& peer, Closer close,
                        const LoginLimits& limits) {
  if (key == nullptr) return;
  // A key added again starts afresh; its old entry goes without its closer being called.
  remove(key);
  const size_t most = limits.maxPending < 1 ? 1 : limits.maxPending;
  // The size is read again each round. With 3 held and a limit lowered to 2, two are closed and
  // the newcomer makes 2.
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
  if (!timer_.armed() || limits.timeoutMs < timerDue_ - entries_.back().since) rearm();
}

PendingLogins::List::iterator PendingLogins::evictionCandidate() {
  for (auto it = entries_.begin(); it != entries_.end(); ++it)
    if (!it->spoke) return it;
  // add() asks only while at least one entry is held, so begin() is a real entry.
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
  // While others remain the timer keeps its time, even if the entry it was armed for has gone.
  if (entries_.empty()) timer_.cancel();
}

void PendingLogins::clear() {
  timer_.cancel();
  index_.clear();
  entries_.clear();
}

int PendingLogins::handle_timeout(const ACE_Time_Value&, const void* arg) {
  if (!timer_.takeFiring(arg)) return 0;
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

void PendingLogins::rearm() {
  timer_.cancel();
  if (entries_.empty() || timer_.scheduler() == nullptr) return;
  const uint32_t now = nowMs();
  uint32_t soonest = UINT32_MAX;
  for (const Entry& e : entries_) {
    const uint32_t left = remainingMs(e, now);
    if (left < soonest) soonest = left;
  }
  // A timer that fires a little early finds nothing due and comes again.
  const uint32_t delayMs = soonest == 0 ? 1 : soonest;
  if (!timer_.arm(delayMs)) {
    CM_TRACE(medialog::kTraceError, "%s login deadline timer could not be scheduled", protocol_);
    // The timer stays unarmed here, so the next add() tries again.
    return;
  }
  // add() measures newcomers against this: at tick 4000 with the timer due at 10000, a 5000 ms
  // timeout arms it anew and an 8000 ms one does not.
  timerDue_ = now + delayMs;
}

}  // namespace cm
