// The receiver's end of one Pellor call. It implements the Call interface,
// so the call manager and the media side answer, refuse, hang up and ask for
// key frames without knowing the protocol; each becomes a PDU sent through
// the session that carries the call:
//
//   accept(answer)   SetupCallResp, results 0, the answer   (1204 bytes)
//   reject(code)     SetupCallResp, header -14, body `code`  (1204 bytes)
//   hangup()         HangupCallRqst, and the leg leaves the session's calls
//   requestIFrame()  IFrameRqst                               (36 bytes)
//
// Each returns the session's send result: 0, -1 (queue full) or -2 (the
// session has closed). The leg holds its session, so a closed session lives
// on until its last leg is released. IO thread only.
#pragma once

#include <memory>

#include "call/call.h"
#include "call/media_desp.h"

namespace cm {

template <class S>
class PellorCallLeg : public Call, public std::enable_shared_from_this<PellorCallLeg<S>> {
 public:
  PellorCallLeg(std::shared_ptr<S> session, const CallID& id);
  ~PellorCallLeg() override;
  PellorCallLeg(const PellorCallLeg&) = delete;
  PellorCallLeg& operator=(const PellorCallLeg&) = delete;

  CallID callId() const override { return callId_; }
  unsigned channelId() const override { return channelId_; }
  void setChannelId(unsigned id) override { channelId_ = id; }
  void setHostInfo(UeHostInfo* host) override { hostInfo_.reset(host); }
  int accept(const MediaDesp& answer) override;
  int reject(int code) override;
  int hangup() override;
  int requestIFrame() override;

  const UeHostInfo* hostInfo() const { return hostInfo_.get(); }
  // True from accept() until hangup(): the call holds a channel.
  bool holdsChannel() const { return holdsChannel_; }
  S* session() const { return session_.get(); }

 private:
  CallID callId_;
  unsigned channelId_ = 0;
  std::shared_ptr<S> session_;
  std::unique_ptr<UeHostInfo> hostInfo_;
  bool holdsChannel_ = false;
};

class PellorSession;
extern template class PellorCallLeg<PellorSession>;

}  // namespace cm
