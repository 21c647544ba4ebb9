// Creates a Pravik2Session for every accepted Pravik2 connection and
// keeps it until it closes (ControlSessionManager). One per server run;
// session numbers come from the counter it is given (the server gives each
// run's manager the process's counter, so they grow across restarts of the
// server).
//
// Wiring: setIoThread() with the server's IO thread, setCallUser() with the
// call manager, setSettings() with the library settings (whose
// "login_timeout_ms" and "max_pending_logins" bound the connections that
// have not logged in yet), optionally setTimerScheduler(). Without a call user
// every setup is answered through its call leg with "setup_rsp" error -14;
// without settings the defaults apply. closeAllSessions() runs on the IO
// thread at server stop. IO thread only, checked in debug builds (apart from
// the setters, called while no connection is being served).
#pragma once

#include <cstdint>
#include <memory>

#include "control/control_session_manager.h"

namespace cm {

class Pravik2CallUser;
class Pravik2Session;

extern template class ControlSessionManager<Pravik2Session>;

class Pravik2SessionManager : public ControlSessionManager<Pravik2Session> {
 public:
  // A manager numbering its sessions from `sessionIds` (not owned; null: a
  // counter of its own).
  explicit Pravik2SessionManager(int32_t* sessionIds = nullptr);
  ~Pravik2SessionManager();

  // The call manager's interface given to every new session; null restores
  // the default, which refuses every setup with -14.
  void setCallUser(Pravik2CallUser* callUser);
  Pravik2CallUser* callUser() const { return callUser_; }
  // What every new session reads "login_user" and "auth_code" from; null
  // restores the defaults.
  void setSettings(const LibrarySettings* settings);

  void onNewConnection(TcpConnection* connection) override;

  // The open session with this number, or null.
  std::shared_ptr<Pravik2Session> findSession(int32_t sessionId) const;
  int32_t nextSessionId() const { return *nextSessionId_; }

 private:
  int32_t ownSessionIds_ = 0;
  int32_t* nextSessionId_;  // the process's, or ownSessionIds_
  Pravik2CallUser* callUser_;
};

}  // namespace cm
