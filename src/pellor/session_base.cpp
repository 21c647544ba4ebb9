#include "pellor/session_base.h"

#include <vector>

#include "core/io_thread.h"
#include "pellor/call_leg.h"
#include "trace/trace.h"

namespace cm {

namespace {

// The argument the idle timer fires with.
const char kIdleTimerArg = 'i';

}  // namespace

SessionBase::SessionBase(ICallUser* callUser_, TcpConnection* connection_, ITimerScheduler* timers_)
    : callUser(callUser_), connection(connection_), timers(timers_) {
  if (connection == nullptr) return;
  connection->setUser(this);
  if (timers == nullptr) timers = connection->ioThread();
  if (timers != nullptr)
    m_tidIdle1 =
        timers->scheduleTimer(this, &kIdleTimerArg, ACE_Time_Value(kIdleTimeoutSeconds), false);
}

SessionBase::~SessionBase() {
  cancelIdleTimer();
  detachConnection();
}

void SessionBase::cancelIdleTimer() {
  if (m_tidIdle1 == -1) return;
  if (timers != nullptr) timers->cancelTimer(m_tidIdle1);
  m_tidIdle1 = -1;
}

int SessionBase::handle_timeout(const ACE_Time_Value&, const void* arg) {
  if (arg != &kIdleTimerArg || m_tidIdle1 == -1) return 0;
  CM_TRACE(medialog::kTraceDebugInfo, "session idle timeout %d m_tidIdle1.",
           static_cast<int>(m_uid));
  m_tidIdle1 = -1;  // fired: the id may be given to another timer now
  return 0;
}

void SessionBase::detachConnection() {
  if (connection == nullptr) return;
  TcpConnection* c = connection;
  connection = nullptr;
  c->setUser(nullptr);
  c->closeAndDelete();  // traces "close connection %x", leaves the reactor, closes the socket
}

void SessionBase::onData(const char* data, int length) {
  if (connection == nullptr || data == nullptr || length <= 0 || !reading_) return;
  CM_TRACE(medialog::kTraceDebug, "session recv %d bytes", length);
  // Keeps this object alive until the handlers have returned, even when one
  // of them closes the session and its manager lets go of it.
  std::shared_ptr<SessionBase> self = weak_from_this().lock();
  const PellorFramer::Result result =
      framer_.feed(reinterpret_cast<const uint8_t*>(data), static_cast<size_t>(length),
                   [this](const uint8_t* pdu, size_t n) {
                     onMessage(reinterpret_cast<const char*>(pdu), static_cast<unsigned>(n));
                     return connection != nullptr && reading_;
                   });
  if (result == PellorFramer::Result::kOversized) {
    // The framer has traced the refused length; the stream cannot be
    // followed past it.
    onClose(TcpConnection::kCloseReason);
  }
}

int SessionBase::send(const char* bytes, unsigned length) {
  if (int rc = sendQueue.queueFor(connection, bytes, length)) return rc;
  std::shared_ptr<SessionBase> self = weak_from_this().lock();
  onWritable(0);
  return 0;
}

void SessionBase::onWritable(int) {
  if (connection == nullptr) return;
  if (sendQueue.flushTo(connection) < 0) {
    onError(TcpConnection::kCloseReason);
    return;
  }
  if (closeWhenFlushed_ && sendQueue.empty()) detachConnection();
}

void SessionBase::closeAfterFlush() {
  closeWhenFlushed_ = true;
  if (sendQueue.empty()) detachConnection();
}

void SessionBase::onError(int reason) {
  CM_TRACE(medialog::kTraceError, "session onError for reason %d.", reason);
  onClose(reason);
}

void SessionBase::endAllCalls(long reason) {
  std::vector<std::shared_ptr<Leg>> snapshot;
  for (auto& entry : calls) snapshot.push_back(entry.second);
  calls.clear();
  for (auto& leg : snapshot)
    if (callUser != nullptr) callUser->onCallEnd(leg, reason);
}

void SessionBase::onClose(int reason) {
  // A send failing while the calls are being ended comes back here.
  if (closing_ || connection == nullptr) return;
  closing_ = true;
  std::shared_ptr<SessionBase> self = weak_from_this().lock();
  CM_TRACE(medialog::kTraceDebugInfo, "session onClose for reason %d.", reason);
  endAllCalls(reason);
  cancelIdleTimer();
  detachConnection();
  sendQueue.clear();
  closing_ = false;
  onSessionClose(reason);  // may release the manager's reference
}

void SessionBase::removeCall(const Leg* leg) {
  if (leg == nullptr) return;
  auto it = calls.find(leg->callId());
  if (it != calls.end() && it->second.get() == leg) calls.erase(it);
}

}  // namespace cm
