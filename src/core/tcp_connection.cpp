#include "core/tcp_connection.h"

#include <ace/Reactor.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdint>

#include "core/fatal_assert.h"
#include "core/io_thread.h"
#include "platform/socket_util.h"
#include "trace/trace.h"

namespace cm {

namespace {

// A peer that vanished without a word (its machine gone, its FIN lost) is
// given up 5 s + 4 x 3 s = 17 s after it fell silent, well within 20 s,
// so a dead sender's channel is freed for the next one.
constexpr int kKeepAliveIdleMs = 5000;
constexpr int kKeepAliveIntervalMs = 3000;
constexpr int kKeepAliveProbes = 4;
constexpr ACE_Reactor_Mask kAllEventsNoClose =
    ACE_Event_Handler::ALL_EVENTS_MASK | ACE_Event_Handler::DONT_CALL;

// The object address as the 32-bit "%x" of the trace lines.
unsigned addressWord(const void* p) {
  return static_cast<unsigned>(reinterpret_cast<uintptr_t>(p));
}

}  // namespace

TcpConnection::TcpConnection(ACE_Thread_Manager*)
    : ACE_Svc_Handler<ACE_SOCK_STREAM, ACE_NULL_SYNCH>(nullptr, nullptr, nullptr) {
  CM_FATAL_ASSERT(false, "false");
}

TcpConnection::TcpConnection(INewConnectionHandler* handler, IOThread* thread,
                             std::shared_ptr<const bool> handlerAlive)
    : ACE_Svc_Handler<ACE_SOCK_STREAM, ACE_NULL_SYNCH>(nullptr, nullptr,
                                                       thread ? thread->reactor() : nullptr),
      handler_(handler),
      handlerAlive_(std::move(handlerAlive)),
      thread_(thread) {}

TcpConnection::~TcpConnection() {
  CM_TRACE(medialog::kTraceDebug, "~TcpConnection");
  CM_TRACE(medialog::kTraceDebugInfo, "close connection %x", addressWord(this));
  if (reactor() != nullptr) reactor()->remove_handler(this, kAllEventsNoClose);
  connected_ = false;
  peer().close();
}

void TcpConnection::closeAndDelete() { delete this; }

int TcpConnection::scheduleWrite() {
  if (reactor() == nullptr) return -2;
  reactor()->schedule_wakeup(this, ACE_Event_Handler::WRITE_MASK);
  return 0;
}

int TcpConnection::cancelWrite() {
  if (reactor() == nullptr) return -2;
  reactor()->cancel_wakeup(this, ACE_Event_Handler::WRITE_MASK);
  return 0;
}

ssize_t TcpConnection::sendBytes(const void* data, size_t length) {
  ACE_HANDLE fd = peer().get_handle();
  if (fd == ACE_INVALID_HANDLE) {
    errno = EBADF;
    return -1;
  }
  ssize_t n;
  do {
    n = ::send(fd, data, length, MSG_NOSIGNAL);
  } while (n < 0 && errno == EINTR);
  return n;
}

int TcpConnection::open(void*) {
  if (connected_) {
    CM_TRACE(medialog::kTraceError, "the connection obj already open!");
    return -1;
  }
  connected_ = true;
  const ACE_HANDLE fd = peer().get_handle();
  if (peer().get_remote_addr(remoteAddr_) == 0) {
    remoteText_ = std::string(remoteAddr_.get_host_addr() ? remoteAddr_.get_host_addr() : "") +
                  ":" + std::to_string(remoteAddr_.get_port_number());
  }
  CM_TRACE(medialog::kTraceDebug, "New connection from %s fd:%d", remoteText_.c_str(), fd);

  if (platform::setNonBlocking(fd) != 0)
    CM_TRACE(medialog::kTraceError, "can't set socket to NONBLOCK!");
  const int on = 1;
  if (::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof(on)) != 0)
    CM_TRACE(medialog::kTraceError, "can't set socket SO_KEEPALIVE!");
  if (platform::setDeadPeerTimeout(fd, kKeepAliveIdleMs, kKeepAliveIntervalMs, kKeepAliveProbes) !=
      0) {
    CM_TRACE(medialog::kTraceError, "WSAIoctl failed: %d/n", errno);
    connected_ = false;
    return -1;
  }
  if (reactor() == nullptr ||
      reactor()->register_handler(
          this, ACE_Event_Handler::READ_MASK | ACE_Event_Handler::EXCEPT_MASK) == -1) {
    CM_TRACE(medialog::kTraceError, "new connection, register handle failed.");
    connected_ = false;
    return -1;
  }
  CM_TRACE(medialog::kTraceDebug, "new connection from %s, obj=%x fd:%d", remoteText_.c_str(),
           addressWord(this), fd);

