#include "call/channel_listener.h"

#include "call/call_manager.h"
#include "core/event.h"
#include "core/io_thread.h"
#include "media/channel_stats.h"
#include "trace/trace.h"

namespace cm {

namespace {

// Pravik2 "update" ctrl code that asks the sender for a key frame.
constexpr int kPravik2CtrlKeyFrame = 2;

void sendKeyFrameRequest(const std::shared_ptr<Call>& pellorCall,
                         const std::shared_ptr<Pravik2Call>& pravik2Call) {
  if (pellorCall) {
    pellorCall->requestIFrame();
  } else if (pravik2Call) {
    pravik2Call->sendUpdate(kPravik2CtrlKeyFrame, 0);
  }
}

// A key-frame request sent from the IO thread's event queue, after the media
// path that asked for it has returned.
class KeyFrameRequestEvent : public IEvent {
 public:
  KeyFrameRequestEvent(std::shared_ptr<const bool> alive, std::shared_ptr<Call> pellorCall,
                       std::shared_ptr<Pravik2Call> pravik2Call)
      : alive_(std::move(alive)),
        pellorCall_(std::move(pellorCall)),
        pravik2Call_(std::move(pravik2Call)) {}
  int execute() override {
    if (*alive_) sendKeyFrameRequest(pellorCall_, pravik2Call_);  // else the channel has ended
    return 0;
  }

 private:
  std::shared_ptr<const bool> alive_;
  std::shared_ptr<Call> pellorCall_;
  std::shared_ptr<Pravik2Call> pravik2Call_;
};

}  // namespace

ChannelListener::ChannelListener(std::shared_ptr<Call> call, const ChannelListenerEnv& env)
    : pellorCall_(std::move(call)), env_(env) {
  lastKeyFrameRequestMs_ = nowMs() - kPellorInitialBackdateMs;
}

ChannelListener::ChannelListener(std::shared_ptr<Pravik2Call> call, const ChannelListenerEnv& env)
    : pravik2Call_(std::move(call)), env_(env) {
  lastKeyFrameRequestMs_ = nowMs();
}

ChannelListener::~ChannelListener() {
  pellorCall_.reset();
  pravik2Call_.reset();
}

uint32_t ChannelListener::nowMs() const {
  return env_.ticks != nullptr ? env_.ticks->nowMs() : platform::tickCountMs();
}

unsigned ChannelListener::channelId() const {
  if (pellorCall_) return pellorCall_->channelId();
  if (pravik2Call_) return static_cast<unsigned>(pravik2Call_->getChannelId());
  return 0;
}

void ChannelListener::onMediaSessionStatusNOK() {
  unsigned channel = channelId();
  CM_TRACE(medialog::kTraceWarning, "PellorCtrlSession onMediaSessionStatusNOK session id:%d",
           channel);
  if (env_.manager == nullptr) {
    CM_TRACE(medialog::kTraceError, "PellorCtrlSession no call manager to end channel:%d", channel);
    return;
  }
  // This ends up destroying this listener: nothing may touch `this` after.
  env_.manager->hangupCall(channel);
}

void ChannelListener::requestKeyFrame() {
  uint32_t now = nowMs();
  if (static_cast<uint32_t>(now - lastKeyFrameRequestMs_) < kKeyFrameIntervalMs) return;
  lastKeyFrameRequestMs_ = now;
  if (stats_) stats_->keyFrameRequests.add();
  IOThread* io = env_.ioThread;
  if (io != nullptr && io->isCurrentThread()) {
    auto* event = new KeyFrameRequestEvent(alive_.token(), pellorCall_, pravik2Call_);
    if (io->postEvent(event) != 0) delete event;  // the loop is ending: nothing more is sent
    return;
  }
  sendKeyFrameRequest(pellorCall_, pravik2Call_);
}

}  // namespace cm
