/*
 * Turns accepted connections into sessions and gives them what they share: the call user, the
 * settings and the uid counter. onNewConnection builds a session and passes it to admit() of the
 * base class; the session then calls back for uids and auth texts as logins arrive. A built-in
 * call user that refuses call-ins fills in until a real one is set.
 */
#include "pellor/pellor_session_manager.h"

#include <vector>

#include "call/call.h"
#include "control/control_session_manager_impl.h"
#include "pellor/pellor_session.h"
#include "trace/trace.h"

namespace cm {

// The one place where the template's members are instantiated for this session type; the header's
// extern template declaration relies on it at link time.
template class ControlSessionManager<PellorSession>;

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

PellorSessionManager::PellorSessionManager(uint32_t* uids)
    : ControlSessionManager<PellorSession>("Pellor"),
      uidCounter_(uids != nullptr ? uids : &ownUidCounter_),
      callUser_(defaultCallUser()) {
  CM_TRACE(medialog::kTraceDebugInfo, "SessionManager::SessionManager");
}

// Shuts down here, while the members of this class still exist, because sessions hold a raw
// pointer back to the manager.
PellorSessionManager::~PellorSessionManager() { shutDown(); }

void PellorSessionManager::setCallUser(ICallUser* callUser) {
  // Null brings the refusing user back, so callUser_ is never null. Sessions receive the pointer
  // when they are created, so a change reaches only later connections.
  callUser_ = callUser != nullptr ? callUser : defaultCallUser();
}

std::string PellorSessionManager::authCode() const {
  return settings_ != nullptr ? settings_->authCode() : std::string();
}

std::string PellorSessionManager::loginPass() const {
  return settings_ != nullptr ? settings_->loginPass() : std::string();
}

void PellorSessionManager::onNewConnection(TcpConnection* connection) {
  if (connection == nullptr) return;
  checkThread();
  const std::string peer = connection->remoteAddressText();
  admit(std::make_shared<PellorSession>(this, callUser_, connection, timers_), connection, peer);
}

uint32_t PellorSessionManager::nextUid() {
  checkThread();
  // The own counter starts at 1: the first call lifts it to 100, returns 100 and leaves 101. A
  // counter that wraps to 0 is lifted to 100 again.
  if (*uidCounter_ < kFirstUid) *uidCounter_ = kFirstUid;
  return (*uidCounter_)++;
}

}  // namespace cm
