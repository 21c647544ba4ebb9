/*
 * Each accepted connection becomes a ServerSession that the `sessions` list keeps alive and that
 * is entered in one of two ledgers. It starts in pending_, moves to loggedIn_ when its login
 * reaches onLoggedIn(), and leaves both ledgers and the list through removeSession(). The ledgers
 * receive callbacks holding weak references, so they can close a session without prolonging its
 * life. Limits and secrets are read from the settings at the moment of use, with defaults while
 * none are set.
 */
#include "pellor/session_manager.h"

#include <vector>

#include "call/call.h"
#include "core/fatal_assert.h"
#include "core/io_thread.h"
#include "core/settings.h"
#include "pellor/server_session.h"
#include "trace/trace.h"

namespace cm {

namespace {

// Stands in for the call manager while none is wired in: every call-in gets
// the refusal the call manager gives when no channel can be set up.
class RefusingCallUser : public ICallUser {
 public:
  static constexpr int kNoChannel = -14;
  void onNewCall(std::shared_ptr<Call> call, const MediaDesp*, const UeHostInfo*) override {
    CM_TRACE(medialog::kTraceWarning, "no call manager, Pellor call-in [%d:%d] refused.",
             static_cast<int>(call->callId().uid), static_cast<int>(call->callId().callSeq));
    call->reject(kNoChannel);
  }
  void onConnectCall(std::shared_ptr<Call>, const MediaDesp*) override {}
  void onCallEnd(std::shared_ptr<Call>, const long&) override {}
  void onCallUpdate(std::shared_ptr<Call>, const MediaDesp*) override {}
};

ICallUser* defaultCallUser() {
  static RefusingCallUser* user = new RefusingCallUser();  // never destroyed
  return user;
}

constexpr uint32_t kFirstUid = 100;

}  // namespace

SessionManager& SessionManager::instance() {
  static SessionManager* manager = new SessionManager();  // never destroyed
  return *manager;
}

SessionManager::SessionManager() : callUser_(defaultCallUser()) {
  CM_TRACE(medialog::kTraceDebugInfo, "SessionManager::SessionManager");
}

SessionManager::~SessionManager() {
  // Whatever thread served the manager has ended by now.
  thread_.detach();
  // closeAllSessions() repeats the thread_ check, so the detach has to come first: the destroying
  // thread may not be the one that served.
  closeAllSessions();
}

void SessionManager::setCallUser(ICallUser* callUser) {
  // Null brings back the refusing user, so callUser_ is never null. Sessions created earlier were
  // given the previous pointer.
  callUser_ = callUser != nullptr ? callUser : defaultCallUser();
}

void SessionManager::checkThread() const {
  if (ioThread_ != nullptr)
    CM_FATAL_ASSERT(ioThread_->isCurrentThread(), "m_thread->isCurrentThread()");
  CM_DCHECK_RUN_ON(&thread_);
}

std::string SessionManager::authCode() const {
  return settings_ != nullptr ? settings_->authCode() : std::string();
}

std::string SessionManager::loginPass() const {
  return settings_ != nullptr ? settings_->loginPass() : std::string();
}

void SessionManager::onNewConnection(TcpConnection* connection) {
  if (connection == nullptr) return;
  checkThread();
  // Set again for each connection because, without an injected scheduler, it comes from that
  // connection's own IO thread.
  pending_.setTimerScheduler(timers_ != nullptr ? timers_ : connection->ioThread());
  loggedIn_.setTimerScheduler(timers_ != nullptr ? timers_ : connection->ioThread());
  const std::string peer = connection->remoteAddressText();
  auto session = std::make_shared<ServerSession>(this, callUser_, connection, timers_);
  // This reference keeps the session alive once the local one goes out of scope.
  sessions.push_back(session);
  // Strangers beyond the limit close the oldest of them, never a session
  // that has logged in.
  std::weak_ptr<ServerSession> weak = session;
  pending_.add(
      session.get(), peer,
      [weak] {
        if (auto s = weak.lock()) s->onClose(TcpConnection::kCloseReason);
      },
      settings_ != nullptr ? settings_->loginLimits() : LoginLimits());
}

SessionLimits SessionManager::sessionLimits() const {
  return settings_ != nullptr ? settings_->sessionLimits() : SessionLimits();
}

bool SessionManager::onLoggedIn(ServerSession* session) {
  // Leaves the pending ledger first, so a login no longer counts against the limit on strangers.
  pending_.remove(session);
  std::weak_ptr<ServerSession> weak = session->self();
  // The connection may already be gone, in which case the peer text is empty.
  const std::string peer =
      session->tcpConnection() != nullptr ? session->tcpConnection()->remoteAddressText() : "";
  return loggedIn_.admit(
      session, peer,
      [weak] {
        auto s = weak.lock();
        // A session that no longer exists counts as holding no call.
        return s != nullptr && s->holdsCall();
      },
      [weak] {
        if (auto s = weak.lock()) s->onClose(TcpConnection::kCloseReason);
      },
      sessionLimits());
}

void SessionManager::removeSession(const std::shared_ptr<ServerSession>& session) {
  // Rises even when the session is not found in the list below.
  ++removed_;
  pending_.remove(session.get());
  loggedIn_.remove(session.get());
  for (auto it = sessions.begin(); it != sessions.end(); ++it) {
    if (*it == session) {
      sessions.erase(it);
      return;
    }
  }
}

uint32_t SessionManager::nextUid() {
  checkThread();
  // The counter starts at 1, so the first call lifts it to 100 and returns that, leaving 101.
  // After 4294967295 it wraps to 0 and the next call lifts it to 100 again.
  if (uidCounter < kFirstUid) uidCounter = kFirstUid;
  return uidCounter++;
}

void SessionManager::closeAllSessions() {
  checkThread();
  // The copy keeps every session alive through its onClose() and keeps the loop valid if closing
  // one erases it from `sessions`.
  std::vector<std::shared_ptr<ServerSession>> snapshot(sessions.begin(), sessions.end());
  for (auto& session : snapshot) session->onClose(TcpConnection::kCloseReason);
  sessions.clear();
  pending_.clear();
  loggedIn_.clear();
}

}  // namespace cm
