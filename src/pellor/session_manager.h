// Creates a ServerSession for every accepted Pellor connection, keeps it
// until it closes, and hands out the user ids (100, 101, ... for the whole
// process). One per process (instance()), never destroyed.
//
// Wiring (the server): setIoThread(), setCallUser() with the call manager,
// setAuthCodeSource() with a function that reads the "auth_code" setting
// (called at every login), and optionally setTimerScheduler() (null: each
// connection's IO thread). Without a call user every call-in is refused
// with -14. IO thread only (apart from the setters, called while no
// connection is being served).
#pragma once

#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <string>

#include "core/tcp_connection.h"
#include "core/timer_scheduler.h"

namespace cm {

class ICallUser;
class IOThread;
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
  void setAuthCodeSource(std::function<std::string()> source) { authCode_ = std::move(source); }
  // The auth code a login must carry (empty without a source).
  std::string authCode() const { return authCode_ ? authCode_() : std::string(); }
  void setTimerScheduler(ITimerScheduler* timers) { timers_ = timers; }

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

 private:
  void checkThread() const;

  std::list<std::shared_ptr<ServerSession>> sessions;
  uint32_t uidCounter = 1;
  IOThread* ioThread_ = nullptr;
  ICallUser* callUser_;
  std::function<std::string()> authCode_;
  ITimerScheduler* timers_ = nullptr;
};

}  // namespace cm