  // The handler sees the connection once the current dispatch is over.
  auto* event = new NewConnectionEvent(handler_, this, handlerAlive_);
  if (thread_->postEvent(event) != 0) {
    // The loop is ending: nobody will take this connection.
    event->release();  // frees this connection as well
    return 0;
  }
  return 0;
}

int TcpConnection::handle_input(ACE_HANDLE fd) {
  CM_FATAL_ASSERT(peer().get_handle() == fd, "peer().get_handle() == fd");
  char* buffer = thread_->rxBuffer();
  ssize_t n = ::recv(fd, buffer, IOThread::kRxBufferSize, 0);
  if (n > 0) {
    // The user may end (and free) the connection inside onData: nothing of
    // this object is touched after the call.
    if (user_ != nullptr) user_->onData(buffer, static_cast<int>(n));
    return 0;
  }
  if (n == 0) {
    CM_TRACE(medialog::kTraceDebug, "Socket fd:%d [%s] closed by peer end .", fd,
             remoteText_.c_str());
    return -1;
  }
  // A spurious wake-up is no reason to drop the peer.
  if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return 0;
  CM_TRACE(medialog::kTraceError, "Socket fd:%d [%s] read error, will be closed.", fd,
           remoteText_.c_str());
  return -1;
}

int TcpConnection::handle_output(ACE_HANDLE) {
  if (user_ != nullptr) {
    user_->onWritable(0);
  } else {
    // Nobody to feed the socket yet: stop the writable callbacks instead of
    // spinning on them.
    cancelWrite();
  }
  return 0;
}

int TcpConnection::handle_exception(ACE_HANDLE) {
  CM_TRACE(medialog::kTraceDebugInfo, "Connection handle_exception, remote %s",
           remoteText_.c_str());
  return -1;  // the reactor follows with handle_close, which reports it once
}

int TcpConnection::handle_close(ACE_HANDLE, ACE_Reactor_Mask) {
  CM_TRACE(medialog::kTraceDebugInfo, "Connection closed, remote %s fd=%d", remoteText_.c_str(),
           peer().get_handle());
  return reportClose();
}

int TcpConnection::reportClose() {
  // No further callbacks for this socket, whoever ends up freeing it. The
  // socket itself stays open until the owner frees the connection.
  if (reactor() != nullptr) reactor()->remove_handler(this, kAllEventsNoClose);
  if (connected_) {
    connected_ = false;
    if (user_ != nullptr) {
      user_->onClose(kCloseReason);  // the user may free this connection here
      return 0;
    }
    CM_TRACE(medialog::kTraceWarning, "Connection %s closed before a user attached.",
             remoteText_.c_str());
  }
  if (user_ != nullptr || handOffPending_) return 0;  // its owner frees it
  delete this;                                        // nobody holds it
  return 0;
}

NewConnectionEvent::NewConnectionEvent(INewConnectionHandler* handler, TcpConnection* connection,
                                       std::shared_ptr<const bool> handlerAlive)
    : handler_(handler), connection_(connection), handlerAlive_(std::move(handlerAlive)) {
  if (connection_ != nullptr) connection_->handOffPending_ = true;
}

NewConnectionEvent::~NewConnectionEvent() {
  // Dropped without running (the loop ended first): the connection is ours.
  if (connection_ != nullptr) {
    connection_->handOffPending_ = false;
    delete connection_;
  }
}

int NewConnectionEvent::execute() {
  TcpConnection* connection = connection_;
  connection_ = nullptr;
  if (connection == nullptr) return 0;
  connection->handOffPending_ = false;
  if (handlerAlive_ && !*handlerAlive_) {
    CM_TRACE(medialog::kTraceDebug, "connection from %s dropped: its listener is gone.",
             connection->remoteAddressText().c_str());
    delete connection;
    return 0;
  }
  if (!connection->connected() || handler_ == nullptr) {
    // Closed before anyone took it, or nobody to take it.
    delete connection;
    return 0;
  }
  handler_->onNewConnection(connection);
  return 0;
}

}  // namespace cm
