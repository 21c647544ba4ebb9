// How a media session reports back to the control side: one listener per
// channel, created and owned by the media agent together with the session.
#pragma once

#include <memory>

namespace cm {

class ChannelStats;

class MediaSessionListener {
 public:
  virtual ~MediaSessionListener() = default;
  // The periodic check found the session no longer alive.
  virtual void onMediaSessionStatusNOK() = 0;
  // Video needs a fresh IDR (loss, depacketiser failure, dropped queue).
  virtual void requestKeyFrame() = 0;
  // Where the key-frame requests really sent are counted (may be null).
  virtual void attachStats(std::shared_ptr<ChannelStats> stats) { (void)stats; }
};

}  // namespace cm
