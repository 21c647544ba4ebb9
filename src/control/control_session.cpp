#include "control/control_session.h"

#include "trace/trace.h"

namespace cm {

ControlSession::ControlSession(TcpConnection* connection, SendQueue::TraceStyle traceStyle,
                               AfterFlush afterFlush)
    : connection_(connection), sendQueue_(traceStyle), afterFlush_(afterFlush) {
  if (connection_ != nullptr) connection_->setUser(this);
}

ControlSession::~ControlSession() { detachConnection(); }

void ControlSession::detachConnection() {
  if (connection_ == nullptr) return;
  TcpConnection* c = connection_;
  connection_ = nullptr;
  c->setUser(nullptr);
  c->closeAndDelete();  // traces "close connection %x", leaves the reactor, closes the socket
}

void ControlSession::onData(const char* data, int length) {
  if (connection_ == nullptr || data == nullptr || length <= 0 || !reading_) return;
  // Keeps this object alive until the handlers have returned, even when one
  // of them closes the session and its manager lets go of it.
  std::shared_ptr<ControlSession> self = weak_from_this().lock();
  if (!feed(data, static_cast<size_t>(length))) onClose(TcpConnection::kCloseReason);
}

int ControlSession::send(const char* bytes, unsigned length) {
  if (int rc = sendQueue_.queueFor(connection_, bytes, length)) return rc;
  std::shared_ptr<ControlSession> self = weak_from_this().lock();
  onWritable(0);
  return 0;
}

void ControlSession::onWritable(int) {
  if (connection_ == nullptr) return;
  if (sendQueue_.flushTo(connection_) < 0) {
    onError(TcpConnection::kCloseReason);
    return;
  }
  if (closeWhenFlushed_ && sendQueue_.empty()) flushed();
}

void ControlSession::closeAfterFlush() {
  reading_ = false;
  closeWhenFlushed_ = true;
  if (sendQueue_.empty()) flushed();
}

void ControlSession::flushed() {
  if (afterFlush_ == AfterFlush::kDropConnection)
    detachConnection();
  else
    onClose(TcpConnection::kCloseReason);
}

void ControlSession::onError(int reason) {
  CM_TRACE(medialog::kTraceError, "session onError for reason %d.", reason);
  onClose(reason);
}

void ControlSession::onClose(int reason) {
  // A send failing while the calls are being ended comes back here.
  if (closing_ || connection_ == nullptr) return;
  closing_ = true;
  std::shared_ptr<ControlSession> self = weak_from_this().lock();
  CM_TRACE(medialog::kTraceDebugInfo, "session onClose for reason %d.", reason);
  endCalls(reason);
  detachConnection();
  sendQueue_.clear();
  closing_ = false;
  onSessionClose(reason);  // may release the manager's reference
}

}  // namespace cm
