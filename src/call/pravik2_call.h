// The Pravik2 side of the call interfaces. A Pravik2Call stands for one
// Pravik2 call: the call manager talks back to the sender through it; the
// protocol layer implements it (Pravik2CallLeg). Pravik2CallUser is what the
// Pravik2 server session calls (implemented by the call manager).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "call/pravik2_stream_params.h"

namespace cm {

struct UeHostInfo;
class Pravik2SessionBase;

class Pravik2Call {
 public:
  virtual ~Pravik2Call() = default;

  virtual int getLegState() const = 0;
  virtual void setLegState(int state) = 0;
  virtual int sendSetupRspError(int code) = 0;
  virtual int sendSetupRspOk(const Pravik2StreamParams& answer) = 0;
  virtual int sendHangup() = 0;
  virtual int sendNotify(int status) = 0;
  virtual int sendUpdate(int ctrl, int value) = 0;

  // Set by the call manager.
  int getChannelId() const { return channelId_; }
  void setChannelId(int id) { channelId_ = id; }
  // The login token at setup time.
  const std::string& token() const { return token_; }
  // The server session's number (-1 until the session gives it).
  int32_t sessionId() const { return sessionId_; }
  void setSessionId(int32_t id) { sessionId_ = id; }
  // The session that carries the call (not owned); null once the session
  // has let the call go.
  Pravik2SessionBase* session() const { return session_; }
  void releaseSession() { session_ = nullptr; }

 protected:
  std::string token_;
  int32_t sessionId_ = -1;
  int32_t channelId_ = 0;
  Pravik2SessionBase* session_ = nullptr;
};

class Pravik2CallUser {
 public:
  virtual ~Pravik2CallUser() = default;
  // `offer` holds the setup message's "vport", "vtran_type", "aport",
  // "atran_type" and "player_mode".
  virtual void onNewPravik2Call(std::shared_ptr<Pravik2Call> call, const Pravik2StreamParams& offer,
                                const UeHostInfo* host) = 0;
  virtual void onPravik2CallEnd(std::shared_ptr<Pravik2Call> call, long reason) = 0;
  virtual void onPravik2CallUpdate(std::shared_ptr<Pravik2Call> call, int ctrl, int value) = 0;
};

}  // namespace cm
