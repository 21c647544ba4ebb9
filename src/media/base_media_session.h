// The media session of one channel as the media agent sees it: set up,
// opened, modified and closed by the agent, on the IO thread.
// MediaSession is the implementation; tests substitute fakes.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>

#include "media/channel_setup.h"

namespace cm {

class ChannelStats;

class BaseMediaSession {
 public:
  virtual ~BaseMediaSession() = default;

  // Media sessions report themselves alive unless an implementation knows
  // better; the periodic check hangs up the call of one that is not.
  virtual bool isAlive() { return true; }
  // Opens the channel's receive paths as `setup` describes them and
  // announces the channel. 0 on success, negative on failure.
  virtual int setup(const ChannelSetup& setup) = 0;
  // The call's open request, after the set-up. 0 on success.
  virtual int open() = 0;
  virtual int closeSession() = 0;
  virtual void control(int command, int value) {
    (void)command;
    (void)value;
  }
  virtual void enableJitterBuffer(bool flag) = 0;
  // The channel's figures for the statistics query; null when the session
  // keeps none. Shared so that a reader on another thread may hold them
  // while the session goes.
  virtual std::shared_ptr<ChannelStats> stats() const { return nullptr; }

  // Sender details copied in by the agent right after construction; not
  // read by the media pipeline.
  void setHostFields(int32_t deviceType, const char* hostName, const char* ipAddr) {
    deviceType_ = deviceType;
    copyText(hostName_, hostName);
    copyText(ipAddr_, ipAddr);
  }
  int32_t deviceType() const { return deviceType_; }
  const char* hostName() const { return hostName_; }
  const char* ipAddr() const { return ipAddr_; }

 private:
  static constexpr size_t kFieldSize = 64;
  // Copies at most 63 characters (the field keeps its NUL); `src` is read
  // only up to its NUL or the field size, whichever comes first.
  static void copyText(char (&dst)[kFieldSize], const char* src) {
    std::memset(dst, 0, kFieldSize);
    if (src == nullptr) return;
    size_t n = strnlen(src, kFieldSize - 1);
    std::memcpy(dst, src, n);
  }

  int32_t deviceType_ = 0;
  char hostName_[kFieldSize] = {};
  char ipAddr_[kFieldSize] = {};
};

}  // namespace cm
