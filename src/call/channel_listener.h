// The listener of one channel's media session: carries the session's
// requests back to the control side. It asks the call manager to hang up a
// failed channel, and asks the sender for a key frame at most once every
// 3 seconds (Pellor: key-frame request PDU; Pravik2: "update" ctrl 2).
//
// A key-frame request comes from deep inside the channel's media path (a
// stream handling a packet). Sending it can fail and close the control
// session, which ends the call and destroys this channel with its streams
// and this listener. So on the IO thread the request is posted as an event
// and sent once the media path has returned; a channel destroyed before the
// event runs sends nothing. Off the IO thread, or without one (tests), it is
// sent at once. IO thread only.
#pragma once

#include <cstdint>
#include <memory>

#include "call/call.h"
#include "call/pravik2_call.h"
#include "core/liveness_flag.h"
#include "media/media_session_listener.h"
#include "platform/tick_clock.h"

namespace cm {

class CallManager;
class IOThread;

// What a channel's listener is given by the agent that builds it. A null
// member means none: without `ticks` the system tick count is read, without
// `ioThread` requests are sent at once, without `manager` a failed channel
// is only traced.
struct ChannelListenerEnv {
  const platform::TickSource* ticks = nullptr;
  IOThread* ioThread = nullptr;
  CallManager* manager = nullptr;
};

class ChannelListener : public MediaSessionListener {
 public:
  static constexpr uint32_t kKeyFrameIntervalMs = 3000;
  // A Pellor channel's first request goes out at once: its last request is
  // placed this far in the past.
  static constexpr uint32_t kPellorInitialBackdateMs = 5000;

  ChannelListener(std::shared_ptr<Call> call, const ChannelListenerEnv& env);
  ChannelListener(std::shared_ptr<Pravik2Call> call, const ChannelListenerEnv& env);
  ~ChannelListener() override;

  void onMediaSessionStatusNOK() override;
  void requestKeyFrame() override;
  void attachStats(std::shared_ptr<ChannelStats> stats) override { stats_ = std::move(stats); }

  unsigned channelId() const;

 private:
  uint32_t nowMs() const;

  std::shared_ptr<Call> pellorCall_;
  std::shared_ptr<Pravik2Call> pravik2Call_;
  // Tick count (ms) of the last request sent. Compared by unsigned
  // difference, so the 49-day wrap of the tick count is harmless.
  uint32_t lastKeyFrameRequestMs_;
  const ChannelListenerEnv env_;
  std::shared_ptr<ChannelStats> stats_;  // counts the requests sent; may be null
  // Cleared when this listener goes; a posted request checks it first.
  LivenessFlag alive_;
};

}  // namespace cm
