// Who sends on a channel and what it offered: written once by the media
// agent before the channel's set-up runs, then only read (any thread, through
// PravikGetChannelInfo).
#pragma once

#include <cstdint>
#include <string>

#include "media/channel_stats.h"

namespace cm {

enum class ControlProtocol : int { kPellor = 1, kPravik2 = 2 };

struct ChannelInfo {
  ControlProtocol protocol = ControlProtocol::kPellor;
  int32_t deviceType = 0;
  int32_t width = 0;  // offered picture; 0 when not offered
  int32_t height = 0;
  int32_t frameRate = 0;
  MediaTransport videoTransport = MediaTransport::kNone;
  MediaTransport audioTransport = MediaTransport::kNone;
  std::string senderAddress;  // dotted IPv4 of the control connection
  std::string senderName;     // at most kMaxNameBytes bytes, no NUL
  static constexpr size_t kMaxNameBytes = 255;
};

}  // namespace cm
