// How a media session reports back to the control side: one listener per
// channel, created and owned by the media agent together with the session.
#pragma once

namespace cm {

class BaseMediaSessionListener {
 public:
  virtual ~BaseMediaSessionListener() = default;
  // The periodic check found the session no longer alive.
  virtual void onMediaSessionStatusNOK() = 0;
  // Video needs a fresh IDR (loss, depacketiser failure, dropped queue).
  virtual void requestKeyFrame() = 0;
};

}  // namespace cm
