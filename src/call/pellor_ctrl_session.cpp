#include "call/pellor_ctrl_session.h"

#include "call/call_manager.h"
#include "core/cm_context.h"
#include "trace/trace.h"

namespace cm {

namespace {

// Pravik2 "update" ctrl code that asks the sender for a key frame.
constexpr int kPravik2CtrlKeyFrame = 2;

}  // namespace

PellorCtrlSession::PellorCtrlSession(std::shared_ptr<Call> call, const platform::TickSource* ticks,
                                     CallManager* manager)
    : pellorCall(std::move(call)), ticks_(ticks), manager_(manager) {
  lastKeyFrameRequestMs_ = nowMs() - kPellorInitialBackdateMs;
}

PellorCtrlSession::PellorCtrlSession(std::shared_ptr<Pravik2Call> call,
                                     const platform::TickSource* ticks, CallManager* manager)
    : pravik2Call(std::move(call)), ticks_(ticks), manager_(manager) {
  lastKeyFrameRequestMs_ = nowMs();
}

PellorCtrlSession::~PellorCtrlSession() {
  pellorCall.reset();
  pravik2Call.reset();
}

uint32_t PellorCtrlSession::nowMs() const {
  const platform::TickSource* t = ticks_ != nullptr ? ticks_ : CmContext::instance().tickSource;
  return t != nullptr ? t->nowMs() : platform::tickCountMs();
}

unsigned PellorCtrlSession::channelId() const {
  if (pellorCall) return pellorCall->channelId();
  if (pravik2Call) return static_cast<unsigned>(pravik2Call->getChannelId());
  return 0;
}

void PellorCtrlSession::onMediaSessionStatusNOK() {
  unsigned channel = channelId();
  CM_TRACE(medialog::kTraceWarning, "PellorCtrlSession onMediaSessionStatusNOK session id:%d",
           channel);
  CallManager* m = manager_ != nullptr ? manager_ : CallManager::getInstance();
  // This ends up destroying this listener: nothing may touch `this` after.
  m->hangupCall(channel);
}

void PellorCtrlSession::requestKeyFrame() {
  uint32_t now = nowMs();
  if (static_cast<uint32_t>(now - lastKeyFrameRequestMs_) < kKeyFrameIntervalMs) return;
  if (pellorCall) {
    pellorCall->requestIFrame();
  } else if (pravik2Call) {
    pravik2Call->sendUpdate(kPravik2CtrlKeyFrame, 0);
  }
  lastKeyFrameRequestMs_ = now;
}

}  // namespace cm
