#include "media/tcp_media_session.h"

#include <cstdint>

#include "core/io_thread.h"
#include "core/tcp_acceptor.h"
#include "trace/trace.h"

namespace cm {

TcpMediaSession::TcpMediaSession(uint16_t port, int mediaType, IOThread* thread)
    : thread_(thread), port_(port), mediaType_(mediaType) {}

TcpMediaSession::~TcpMediaSession() {
  CM_TRACE(medialog::kTraceDebug, "~PravikMediaTcpSession");
  // Nothing may outlive the session that the reactor could call back into.
  dropConnection();
  acceptor_.reset();
}

void TcpMediaSession::setDataCallback(DataCallback callback) { callback_ = std::move(callback); }

bool TcpMediaSession::open() {
  if (thread_ == nullptr) {
    CM_TRACE(medialog::kTraceError, "PravikMediaTcpSession open without an IO thread");
    return false;
  }
  if (!acceptor_) acceptor_ = std::make_unique<TcpAcceptor>(thread_, this);
  const int ret = acceptor_->startListen(port_);
  if (ret != 0 && ret != -4) return false;
  setState(kListening);
  return true;
}

void TcpMediaSession::close() {
  dropConnection();
  if (acceptor_) {
    acceptor_->stopListen();
    acceptor_.reset();
  }
  parser_.release();
}

uint16_t TcpMediaSession::listenPort() const { return acceptor_ ? acceptor_->boundPort() : 0; }

void TcpMediaSession::onNewConnection(TcpConnection* connection) {
  if (connection == nullptr) return;
  const ACE_INET_Addr& from = connection->remoteAddress();
  const bool busy = connection_ != nullptr && connection_ != connection;
  if (!sourceFilter_.takeConnection(from.get_ip_address(), from.get_port_number(), busy)) {
    // Nobody attached to it: it is ours to end.
    connection->closeAndDelete();
    return;
  }
  if (busy) {
    CM_TRACE(medialog::kTraceWarning, "media connection %s replaces %s",
             connection->remoteAddressText().c_str(), connection_->remoteAddressText().c_str());
    dropConnection();
  }
  parser_.reset();
  connection_ = connection;
  connection_->setUser(this);
  setState(kConnected);
}

void TcpMediaSession::onData(const char* data, int length) {
  if (data == nullptr || length <= 0) return;
  const auto result =
      parser_.feed(reinterpret_cast<const uint8_t*>(data), static_cast<size_t>(length), callback_);
  if (result == TcpMediaFrameParser::Result::kFrameTooLong) {
    // The stream cannot be resynchronised: end this connection; the sender
    // may connect again.
    CM_TRACE(medialog::kTraceError, "media frame too long, closing connection %s",
             connection_ != nullptr ? connection_->remoteAddressText().c_str() : "");
    setState(kClosed);
    dropConnection();
  }
}

void TcpMediaSession::onClose(int reason) {
  setState(state_ == kConnected && reason == 0 ? kClosedByPeer : kClosed);
  dropConnection();
}

void TcpMediaSession::onError(int reason) { onClose(reason); }

void TcpMediaSession::setState(int state) {
  if (state == state_) return;
  CM_TRACE(medialog::kTraceDebug, "state from %d to %d", state_, state);
  state_ = state;
}

void TcpMediaSession::dropConnection() {
  parser_.reset();
  if (connection_ == nullptr) return;
  TcpConnection* connection = connection_;
  connection_ = nullptr;
  connection->setUser(nullptr);
  connection->closeAndDelete();  // traces "close connection %x"
}

}  // namespace cm
