// The receiver's side of one Pellor dialogue, and its heartbeat watchdog:
//
//   sender                        receiver
//   LoginRqst ------------------> LoginResp (uid from 100; result -16 when
//                                 the auth text is not the "auth_code")
//   SetupCallRqst --------------> the call manager, which answers through
//                                 the call leg with SetupCallResp
//   ConnectCallRqst, ModifyCallRqst -> the call manager (no answer)
//   HeartbeatRqst --------------> re-arms the 6-second watchdog of that call
//   HangupCallRqst -------------> the call ends (no answer)
//   LogoutRqst -----------------> every call ends, LogoutResp, the session goes
//
// The watchdog watches one call at a time, the one named by the latest
// heartbeat; when it fires, that call ends with reason 0 and the sender is
// not told. IO thread only.
#pragma once

#include <ace/Event_Handler.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "pellor/pellor_session_base.h"

namespace cm {

class PellorSession;
class PellorSessionManager;

// The one-shot heartbeat timer of one call.
class HeartbeatTimer : public ACE_Event_Handler {
 public:
  HeartbeatTimer(PellorSession* session, const CallID& id) : session_(session), id_(id) {}
  int handle_timeout(const ACE_Time_Value& now, const void* arg) override;
  const CallID& callId() const { return id_; }

 private:
  PellorSession* session_;
  CallID id_;
};

class PellorSession : public PellorSessionBase {
 public:
  static constexpr int kHeartbeatTimeoutSeconds = 6;
  // Calls one session may hold; a call-in beyond them is refused. Of them,
  // at most "max_channels_per_session" may hold a channel.
  static constexpr size_t kMaxCallsPerSession = 32;

  // `manager` hands out user ids and the auth code; it outlives the session.
  PellorSession(PellorSessionManager* manager, ICallUser* callUser, TcpConnection* connection,
                ITimerScheduler* timers = nullptr);
  ~PellorSession() override;

  std::shared_ptr<PellorSession> self();

  // Notes a stranger's first bytes with the manager (it is then displaced
  // last), then frames them.
  void onData(const char* data, int length) override;

  // The HeartbeatRqst handler.
  void handleHeartbeat(const char* pdu, unsigned length);
  // The watchdog of `id` has fired.
  void onHeartbeatTimeout(const CallID& id);
  bool heartbeatPending() const { return heartbeatTimerId_ != -1; }
  // The call the watchdog watches (meaningful while heartbeatPending()).
  CallID watchedCall() const;

  // True while one of its calls holds a channel.
  bool holdsCall() const;
  // Calls that hold a channel.
  size_t channelsHeld() const;

  // A refusing SetupCallResp: header result and body result `code`.
  int sendSetupCallResp(const CallID& id, int code);

 protected:
  void onMessage(const char* pdu, unsigned length) override;
  void onSessionClose(int reason) override;

 private:
  void handleLogin(const uint8_t* body, size_t bodyLen);
  void handleLogout();
  // Answers the LoginResp, then stops reading and closes once it has left.
  void refuseLoginAndClose(int32_t result);
  void handleSetupCall(const uint8_t* body, size_t bodyLen);
  void handleConnectCall(const uint8_t* body, size_t bodyLen, bool modify);
  void handleHangupCall(const uint8_t* body, size_t bodyLen);
  void handleIFrameRqst(const uint8_t* body, size_t bodyLen);
  void cancelHeartbeat();
  std::shared_ptr<Leg> findCall(const CallID& id);

  PellorSessionManager* manager_;
  std::unique_ptr<HeartbeatTimer> heartbeat_;
  int heartbeatTimerId_ = -1;
};

}  // namespace cm
