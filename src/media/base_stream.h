// An RTP stream of one medium (H.264, AAC, cursor). Transports call
// dispatchDecData with one complete RTP packet whose sequence number,
// timestamp and SSRC are already in host byte order; the stream hands units to
// its sink filter.
#pragma once

#include <cstdint>

#include "media/filter.h"
#include "media/media_session_listener.h"
#include "platform/tick_clock.h"

namespace cm {

class ChannelStats;
struct MediumSetup;

// What a stream needs of the media session that owns it: the session id for
// traces, the listener for key-frame requests and the clock of the streams'
// rate limits. Implemented by
// MediaSession; tests supply a fake.
class IStreamOwner {
 public:
  virtual int sessionId() const = 0;
  // May be null (no listener attached yet).
  virtual MediaSessionListener* listener() const = 0;
  // The channel's figures, or null (nothing counted).
  virtual ChannelStats* channelStats() const { return nullptr; }
  // The clock of rate limits (trace lines, audio pacing); null: the system
  // tick count.
  virtual platform::TickSource* ticks() const { return nullptr; }

  // Now on that clock, in milliseconds.
  uint32_t nowMs() const {
    const platform::TickSource* t = ticks();
    return t != nullptr ? t->nowMs() : platform::tickCountMs();
  }

 protected:
  ~IStreamOwner() = default;
};

class BaseStream {
 public:
  BaseStream(IStreamOwner* owner, IFilter* sink) : owner_(owner), sink_(sink) {}
  virtual ~BaseStream() = default;

  virtual int dispatchDecData(uint8_t* packet, int length) {
    (void)packet;
    (void)length;
    return 0;
  }
  // The stream's medium as the channel's set-up gives it. 0 on success.
  virtual int setup(const MediumSetup& medium) {
    (void)medium;
    return 0;
  }
  virtual int close() { return 0; }
  virtual bool checkAlive() { return true; }

  IStreamOwner* owner() const { return owner_; }
  IFilter* sink() const { return sink_; }
  void setSink(IFilter* sink) { sink_ = sink; }

 protected:
  IStreamOwner* owner_;  // not owned
  IFilter* sink_;        // not owned; null for the cursor stream
};

}  // namespace cm
