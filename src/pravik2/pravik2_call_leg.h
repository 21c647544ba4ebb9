// One Pravik2 call as the receiver answers it: the call manager keeps it under
// the channel id, the server session under its session number. It turns the
// call manager's answers into the receiver's messages on the session that
// carries the call, numbering each with the session's counter.
//
// The leg does not own its session: the session clears `session` when the
// leg leaves it (hangup, replacement, close), and a leg without a session
// only traces that there is no connection.
#pragma once

#include <cstdint>
#include <string>

#include "call/pravik2_call.h"

namespace cm {

class Pravik2Msg;

class Pravik2CallLeg : public Pravik2Call {
 public:
  static constexpr int32_t kInitialLegState = 10;

  Pravik2CallLeg(const std::string& token, Pravik2SessionBase* session);
  ~Pravik2CallLeg() override = default;

  int getLegState() const override { return legState_; }
  void setLegState(int state) override { legState_ = state; }

  // Each returns 0 whatever became of the message.
  // "setup_rsp": the code, ports 0, "session" = sessionId.
  int sendSetupRspError(int code) override;
  // "setup_rsp": error 0 and the answer's video and audio receive ports.
  int sendSetupRspOk(const Pravik2StreamParams& answer) override;
  int sendHangup() override;
  int sendNotify(int status) override;
  int sendUpdate(int ctrl, int value) override;

  // True from sendSetupRspOk() until sendHangup(): the call holds a channel.
  bool holdsChannel() const { return holdsChannel_; }

 private:
  int32_t nextSeq();
  void sendMsg(Pravik2Msg& msg);

  int32_t legState_ = kInitialLegState;
  bool holdsChannel_ = false;
};

}  // namespace cm
