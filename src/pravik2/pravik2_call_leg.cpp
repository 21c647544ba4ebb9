#include "pravik2/pravik2_call_leg.h"

#include "pravik2/pravik2_msg.h"
#include "pravik2/pravik2_session_base.h"

namespace cm {

Pravik2CallLeg::Pravik2CallLeg(const std::string& token_, Pravik2SessionBase* session_) {
  token = token_;
  session = session_;
}

int32_t Pravik2CallLeg::nextSeq() { return session != nullptr ? session->takeSeq() : 0; }

void Pravik2CallLeg::sendMsg(Pravik2Msg& msg) { sendPravik2Msg(session, msg); }

int Pravik2CallLeg::sendSetupRspError(int code) {
  Pravik2SetupRsp msg(code, 0, 0, nextSeq(), sessionId);
  sendMsg(msg);
  return 0;
}

int Pravik2CallLeg::sendSetupRspOk(const Pravik2StreamParams& answer) {
  holdsChannel_ = true;
  Pravik2SetupRsp msg(0, answer.videoPort, answer.audioPort, nextSeq(), sessionId);
  sendMsg(msg);
  return 0;
}

int Pravik2CallLeg::sendHangup() {
  holdsChannel_ = false;
  Pravik2Hangup msg(token, sessionId, nextSeq());
  sendMsg(msg);
  return 0;
}

int Pravik2CallLeg::sendNotify(int status) {
  Pravik2Notify msg(token, sessionId, nextSeq(), status);
  sendMsg(msg);
  return 0;
}

int Pravik2CallLeg::sendUpdate(int ctrl, int value) {
  Pravik2Update msg(token, sessionId, nextSeq(), ctrl, value);
  sendMsg(msg);
  return 0;
}

}  // namespace cm
