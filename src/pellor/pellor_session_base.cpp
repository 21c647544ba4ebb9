/*
 * Provides the parts of a Pellor session that do not depend on what a request means: framing, the
 * map of calls and the idle timer. Received bytes pass through feed to the framer, which hands
 * each whole PDU to the subclass's onMessage. When calls end, callUser_ hears of each leg. An
 * idleTimerId_ of -1 means that no idle timer is pending.
 */
#include "pellor/pellor_session_base.h"

#include <vector>

#include "core/io_thread.h"
#include "pellor/pellor_call_leg.h"
#include "trace/trace.h"

namespace cm {

namespace {

// The argument the idle timer fires with.
const char kIdleTimerArg = 'i';

}  // namespace

PellorSessionBase::PellorSessionBase(ICallUser* callUser, TcpConnection* connection,
                                     ITimerScheduler* timers)
    : ControlSession(connection, SendQueue::TraceStyle::kPellor, AfterFlush::kDropConnection),
      callUser_(callUser),
      timers_(timers) {
  if (connection_ == nullptr) return;
  // The IO thread stands in only when there is a connection; without one, timers_ stays as given
  // and no idle timer starts.
  if (timers_ == nullptr) timers_ = connection_->ioThread();
  if (timers_ != nullptr)
    idleTimerId_ =
        timers_->scheduleTimer(this, &kIdleTimerArg, ACE_Time_Value(kIdleTimeoutSeconds), false);
}

// The scheduler was given a raw pointer to this object, so a pending timer must not outlive it.
PellorSessionBase::~PellorSessionBase() { cancelIdleTimer(); }

void PellorSessionBase::cancelIdleTimer() {
  if (idleTimerId_ == -1) return;
  if (timers_ != nullptr) timers_->cancelTimer(idleTimerId_);
  idleTimerId_ = -1;
}

int PellorSessionBase::handle_timeout(const ACE_Time_Value&, const void* arg) {
  // Compares the address of the argument, not its character, and ignores a firing that arrives
  // after a cancel.
  if (arg != &kIdleTimerArg || idleTimerId_ == -1) return 0;
  CM_TRACE(medialog::kTraceDebugInfo, "session idle timeout %d m_tidIdle1.",
           static_cast<int>(uid_));
  idleTimerId_ = -1;  // fired: the id may be given to another timer now
  return 0;
}

bool PellorSessionBase::feed(const char* data, size_t length) {
  CM_TRACE(medialog::kTraceDebug, "session recv %d bytes", static_cast<int>(length));
  // An oversized length has been traced by the framer; the stream cannot be
  // followed past it.
  return framer_.feed(reinterpret_cast<const uint8_t*>(data), length,
                      [this](const uint8_t* pdu, size_t n) {
                        // The handler may stop the reading, as a logout does, so the state is
                        // asked again after each PDU.
                        onMessage(reinterpret_cast<const char*>(pdu), static_cast<unsigned>(n));
                        return readingOn();
                      }) != PellorFramer::Result::kOversized;
}

// Works on a copy because onCallEnd may come back to removeCall() and change the map during the
// loop. The copy also keeps the legs alive until they are reported.
void PellorSessionBase::endAllCalls(long reason) {
  std::vector<std::shared_ptr<Leg>> snapshot;
  for (auto& entry : calls_) snapshot.push_back(entry.second);
  calls_.clear();
  for (auto& leg : snapshot)
    if (callUser_ != nullptr) callUser_->onCallEnd(leg, reason);
}

void PellorSessionBase::endCalls(int reason) {
  endAllCalls(reason);
  cancelIdleTimer();
}

// Compares the pointer as well as the id: when a new leg has replaced an old one under [100:1], a
// late removal of the old one leaves the new one in place.
void PellorSessionBase::removeCall(const Leg* leg) {
  if (leg == nullptr) return;
  auto it = calls_.find(leg->callId());
  if (it != calls_.end() && it->second.get() == leg) calls_.erase(it);
}

}  // namespace cm
