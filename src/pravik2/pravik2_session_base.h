// The Pravik2 half of a control session (ControlSession holds the connection
// half): it cuts the received bytes into message texts (NUL framing), hands
// each to its subclass, numbers the messages the call legs send, and ends
// every call of the session when the connection ends or a send fails. A
// session told to close after the flush closes whole once its queued
// messages have left. IO thread only.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "control/control_session.h"
#include "pravik2/pravik2_framer.h"

namespace cm {

class Pravik2CallLeg;
class Pravik2CallUser;
class Pravik2Msg;

class Pravik2SessionBase : public ControlSession {
 public:
  // Attaches to `connection` (becomes its user and its owner).
  Pravik2SessionBase(Pravik2CallUser* callUser, TcpConnection* connection);
  Pravik2SessionBase(const Pravik2SessionBase&) = delete;
  Pravik2SessionBase& operator=(const Pravik2SessionBase&) = delete;
  ~Pravik2SessionBase() override;

  // The number for the next message the call legs send.
  int32_t takeSeq() { return seqCounter_++; }
  // Received bytes waiting for their NUL.
  size_t bufferedBytes() const { return receiveBuffer_.fill(); }

 protected:
  // One received message text (without its NUL).
  virtual void onPravik2Message(std::string& text) = 0;

  bool feed(const char* data, size_t length) override;
  // Ends every call with onPravik2CallEnd(reason); the legs no longer reach
  // this session.
  void endCalls(int reason) override;

  // Takes a leg out of `legs` for good: it no longer reaches this session.
  void releaseLeg(const std::shared_ptr<Pravik2CallLeg>& leg);

  Pravik2CallUser* callUser_;
  std::map<int32_t, std::shared_ptr<Pravik2CallLeg>> legs_;
  Pravik2Framer receiveBuffer_;
  int32_t seqCounter_ = 0;
};

// Encodes `msg`, traces it as "send msg:%s" and sends it with its NUL through
// `session`; a null session is traced as having no connection (-2).
int sendPravik2Msg(Pravik2SessionBase* session, Pravik2Msg& msg);

}  // namespace cm
