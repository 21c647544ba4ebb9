// The members of ControlSessionManager that need the whole session class.
// Included by the protocol's manager source only, which instantiates the
// template there.
#pragma once

#include <vector>

#include "control/control_session_manager.h"

namespace cm {

template <class Session>
bool ControlSessionManager<Session>::onLoggedIn(Session* session) {
  pending_.remove(session);
  std::weak_ptr<Session> weak = std::static_pointer_cast<Session>(session->weak_from_this().lock());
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
      sessionLimits());
}

template <class Session>
void ControlSessionManager<Session>::removeSession(Session* session) {
  ++removed_;
  pending_.remove(session);
  loggedIn_.remove(session);
  for (auto it = sessions_.begin(); it != sessions_.end(); ++it) {
    if (it->get() == session) {
      sessions_.erase(it);  // may destroy the session
      return;
    }
  }
}

template <class Session>
void ControlSessionManager<Session>::closeAllSessions() {
  checkThread();
  std::vector<std::shared_ptr<Session>> snapshot(sessions_.begin(), sessions_.end());
  for (auto& session : snapshot) session->onClose(TcpConnection::kCloseReason);
  sessions_.clear();
  pending_.clear();
  loggedIn_.clear();
}

template <class Session>
void ControlSessionManager<Session>::admit(const std::shared_ptr<Session>& session,
                                           TcpConnection* connection, const std::string& peer) {
  ITimerScheduler* timers = timers_ != nullptr ? timers_ : connection->ioThread();
  pending_.setTimerScheduler(timers);
  loggedIn_.setTimerScheduler(timers);
  sessions_.push_back(session);
  std::weak_ptr<Session> weak = session;
  pending_.add(
      session.get(), peer,
      [weak] {
        if (auto s = weak.lock()) s->onClose(TcpConnection::kCloseReason);
      },
      settings_ != nullptr ? settings_->loginLimits() : LoginLimits());
}

}  // namespace cm
