#include "pravik2/pravik2_session_base.h"

#include <vector>

#include "call/pravik2_call.h"
#include "pravik2/pravik2_call_leg.h"
#include "pravik2/pravik2_msg.h"
#include "pravik2/pravik2_trace_text.h"
#include "trace/trace.h"

namespace cm {

Pravik2SessionBase::Pravik2SessionBase(Pravik2CallUser* callUser, TcpConnection* connection)
    : ControlSession(connection, SendQueue::TraceStyle::kPravik2, AfterFlush::kCloseSession),
      callUser_(callUser) {}

Pravik2SessionBase::~Pravik2SessionBase() {
  for (auto& entry : legs_) entry.second->releaseSession();
}

bool Pravik2SessionBase::feed(const char* data, size_t length) {
  const Pravik2Framer::Result result = receiveBuffer_.feed(data, length, [this](std::string& text) {
    onPravik2Message(text);
    return readingOn();
  });
  if (result != Pravik2Framer::Result::kOverflow) return true;
  CM_TRACE(medialog::kTraceError,
           "session receive buffer full (%d bytes without a message end), closing.",
           static_cast<int>(Pravik2Framer::kBufferSize));
  return false;
}

void Pravik2SessionBase::endCalls(int reason) {
  std::vector<std::shared_ptr<Pravik2CallLeg>> snapshot;
  for (auto& entry : legs_) snapshot.push_back(entry.second);
  for (auto& leg : snapshot)
    if (callUser_ != nullptr) callUser_->onPravik2CallEnd(leg, reason);
  for (auto& leg : snapshot) leg->releaseSession();
  legs_.clear();
}

void Pravik2SessionBase::releaseLeg(const std::shared_ptr<Pravik2CallLeg>& leg) {
  if (leg == nullptr) return;
  for (auto it = legs_.begin(); it != legs_.end(); ++it) {
    if (it->second == leg) {
      legs_.erase(it);
      break;
    }
  }
  leg->releaseSession();
}

int sendPravik2Msg(Pravik2SessionBase* session, Pravik2Msg& msg) {
  std::string text;
  msg.encode(text);
  // Tokens show only their last characters.
  CM_TRACE(medialog::kTraceDebug, "send msg:%s", redactPravik2Secrets(text).c_str());
  if (session == nullptr) {
    CM_TRACE(medialog::kTraceError, "session send, no connection!");
    return -2;
  }
  return session->send(text.c_str(), static_cast<unsigned>(text.size() + 1));
}

}  // namespace cm
