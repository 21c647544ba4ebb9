#include "pravik2/pravik2_session_manager.h"

#include <vector>

#include "call/pravik2_call.h"
#include "control/control_session_manager_impl.h"
#include "pravik2/pravik2_session.h"
#include "trace/trace.h"

namespace cm {

template class ControlSessionManager<Pravik2Session>;

namespace {

// Stands in for the call manager while none is wired in: every setup gets a
// real answer, the refusal the call manager gives when no channel can be set
// up.
class RefusingPravik2CallUser : public Pravik2CallUser {
 public:
  static constexpr int kNoChannel = -14;
  void onNewPravik2Call(std::shared_ptr<Pravik2Call> call, const Pravik2StreamParams&,
                        const UeHostInfo*) override {
    CM_TRACE(medialog::kTraceWarning, "no call manager, Pravik2 setup of session %d refused.",
             call->sessionId());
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

Pravik2SessionManager::Pravik2SessionManager(int32_t* sessionIds)
    : ControlSessionManager<Pravik2Session>("Pravik2"),
      nextSessionId_(sessionIds != nullptr ? sessionIds : &ownSessionIds_),
      callUser_(defaultCallUser()) {
  settings_ = defaultSettings();
}

Pravik2SessionManager::~Pravik2SessionManager() { shutDown(); }

void Pravik2SessionManager::setCallUser(Pravik2CallUser* callUser) {
  callUser_ = callUser != nullptr ? callUser : defaultCallUser();
}

void Pravik2SessionManager::setSettings(const LibrarySettings* settings) {
  settings_ = settings != nullptr ? settings : defaultSettings();
}

void Pravik2SessionManager::onNewConnection(TcpConnection* connection) {
  if (connection == nullptr) return;
  checkThread();
  const int32_t id = *nextSessionId_;
  // Numbers never repeat on the counter (wrapping after 2^31 sessions).
  *nextSessionId_ = id == INT32_MAX ? 0 : id + 1;
  const std::string peer = connection->remoteAddressText();
  auto session = std::make_shared<Pravik2Session>(this, callUser_, settings_, connection, id);
  CM_TRACE(medialog::kTraceDebug, "new Pravik2 session %d from %s", id, peer.c_str());
  admit(session, connection, peer);
}

std::shared_ptr<Pravik2Session> Pravik2SessionManager::findSession(int32_t sessionId) const {
  for (const auto& session : sessions_)
    if (session->sessionId() == sessionId) return session;
  return nullptr;
}

}  // namespace cm
