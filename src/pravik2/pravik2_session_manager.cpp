#include "pravik2/pravik2_session_manager.h"

#include <vector>

#include "call/pravik2_call.h"
#include "core/fatal_assert.h"
#include "core/io_thread.h"
#include "core/settings.h"
#include "pravik2/pravik2_server_session.h"
#include "trace/trace.h"

namespace cm {

namespace {

// Stands in for the call manager while none is wired in: every setup gets a
// real answer, the refusal the call manager gives when no channel can be set
// up.
class RefusingPravik2CallUser : public Pravik2CallUser {
 public:
  static constexpr int kNoChannel = -14;
  void onNewPravik2Call(std::shared_ptr<Pravik2Call> call, int, int, int, int, int,
                        const UeHostInfo*) override {
    CM_TRACE(medialog::kTraceWarning, "no call manager, Pravik2 setup of session %d refused.",
             call->sessionId);
    call->sendSetupRspError(kNoChannel);
  }
  void onPravik2CallEnd(std::shared_ptr<Pravik2Call>, long) override {}
  void onPravik2CallUpdate(std::shared_ptr<Pravik2Call>, int, int) override {}
};

Pravik2CallUser* defaultCallUser() {
  static RefusingPravik2CallUser* user = new RefusingPravik2CallUser();  // never destroyed
  return user;
}

const LibrarySettings* defaultSettings() {
  static const LibrarySettings* settings = new LibrarySettings();  // never destroyed
  return settings;
}

}  // namespace

Pravik2SessionManager& Pravik2SessionManager::instance() {
  static Pravik2SessionManager* manager = new Pravik2SessionManager();  // never destroyed
  return *manager;
}

Pravik2SessionManager::Pravik2SessionManager()
    : callUser_(defaultCallUser()), settings_(defaultSettings()) {}

Pravik2SessionManager::~Pravik2SessionManager() {
  // Whatever thread served the manager has ended by now.
  thread_.detach();
  closeAllSessions();
}

void Pravik2SessionManager::setCallUser(Pravik2CallUser* callUser) {
  callUser_ = callUser != nullptr ? callUser : defaultCallUser();
}

void Pravik2SessionManager::setSettings(const LibrarySettings* settings) {
  settings_ = settings != nullptr ? settings : defaultSettings();
}

void Pravik2SessionManager::checkThread() const {
  CM_DCHECK_RUN_ON(&thread_);
  if (ioThread_ != nullptr)
    CM_FATAL_ASSERT(ioThread_->isCurrentThread(), "m_thread->isCurrentThread()");
}

void Pravik2SessionManager::onNewConnection(TcpConnection* connection) {
  if (connection == nullptr) return;
  checkThread();
  const int32_t id = nextSessionId_;
  // Numbers never repeat within the process (wrapping after 2^31 sessions).
  nextSessionId_ = nextSessionId_ == INT32_MAX ? 0 : nextSessionId_ + 1;
  pending_.setTimerScheduler(timers_ != nullptr ? timers_ : connection->ioThread());
  loggedIn_.setTimerScheduler(timers_ != nullptr ? timers_ : connection->ioThread());
  const std::string peer = connection->remoteAddressText();
  auto session = std::make_shared<Pravik2ServerSession>(this, callUser_, settings_, connection, id);
  sessions.push_back(session);
  CM_TRACE(medialog::kTraceDebug, "new Pravik2 session %d from %s", id, peer.c_str());
  // Strangers beyond the limit close the oldest of them, never a session
  // that has logged in.
  std::weak_ptr<Pravik2ServerSession> weak = session;
  pending_.add(
      session.get(), peer,
      [weak] {
        if (auto s = weak.lock()) s->onClose(TcpConnection::kCloseReason);
      },
      settings_->loginLimits());
}

bool Pravik2SessionManager::onLoggedIn(Pravik2ServerSession* session) {
  pending_.remove(session);
  std::weak_ptr<Pravik2ServerSession> weak =
      std::static_pointer_cast<Pravik2ServerSession>(session->weak_from_this().lock());
  const std::string peer =
      session->tcpConnection() != nullptr ? session->tcpConnection()->remoteAddressText() : "";
  return loggedIn_.admit(
      session, peer,
      [weak] {
        auto s = weak.lock();
        return s != nullptr && s->holdsCall();
      },
      [weak] {
        if (auto s = weak.lock()) s->onClose(TcpConnection::kCloseReason);
      },
      settings_->sessionLimits());
}

void Pravik2SessionManager::closeAllSessions() {
  checkThread();
  std::vector<std::shared_ptr<Pravik2ServerSession>> snapshot(sessions.begin(), sessions.end());
  for (auto& session : snapshot) session->onClose(TcpConnection::kCloseReason);
  sessions.clear();
  pending_.clear();
  loggedIn_.clear();
}

std::shared_ptr<Pravik2ServerSession> Pravik2SessionManager::findSession(int32_t sessionId) const {
  for (const auto& session : sessions)
    if (session->sessionId == sessionId) return session;
  return nullptr;
}

void Pravik2SessionManager::removeSession(Pravik2ServerSession* session) {
  ++removed_;
  // Not checked: the server's tear-down reports the close of a connection
  // still registered after its IO thread has ended.
  pending_.remove(session);
  loggedIn_.remove(session);
  for (auto it = sessions.begin(); it != sessions.end(); ++it) {
    if (it->get() == session) {
      sessions.erase(it);  // may destroy the session
      return;
    }
  }
}

}  // namespace cm
