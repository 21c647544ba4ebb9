// Creates a ServerSession for every accepted Pellor connection, keeps it
// until it closes, and hands out the user ids (100, 101, ... for the whole
// process). One per process (instance()), never destroyed.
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
#include <list>
#include <memory>
#include <string>

#include "core/logged_in_sessions.h"
#include "core/pending_logins.h"
#include "core/tcp_connection.h"
#include "core/thread_checker.h"
#include "core/timer_scheduler.h"

namespace cm {

class ICallUser;
class IOThread;
class LibrarySettings;
class ServerSession;

class SessionManager : public INewConnectionHandler {
 public:
  static SessionManager& instance();

  // Stand-alone managers are for tests; the library uses instance().
  SessionManager();
  ~SessionManager();
  SessionManager(const SessionManager&) = delete;
  SessionManager& operator=(const SessionManager&) = delete;

  void setIoThread(IOThread* thread) { ioThread_ = thread; }
  void setCallUser(ICallUser* callUser);
  ICallUser* callUser() const { return callUser_; }
  void setSettings(const LibrarySettings* settings) { settings_ = settings; }
  // The auth code a login must carry, read now.
  std::string authCode() const;
  std::string loginPass() const;
  void setTimerScheduler(ITimerScheduler* timers) { timers_ = timers; }
  // The sessions that have not logged in yet ("login_timeout_ms",
  // "max_pending_logins"); tests give it a tick source of their own.
  PendingLogins& pendingLogins() { return pending_; }
  // The sessions that have logged in ("max_sessions",
  // "session_idle_timeout_ms"); tests give it a tick source of their own.
  LoggedInSessions& loggedInSessions() { return loggedIn_; }
  // "max_sessions", "session_idle_timeout_ms", "max_channels_per_session",
  // read now.
  SessionLimits sessionLimits() const;
  // A session's login has succeeded: it is no longer a stranger. False when
  // the port holds "max_sessions" logged-in sessions already: the session
  // refuses the login and closes.
  bool onLoggedIn(ServerSession* session);

  void onNewConnection(TcpConnection* connection) override;

  // A session leaves the manager; it may be destroyed here.
  void removeSession(const std::shared_ptr<ServerSession>& session);
  // 100 for the first login of the process, then 101, ...
  uint32_t nextUid();

  // Closes every session: each call ends with onCallEnd(-6), each
  // connection is closed and freed, the list is emptied.
  void closeAllSessions();

  size_t sessionCount() const { return sessions.size(); }
  const std::list<std::shared_ptr<ServerSession>>& sessionList() const { return sessions; }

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

 private:
  void checkThread() const;

  std::list<std::shared_ptr<ServerSession>> sessions;
  uint32_t uidCounter = 1;
  IOThread* ioThread_ = nullptr;
  ICallUser* callUser_;
  const LibrarySettings* settings_ = nullptr;
  ITimerScheduler* timers_ = nullptr;
  PendingLogins pending_{"Pellor"};
  LoggedInSessions loggedIn_{"Pellor"};
  size_t removed_ = 0;
  ThreadChecker thread_;
};

}  // namespace cm
