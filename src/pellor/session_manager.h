// Creates a ServerSession for every accepted Pellor connection, keeps it
// until it closes (ControlSessionManager), and hands out the user ids (100,
// 101, ... for the whole process). One per process (instance()), never
// destroyed.
//
// Wiring (the server): setIoThread(), setCallUser() with the call manager,
// setSettings() with the library settings (whose "auth_code" every login
// reads, and "login_timeout_ms" and "max_pending_logins" at each accepted
// connection), and optionally setTimerScheduler() (null: each connection's
// IO thread). Without a call user every call-in is refused with -14; without
// settings the defaults apply (an empty auth code). IO thread only, checked
// in debug builds (apart from the setters, called while no connection is
// being served).
#pragma once

#include <cstdint>
#include <string>

#include "control/control_session_manager.h"

namespace cm {

class ICallUser;
class ServerSession;

extern template class ControlSessionManager<ServerSession>;

class SessionManager : public ControlSessionManager<ServerSession> {
 public:
  static SessionManager& instance();

  // Stand-alone managers are for tests; the library uses instance().
  SessionManager();
  ~SessionManager();

  void setCallUser(ICallUser* callUser);
  ICallUser* callUser() const { return callUser_; }
  void setSettings(const LibrarySettings* settings) { settings_ = settings; }
  // The auth code a login must carry, read now.
  std::string authCode() const;
  std::string loginPass() const;

  void onNewConnection(TcpConnection* connection) override;

  // 100 for the first login of the process, then 101, ...
  uint32_t nextUid();

 private:
  uint32_t uidCounter = 1;
  ICallUser* callUser_;
};

}  // namespace cm
