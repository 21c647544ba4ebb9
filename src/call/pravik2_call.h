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

  int getChannelId() const { return channelId; }
  void setChannelId(int id) { channelId = id; }

  std::string token;                      // the login token at setup time
  int32_t sessionId = -1;                 // the server session's number
  int32_t channelId = 0;                  // set by the call manager
  Pravik2SessionBase* session = nullptr;  // carries the call; not owned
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
