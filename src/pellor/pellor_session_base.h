// The Pellor half of a control session (ControlSession holds the connection
// half): it cuts the received bytes into whole PDUs (PellorFramer), hands
// each to its subclass, owns the session's call legs and ends them when the
// connection closes. A 15-second one-shot idle timer runs from the attach
// until the first login. After a logout the connection closes once the
// queued PDUs have left. IO thread only.
#pragma once

#include <ace/Event_Handler.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "call/call.h"
#include "control/control_session.h"
#include "core/timer_scheduler.h"
#include "pellor/pellor_framer.h"

namespace cm {

class PellorSession;
template <class S>
class PellorCallLeg;

// Orders calls by uid, then callSeq.
struct CallIdLess {
  bool operator()(const CallID& a, const CallID& b) const {
    return a.uid != b.uid ? a.uid < b.uid : a.callSeq < b.callSeq;
  }
};

class PellorSessionBase : public ControlSession, public ACE_Event_Handler {
 public:
  static constexpr int kIdleTimeoutSeconds = 15;
  using Leg = PellorCallLeg<PellorSession>;
  using CallMap = std::map<CallID, std::shared_ptr<Leg>, CallIdLess>;

  // Attaches to `connection` (becomes its user and its owner) and starts the
  // idle timer on `timers` (null: the connection's IO thread).
  PellorSessionBase(ICallUser* callUser, TcpConnection* connection, ITimerScheduler* timers);
  PellorSessionBase(const PellorSessionBase&) = delete;
  PellorSessionBase& operator=(const PellorSessionBase&) = delete;
  ~PellorSessionBase() override;

  // The idle timer.
  int handle_timeout(const ACE_Time_Value& now, const void* arg) override;

  uint32_t uid() const { return uid_; }
  bool isLoggedIn() const { return loggedIn_; }
  const std::string& userName() const { return userName_; }
  const CallMap& callMap() const { return calls_; }
  bool idleTimerPending() const { return idleTimerId_ != -1; }
  // Received bytes of an incomplete PDU.
  size_t bufferedBytes() const { return framer_.fill(); }

  // Takes the leg out of `calls` when it is the one stored under its CallID.
  void removeCall(const Leg* leg);

 protected:
  // One complete PDU (header and body), valid only during the call.
  virtual void onMessage(const char* pdu, unsigned length) = 0;

  bool feed(const char* data, size_t length) override;
  // Ends every call (endAllCalls) and the idle timer.
  void endCalls(int reason) override;

  void cancelIdleTimer();
  // Ends every call with `reason` (in CallID order) and empties `calls`.
  void endAllCalls(long reason);
  CallMap calls_;
  ICallUser* callUser_;
  ITimerScheduler* timers_;
  int idleTimerId_ = -1;
  std::string userName_;
  uint32_t uid_ = 0;
  bool loggedIn_ = false;

 private:
  PellorFramer framer_;
};

}  // namespace cm
