// Creates a Pravik2ServerSession for every accepted Pravik2 connection and
// keeps it until it closes. One per process (instance()), never destroyed;
// session numbers grow across restarts of the server.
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
#include <list>
#include <memory>

#include "core/logged_in_sessions.h"
#include "core/pending_logins.h"
#include "core/tcp_connection.h"
#include "core/thread_checker.h"
#include "core/timer_scheduler.h"

namespace cm {

class IOThread;
class LibrarySettings;
class Pravik2CallUser;
class Pravik2ServerSession;

class Pravik2SessionManager : public INewConnectionHandler {
 public:
  static Pravik2SessionManager& instance();

  // Stand-alone managers are for tests; the library uses instance().
  Pravik2SessionManager();
  ~Pravik2SessionManager();
  Pravik2SessionManager(const Pravik2SessionManager&) = delete;
  Pravik2SessionManager& operator=(const Pravik2SessionManager&) = delete;

  // When set, the entry points assert that they run on this thread.
  void setIoThread(IOThread* thread) { ioThread_ = thread; }
  // The call manager's interface given to every new session; null restores
  // the default, which refuses every setup with -14.
  void setCallUser(Pravik2CallUser* callUser);
  Pravik2CallUser* callUser() const { return callUser_; }
  // What every new session reads "login_user" and "auth_code" from; null
  // restores the defaults.
  void setSettings(const LibrarySettings* settings);
  // Where the login deadline timer runs (null: each connection's IO thread).
  void setTimerScheduler(ITimerScheduler* timers) { timers_ = timers; }
  // The sessions that have not logged in yet ("login_timeout_ms",
  // "max_pending_logins"); tests give it a tick source of their own.
  PendingLogins& pendingLogins() { return pending_; }
  // The sessions that have logged in ("max_sessions",
  // "session_idle_timeout_ms"); tests give it a tick source of their own.
  LoggedInSessions& loggedInSessions() { return loggedIn_; }
  // A session's login has succeeded: it is no longer a stranger. False when
  // the port holds "max_sessions" logged-in sessions already: the session
  // refuses the login and closes.
  bool onLoggedIn(Pravik2ServerSession* session);

  // Sessions removed since the last call (the server hands freed memory
  // back after a burst of them).
  size_t takeRemovedCount() {
    const size_t n = removed_;
    removed_ = 0;
    return n;
  }

  // The thread the manager runs on (bound at its first entry; the server
  // detaches it when its IO thread has ended).
  ThreadChecker& threadChecker() { return thread_; }

  void onNewConnection(TcpConnection* connection) override;

  // Closes every session: each call ends with onPravik2CallEnd(-6), each
  // connection is closed and freed, the list is emptied.
  void closeAllSessions();

  // Called by a session that has closed; the session may be destroyed here.
  void removeSession(Pravik2ServerSession* session);

  size_t sessionCount() const { return sessions.size(); }
  // The open session with this number, or null.
  std::shared_ptr<Pravik2ServerSession> findSession(int32_t sessionId) const;
  int32_t nextSessionId() const { return nextSessionId_; }

 private:
  void checkThread() const;

  std::list<std::shared_ptr<Pravik2ServerSession>> sessions;
  int32_t nextSessionId_ = 0;
  IOThread* ioThread_ = nullptr;
  Pravik2CallUser* callUser_;
  const LibrarySettings* settings_;
  ITimerScheduler* timers_ = nullptr;
  PendingLogins pending_{"Pravik2"};
  LoggedInSessions loggedIn_{"Pravik2"};
  size_t removed_ = 0;
  ThreadChecker thread_;
};

}  // namespace cm
