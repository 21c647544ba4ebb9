// The connection half of a Pellor session: the user of one accepted TCP
// connection. It cuts the received bytes into whole PDUs (PellorFramer),
// hands each to its subclass, sends the receiver's PDUs without blocking
// (the control sessions' one SendQueue), owns the session's call legs and
// ends them when the connection closes. A 15-second one-shot idle timer runs
// from the attach until the first login.
//
// Sessions are owned through std::shared_ptr: while received PDUs are being
// handled the session holds a reference to itself, so a send failure that
// closes it inside a handler cannot free it under onData.
// IO thread only.
#pragma once

#include <ace/Event_Handler.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "call/call.h"
#include "core/send_queue.h"
#include "core/tcp_connection.h"
#include "core/timer_scheduler.h"
#include "pellor/pellor_framer.h"

namespace cm {

class ServerSession;
template <class S>
class CallLeg;

// Orders calls by uid, then callSeq.
struct CallIdLess {
  bool operator()(const CallID& a, const CallID& b) const {
    return a.uid != b.uid ? a.uid < b.uid : a.callSeq < b.callSeq;
  }
};

class SessionBase : public ITcpConnectionUser,
                    public ACE_Event_Handler,
                    public std::enable_shared_from_this<SessionBase> {
 public:
  static constexpr int kIdleTimeoutSeconds = 15;
  using Leg = CallLeg<ServerSession>;
  using CallMap = std::map<CallID, std::shared_ptr<Leg>, CallIdLess>;

  // Attaches to `connection` (becomes its user and its owner) and starts the
  // idle timer on `timers` (null: the connection's IO thread).
  SessionBase(ICallUser* callUser, TcpConnection* connection, ITimerScheduler* timers);
  SessionBase(const SessionBase&) = delete;
  SessionBase& operator=(const SessionBase&) = delete;
  ~SessionBase() override;

  void onData(const char* data, int length) override;
  void onWritable(int) override;
  void onClose(int reason) override;
  void onError(int reason) override;

  // The idle timer.
  int handle_timeout(const ACE_Time_Value& now, const void* arg) override;

  // Queues one whole PDU and sends what the socket takes at once. 0 when
  // taken, -1 when the send queue is full (the PDU is dropped), -2 when the
  // session has no connection. A send failure closes the session before
  // this returns.
  int send(const char* bytes, unsigned length);

  bool isOpen() const { return connection != nullptr; }
  TcpConnection* tcpConnection() const { return connection; }
  uint32_t uid() const { return m_uid; }
  bool isLoggedIn() const { return loggedIn; }
  const std::string& userName() const { return userName_; }
  const CallMap& callMap() const { return calls; }
  bool idleTimerPending() const { return m_tidIdle1 != -1; }
  // Received bytes of an incomplete PDU.
  size_t bufferedBytes() const { return framer_.fill(); }
  size_t pendingSendBytes() const { return sendQueue.stagedBytes() + sendQueue.queuedBytes(); }

  // Takes the leg out of `calls` when it is the one stored under its CallID.
  void removeCall(const Leg* leg);

 protected:
  // One complete PDU (header and body), valid only during the call.
  virtual void onMessage(const char* pdu, unsigned length) = 0;
  // The session has closed: every call has ended and the connection is gone.
  // The subclass may release the last reference to the session here.
  virtual void onSessionClose(int reason) = 0;

  void cancelIdleTimer();
  // Ends every call with `reason` (in CallID order) and empties `calls`.
  void endAllCalls(long reason);
  // No PDU is handled any more (after a logout).
  void stopReading() { reading_ = false; }
  // Closes the connection as soon as every queued byte has left (at once
  // when none waits), whoever still holds the session.
  void closeAfterFlush();

  CallMap calls;
  ICallUser* callUser;
  TcpConnection* connection;
  ITimerScheduler* timers;
  int m_tidIdle1 = -1;
  std::string userName_;
  uint32_t m_uid = 0;
  bool loggedIn = false;
  SendQueue sendQueue{SendQueue::TraceStyle::kPellor};

 private:
  void detachConnection();

  PellorFramer framer_;
  bool closing_ = false;
  bool reading_ = true;
  bool closeWhenFlushed_ = false;
};

}  // namespace cm
