// The connection half of a Pravik2 session: the user of one accepted TCP
// connection. It cuts the received bytes into message texts (NUL framing),
// hands each to its subclass, sends the receiver's messages without blocking
// (staging buffer and send queue), and ends every call of the session when
// the connection ends or a send fails.
//
// Sessions are owned through std::shared_ptr: while a received text is being
// handled the session holds a reference to itself, so a send failure that
// closes it inside the handler cannot free it under onData.
// IO thread only.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "core/send_queue.h"
#include "core/tcp_connection.h"
#include "pravik2/pravik2_framer.h"

namespace cm {

class Pravik2CallLeg;
class Pravik2CallUser;
class Pravik2Msg;

class Pravik2SessionBase : public ITcpConnectionUser,
                           public std::enable_shared_from_this<Pravik2SessionBase> {
 public:
  // Attaches to `connection` (becomes its user and its owner).
  Pravik2SessionBase(Pravik2CallUser* callUser, TcpConnection* connection);
  Pravik2SessionBase(const Pravik2SessionBase&) = delete;
  Pravik2SessionBase& operator=(const Pravik2SessionBase&) = delete;
  ~Pravik2SessionBase() override;

  void onData(const char* data, int length) override;
  void onWritable(int) override;
  void onClose(int reason) override;
  void onError(int reason) override;

  // Queues bytes (a message text with its NUL) and sends what the socket
  // takes at once. 0 when taken, -1 when the send queue is full (the bytes
  // are dropped), -2 when the session has no connection. A send failure
  // closes the session before this returns.
  int send(const char* bytes, unsigned length);

  // The number for the next message the call legs send.
  int32_t takeSeq() { return seqCounter++; }
  bool isOpen() const { return connection != nullptr; }
  TcpConnection* tcpConnection() const { return connection; }
  // Received bytes waiting for their NUL.
  size_t bufferedBytes() const { return receiveBuffer.fill(); }
  // Bytes taken by send() that have not reached the socket yet.
  size_t pendingSendBytes() const { return sendQueue.stagedBytes() + sendQueue.queuedBytes(); }

 protected:
  // One received message text (without its NUL).
  virtual void onPravik2Message(std::string& text) = 0;
  // The session has closed: every call has ended and the connection is gone.
  // The subclass may release the last reference to the session here.
  virtual void onSessionClose(int reason) = 0;

  // Closes the session as soon as every queued byte has left (at once when
  // none waits); nothing more is read meanwhile.
  void closeAfterFlush();

  // Takes a leg out of `legs` for good: it no longer reaches this session.
  void releaseLeg(const std::shared_ptr<Pravik2CallLeg>& leg);

  Pravik2CallUser* callUser;
  TcpConnection* connection;
  std::map<int32_t, std::shared_ptr<Pravik2CallLeg>> legs;
  Pravik2Framer receiveBuffer;
  int32_t seqCounter = 0;
  SendQueue sendQueue;

 private:
  int doSend();
  void detachConnection();

  bool closing_ = false;
  bool closeWhenFlushed_ = false;
};

// Encodes `msg`, traces it as "send msg:%s" and sends it with its NUL through
// `session`; a null session is traced as having no connection (-2).
int sendPravik2Msg(Pravik2SessionBase* session, Pravik2Msg& msg);

}  // namespace cm
