#include "pravik2/pravik2_session_base.h"

#include <vector>

#include "call/pravik2_call.h"
#include "pravik2/pravik2_call_leg.h"
#include "pravik2/pravik2_msg.h"
#include "pravik2/pravik2_trace_text.h"
#include "trace/trace.h"

namespace cm {

Pravik2SessionBase::Pravik2SessionBase(Pravik2CallUser* callUser_, TcpConnection* connection_)
    : callUser(callUser_), connection(connection_) {
  if (connection != nullptr) connection->setUser(this);
}

Pravik2SessionBase::~Pravik2SessionBase() {
  detachConnection();
  for (auto& entry : legs) entry.second->session = nullptr;
}

void Pravik2SessionBase::detachConnection() {
  if (connection == nullptr) return;
  TcpConnection* c = connection;
  connection = nullptr;
  c->setUser(nullptr);
  c->closeAndDelete();  // traces "close connection %x", leaves the reactor, closes the socket
}

void Pravik2SessionBase::onData(const char* data, int length) {
  if (connection == nullptr || data == nullptr || length <= 0 || closeWhenFlushed_) return;
  // Keeps this object alive until the handlers have returned, even when one
  // of them closes the session and its manager lets go of it.
  std::shared_ptr<Pravik2SessionBase> self = weak_from_this().lock();
  const Pravik2Framer::Result result =
      receiveBuffer.feed(data, static_cast<size_t>(length), [this](std::string& text) {
        onPravik2Message(text);
        return connection != nullptr && !closeWhenFlushed_;
      });
  if (result == Pravik2Framer::Result::kOverflow) {
    CM_TRACE(medialog::kTraceError,
             "session receive buffer full (%d bytes without a message end), closing.",
             static_cast<int>(Pravik2Framer::kBufferSize));
    onClose(TcpConnection::kCloseReason);
  }
}

int Pravik2SessionBase::send(const char* bytes, unsigned length) {
  if (int rc = sendQueue.queueFor(connection, bytes, length)) return rc;
  std::shared_ptr<Pravik2SessionBase> self = weak_from_this().lock();
  onWritable(0);
  return 0;
}

void Pravik2SessionBase::onWritable(int) {
  if (connection == nullptr) return;
  if (doSend() < 0) {
    onError(TcpConnection::kCloseReason);
    return;
  }
  if (closeWhenFlushed_ && sendQueue.empty()) onClose(TcpConnection::kCloseReason);
}

void Pravik2SessionBase::closeAfterFlush() {
  closeWhenFlushed_ = true;
  if (connection != nullptr && sendQueue.empty()) onClose(TcpConnection::kCloseReason);
}

int Pravik2SessionBase::doSend() { return sendQueue.flushTo(connection); }

void Pravik2SessionBase::onError(int reason) {
  CM_TRACE(medialog::kTraceError, "session onError for reason %d.", reason);
  onClose(reason);
}

void Pravik2SessionBase::onClose(int reason) {
  // A send failing while the calls are being ended comes back here.
  if (closing_ || connection == nullptr) return;
  closing_ = true;
  CM_TRACE(medialog::kTraceDebugInfo, "session onClose for reason %d.", reason);

  std::vector<std::shared_ptr<Pravik2CallLeg>> snapshot;
  for (auto& entry : legs) snapshot.push_back(entry.second);
  for (auto& leg : snapshot)
    if (callUser != nullptr) callUser->onPravik2CallEnd(leg, reason);
  for (auto& leg : snapshot) leg->session = nullptr;
  legs.clear();

  detachConnection();
  sendQueue.clear();
  closing_ = false;
  onSessionClose(reason);  // may destroy this session
}

void Pravik2SessionBase::releaseLeg(const std::shared_ptr<Pravik2CallLeg>& leg) {
  if (leg == nullptr) return;
  for (auto it = legs.begin(); it != legs.end(); ++it) {
    if (it->second == leg) {
      legs.erase(it);
      break;
    }
  }
  leg->session = nullptr;
}

int sendPravik2Msg(Pravik2SessionBase* session, Pravik2Msg& msg) {
  std::string text;
  msg.encode(text);
  // Tokens show only their last characters.
  CM_TRACE(medialog::kTraceDebug, "send msg:%s", redactPravik2Secrets(text).c_str());
  if (session == nullptr) {
    CM_TRACE(medialog::kTraceError, "session send, no connection!");
    return -2;
  }
  return session->send(text.c_str(), static_cast<unsigned>(text.size() + 1));
}

}  // namespace cm
