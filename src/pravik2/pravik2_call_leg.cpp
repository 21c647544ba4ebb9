/*
 * Builds one message object per answer and passes it on with the session pointer, which may be
 * null. The sequence number is taken while the message is built, before its sending is tried, so a
 * message that fails to go out has still used its number.
 */
#include "pravik2/pravik2_call_leg.h"

#include "pravik2/pravik2_msg.h"
#include "pravik2/pravik2_session_base.h"

namespace cm {

Pravik2CallLeg::Pravik2CallLeg(const std::string& token, Pravik2SessionBase* session) {
  token_ = token;
  session_ = session;
}

int32_t Pravik2CallLeg::nextSeq() { return session_ != nullptr ? session_->takeSeq() : 0; }

void Pravik2CallLeg::sendMsg(Pravik2Msg& msg) { sendPravik2Msg(session_, msg); }

int Pravik2CallLeg::sendSetupRspError(int code) {
  Pravik2SetupRsp msg(code, 0, 0, nextSeq(), sessionId_);
  sendMsg(msg);
  return 0;
}

int Pravik2CallLeg::sendSetupRspOk(const Pravik2StreamParams& answer) {
  // Set before the message goes out, so the call already counts as holding a channel if sending
  // closes the session.
  holdsChannel_ = true;
  Pravik2SetupRsp msg(0, answer.videoPort, answer.audioPort, nextSeq(), sessionId_);
  sendMsg(msg);
  return 0;
}

int Pravik2CallLeg::sendHangup() {
  holdsChannel_ = false;
  Pravik2Hangup msg(token_, sessionId_, nextSeq());
  sendMsg(msg);
  return 0;
}

int Pravik2CallLeg::sendNotify(int status) {
  Pravik2Notify msg(token_, sessionId_, nextSeq(), status);
  sendMsg(msg);
  return 0;
}

int Pravik2CallLeg::sendUpdate(int ctrl, int value) {
  Pravik2Update msg(token_, sessionId_, nextSeq(), ctrl, value);
  sendMsg(msg);
  return 0;
}

}  // namespace cm
