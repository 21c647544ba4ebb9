// What both protocols' session managers share: the list of open sessions,
// the sessions that have not logged in yet (login deadline, stranger cap) and
// those that have (logged-in cap, idle hooks), the IO-thread checks and the
// count of sessions removed. `Session` is the protocol's server session: a
// ControlSession with holdsCall(). The protocol's manager creates the
// sessions (admit() takes each new one in) and wires in the call user.
//
// Wiring: setIoThread() (when set, the entry points assert that they run on
// it), setSettings() ("login_timeout_ms", "max_pending_logins",
// "max_sessions", "session_idle_timeout_ms"; null: the defaults), optionally
// setTimerScheduler() (null: each connection's IO thread). IO thread only,
// checked in debug builds (apart from the setters, called while no
// connection is being served).
//
// The members that reach into a session are defined in
// control_session_manager_impl.h: the protocol's manager source includes it
// and instantiates the template once (the header declares that instance
// extern), so users of the manager need not see the session class.
#pragma once

#include <cstddef>
#include <list>
#include <memory>
#include <string>

#include "core/fatal_assert.h"
#include "core/io_thread.h"
#include "core/library_settings.h"
#include "core/logged_in_sessions.h"
#include "core/pending_logins.h"
#include "core/tcp_connection.h"
#include "core/thread_checker.h"
#include "core/timer_scheduler.h"

namespace cm {

template <class Session>
class ControlSessionManager : public INewConnectionHandler {
 public:
  using SessionList = std::list<std::shared_ptr<Session>>;

  // `protocol` names the protocol in the login traces.
  explicit ControlSessionManager(const char* protocol) : pending_(protocol), loggedIn_(protocol) {}
  ControlSessionManager(const ControlSessionManager&) = delete;
  ControlSessionManager& operator=(const ControlSessionManager&) = delete;
  ~ControlSessionManager() = default;

  void setIoThread(IOThread* thread) { ioThread_ = thread; }
  void setTimerScheduler(ITimerScheduler* timers) { timers_ = timers; }
  // The sessions that have not logged in yet ("login_timeout_ms",
  // "max_pending_logins"); tests give it a tick source of their own.
  PendingLogins& pendingLogins() { return pending_; }
  // The sessions that have logged in ("max_sessions",
  // "session_idle_timeout_ms"); tests give it a tick source of their own.
  LoggedInSessions& loggedInSessions() { return loggedIn_; }
  // "max_sessions", "session_idle_timeout_ms", "max_channels_per_session",
  // read now.
  SessionLimits sessionLimits() const {
    return settings_ != nullptr ? settings_->sessionLimits() : SessionLimits();
  }

  // A session's login has succeeded: it is no longer a stranger. False when
  // the port holds "max_sessions" logged-in sessions already: the session
  // refuses the login and closes.
  bool onLoggedIn(Session* session);

  // Called by a session that has closed; the session may be destroyed here.
  // Not checked: the server's tear-down reports the close of a connection
  // still registered after its IO thread has ended.
  void removeSession(Session* session);

  // Closes every session: each call ends, each connection is closed and
  // freed, the list is emptied.
  void closeAllSessions();

  size_t sessionCount() const { return sessions_.size(); }
  const SessionList& sessionList() const { return sessions_; }

  // Sessions removed since the last call (the server hands freed memory
  // back after a burst of them).
  size_t takeRemovedCount() {
    const size_t n = removed_;
    removed_ = 0;
    return n;
  }

  // The thread the manager runs on (bound at its first entry).
  ThreadChecker& threadChecker() { return thread_; }

 protected:
  // For the protocol's manager's destructor (on the application's thread,
  // at the end of its server run): whatever thread served the manager has
  // ended by now; every session closes.
  void shutDown() {
    thread_.detach();
    ioThread_ = nullptr;
    closeAllSessions();
  }

  void checkThread() const {
    CM_DCHECK_RUN_ON(&thread_);
    if (ioThread_ != nullptr)
      CM_FATAL_ASSERT(ioThread_->isCurrentThread(), "m_thread->isCurrentThread()");
  }

  // Takes a new session of `connection` in: it is kept until it closes, and
  // as a stranger it is closed at its login deadline or when strangers
  // beyond the cap come (the oldest of them first, never a session that has
  // logged in).
  void admit(const std::shared_ptr<Session>& session, TcpConnection* connection,
             const std::string& peer);

  SessionList sessions_;
  IOThread* ioThread_ = nullptr;
  const LibrarySettings* settings_ = nullptr;
  ITimerScheduler* timers_ = nullptr;

 private:
  PendingLogins pending_;
  LoggedInSessions loggedIn_;
  size_t removed_ = 0;
  ThreadChecker thread_;
};

}  // namespace cm
