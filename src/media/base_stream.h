// An RTP stream of one medium (H.264, AAC, cursor). Transports call
// dispatchDecData with one complete RTP packet whose sequence number,
// timestamp and SSRC are already in host byte order; the stream hands units to
// its sink filter.
#pragma once

#include <cstdint>

#include "media/filter.h"
#include "media/media_session_listener.h"

namespace cm {

class ChannelStats;
struct MediaDesp;

// What a stream needs of the media session that owns it: the session id for
// traces and the listener for key-frame requests. Implemented by
// MPPCClientMediaSession; tests supply a fake.
class IStreamOwner {
 public:
  virtual int sessionId() const = 0;
  // May be null (no listener attached yet).
  virtual BaseMediaSessionListener* listener() const = 0;
  // The channel's figures, or null (nothing counted).
  virtual ChannelStats* channelStats() const { return nullptr; }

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
  virtual int dispatchSetup(const MediaDesp& local, const MediaDesp& remote) = 0;
  virtual int open(const MediaDesp& desp) = 0;
  virtual int close() = 0;
  virtual bool checkAlive() { return true; }

  IStreamOwner* owner() const { return owner_; }
  IFilter* sink() const { return sink_; }
  void setSink(IFilter* sink) { sink_ = sink; }

 protected:
  IStreamOwner* owner_;  // not owned
  IFilter* sink_;        // not owned; null for the cursor stream
};

}  // namespace cm
