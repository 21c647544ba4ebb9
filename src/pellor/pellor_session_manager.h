// Creates a PellorSession for every accepted Pellor connection, keeps it
// until it closes (ControlSessionManager), and hands out the user ids (100,
// 101, ... from the counter it is given: the server gives each run's
// manager the process's counter, so ids keep growing across runs). One per
// server run.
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
class PellorSession;

extern template class ControlSessionManager<PellorSession>;

class PellorSessionManager : public ControlSessionManager<PellorSession> {
 public:
  // A manager drawing user ids from `uids` (not owned; null: a counter of
  // its own).
  explicit PellorSessionManager(uint32_t* uids = nullptr);
  ~PellorSessionManager();

  void setCallUser(ICallUser* callUser);
  ICallUser* callUser() const { return callUser_; }
  void setSettings(const LibrarySettings* settings) { settings_ = settings; }
  // The auth code a login must carry, read now.
  std::string authCode() const;
  std::string loginPass() const;

  void onNewConnection(TcpConnection* connection) override;

  // 100 for the first login on the counter, then 101, ...
  uint32_t nextUid();

 private:
  uint32_t ownUidCounter_ = 1;
  uint32_t* uidCounter_;  // the process's, or ownUidCounter_
  ICallUser* callUser_;
};

}  // namespace cm
