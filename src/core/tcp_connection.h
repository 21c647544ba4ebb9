// One accepted TCP socket on the IO thread's reactor. The acceptor creates it;
// after open() it is handed through a NewConnectionEvent to the acceptor's
// INewConnectionHandler, whose session attaches itself as the user and from
// then on owns the connection (and ends it with closeAndDelete()).
//
// Ownership before a user attaches: the pending NewConnectionEvent owns the
// connection (a connection closed meanwhile is freed by that event, and an
// event dropped unexecuted frees it too). A connection whose handler attached
// no user frees itself when it closes. Once a user is attached, only the user
// frees it. Everything here runs on the IO thread.
#pragma once

#include <ace/INET_Addr.h>
#include <ace/SOCK_Stream.h>
#include <ace/Svc_Handler.h>

#include <memory>
#include <string>

#include "core/event.h"

namespace cm {

class IOThread;
class TcpConnection;

class ITcpConnectionUser {
 public:
  // Bytes received; `data` points into the IO thread's shared receive buffer
  // and is valid only during the call.
  virtual void onData(const char* data, int length) = 0;
  // The socket accepts more bytes (called with 0).
  virtual void onWritable(int) = 0;
  // The connection is closed; this layer always reports -6.
  virtual void onClose(int reason) = 0;
  virtual void onError(int reason) = 0;
  virtual ~ITcpConnectionUser() = default;
};

class INewConnectionHandler {
 public:
  virtual void onNewConnection(TcpConnection* connection) = 0;

 protected:
  ~INewConnectionHandler() = default;
};

class TcpConnection : public ACE_Svc_Handler<ACE_SOCK_STREAM, ACE_NULL_SYNCH> {
 public:
  static constexpr int kCloseReason = -6;

  // Required by ACE's strategy templates; a connection made this way is a
  // programming error.
  explicit TcpConnection(ACE_Thread_Manager* = nullptr);
  // handlerAlive: false once the acceptor that made this connection (and so
  // its handler) is gone; null means the handler outlives the connection.
  TcpConnection(INewConnectionHandler* handler, IOThread* thread,
                std::shared_ptr<const bool> handlerAlive = nullptr);
  ~TcpConnection() override;

  void setUser(ITcpConnectionUser* user) { user_ = user; }
  ITcpConnectionUser* user() const { return user_; }
  IOThread* ioThread() const { return thread_; }
  bool connected() const { return connected_; }
  const std::string& remoteAddressText() const { return remoteText_; }
  const ACE_INET_Addr& remoteAddress() const { return remoteAddr_; }

  // Ask for / stop writable callbacks; -2 without a reactor, else 0.
  // Writable callbacks are off after open(): a user asks for them when a send
  // would block, and cancels them when its queue is empty.
  int scheduleWrite();
  int cancelWrite();

  // Non-blocking send (never raises SIGPIPE); returns bytes written, or -1
  // with errno (EAGAIN when the socket buffer is full).
  ssize_t sendBytes(const void* data, size_t length);

  // The owner's end of a connection: trace, remove from the reactor without a
  // close callback, clear `connected`, close the socket, delete this.
  void closeAndDelete();

  // ACE_Svc_Handler / ACE_Event_Handler overrides.
  int open(void* arg = nullptr) override;
  int handle_input(ACE_HANDLE fd) override;
  int handle_output(ACE_HANDLE fd) override;
  int handle_exception(ACE_HANDLE fd) override;
  int handle_close(ACE_HANDLE fd, ACE_Reactor_Mask mask) override;

 private:
  friend class NewConnectionEvent;
  int reportClose();

  ITcpConnectionUser* user_ = nullptr;
  INewConnectionHandler* handler_ = nullptr;
  std::shared_ptr<const bool> handlerAlive_;
  IOThread* thread_ = nullptr;
  std::string remoteText_;
  // IPv4 any-address until the peer's address is read (a peer that reset
  // before the accept has none): never an address of no family.
  ACE_INET_Addr remoteAddr_{static_cast<u_short>(0), static_cast<ACE_UINT32>(INADDR_ANY)};
  bool connected_ = false;
  bool handOffPending_ = false;  // a NewConnectionEvent for this is queued
};

// Hands a connection to its handler on the IO thread. Until it has run, the
// event owns the connection: a connection that closed in the meantime (or an
// event freed without running) frees the connection instead.
class NewConnectionEvent : public IEvent {
 public:
  NewConnectionEvent(INewConnectionHandler* handler, TcpConnection* connection,
                     std::shared_ptr<const bool> handlerAlive = nullptr);
  ~NewConnectionEvent() override;
  int execute() override;

 private:
  INewConnectionHandler* handler_;
  TcpConnection* connection_;
  std::shared_ptr<const bool> handlerAlive_;
};

}  // namespace cm
