// The connection half of a control session, the same for both protocols: the
// user of one accepted TCP connection. It passes the received bytes to its
// subclass's framer, sends the receiver's messages without blocking (one
// SendQueue), and on close ends the session's calls through its subclass,
// closes the connection and tells the subclass.
//
// Sessions are owned through std::shared_ptr: while received bytes are being
// handled, and while the session closes, it holds a reference to itself, so a
// send failure that closes it inside a handler cannot free it under onData.
// IO thread only.
#pragma once

#include <cstddef>
#include <memory>

#include "core/send_queue.h"
#include "core/tcp_connection.h"

namespace cm {

class ControlSession : public ITcpConnectionUser,
                       public std::enable_shared_from_this<ControlSession> {
 public:
  // What closeAfterFlush() does once the last queued byte has left.
  enum class AfterFlush {
    kDropConnection,  // closes the connection only; the calls were ended before
    kCloseSession,    // closes the whole session (onClose)
  };

  // Attaches to `connection` (becomes its user and its owner).
  ControlSession(TcpConnection* connection, SendQueue::TraceStyle traceStyle,
                 AfterFlush afterFlush);
  ControlSession(const ControlSession&) = delete;
  ControlSession& operator=(const ControlSession&) = delete;
  ~ControlSession() override;

  void onData(const char* data, int length) override;
  void onWritable(int) override;
  void onClose(int reason) override;
  void onError(int reason) override;

  // Queues one whole message and sends what the socket takes at once. 0 when
  // taken, -1 when the send queue is full (the message is dropped), -2 when
  // the session has no connection. A send failure closes the session before
  // this returns.
  int send(const char* bytes, unsigned length);

  bool isOpen() const { return connection_ != nullptr; }
  TcpConnection* tcpConnection() const { return connection_; }
  // Bytes taken by send() that have not reached the socket yet.
  size_t pendingSendBytes() const { return sendQueue_.stagedBytes() + sendQueue_.queuedBytes(); }

 protected:
  // Feeds received bytes to the protocol's framer, which hands each whole
  // message to the subclass while readingOn() holds. False when the stream
  // cannot be followed any more (the subclass has traced why): the session
  // closes.
  virtual bool feed(const char* data, size_t length) = 0;
  // The session is closing: ends every call with `reason`. The connection is
  // still attached.
  virtual void endCalls(int reason) = 0;
  // The session has closed: every call has ended and the connection is gone.
  // The subclass may release the last reference to the session here.
  virtual void onSessionClose(int reason) = 0;

  // Whether received messages are still handled.
  bool readingOn() const { return connection_ != nullptr && reading_; }
  // No message is handled any more (after a logout).
  void stopReading() { reading_ = false; }
  // Stops reading and, as soon as every queued byte has left (at once when
  // none waits), does what the session's AfterFlush says, whoever still
  // holds the session.
  void closeAfterFlush();

  TcpConnection* connection_;
  SendQueue sendQueue_;

 private:
  void flushed();
  void detachConnection();

  const AfterFlush afterFlush_;
  bool closing_ = false;
  bool reading_ = true;
  bool closeWhenFlushed_ = false;
};

}  // namespace cm
