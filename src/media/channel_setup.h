// What a media session needs to receive one channel, whichever control
// protocol negotiated it: per medium the transport, the receive port and the
// RTP payload type, the address the channel is announced on, and how the
// jitter buffer starts. The call layer builds it from the offer and the
// answer; the media session reads nothing else.
#pragma once

#include <cstdint>
#include <optional>

#include "media/channel_stats.h"

namespace cm {

// RTP payload types a channel uses unless its set-up names others.
constexpr int32_t kDefaultVideoPayloadType = 96;
constexpr int32_t kDefaultAudioPayloadType = 37;
constexpr int32_t kCursorPayloadType = 0;

// How one medium reaches the receiver.
struct MediumSetup {
  // kUdp: RTP datagrams on `port`; kTcp: RTP frames on a connection the
  // sender opens to `port`; kNone: the channel has no such medium.
  MediaTransport transport = MediaTransport::kNone;
  uint16_t port = 0;  // 0: any free port
  // The type the UDP port routes to this medium's stream (not read on TCP,
  // where the frame's media type tells the media apart).
  int32_t payloadType = 0;
};

inline bool operator==(const MediumSetup& a, const MediumSetup& b) {
  return a.transport == b.transport && a.port == b.port && a.payloadType == b.payloadType;
}
inline bool operator!=(const MediumSetup& a, const MediumSetup& b) { return !(a == b); }

// The jitter buffer after the set-up (it is on when a session starts).
enum class JitterBufferStart { kUnchanged, kOn, kOff };

struct ChannelSetup {
  // IPv4, host order. onStart reports it as the channel's address and the
  // cursor port binds to it; video and audio ports bind to every interface.
  uint32_t address = 0;
  MediumSetup video;
  MediumSetup audio;
  // Audio comes over UDP on the video's port and socket (the payload types
  // tell the two apart); its own port is then not read.
  bool audioOnVideoPort = false;
  MediumSetup cursor;
  JitterBufferStart jitterBuffer = JitterBufferStart::kUnchanged;
  // The player mode whose spans the jitter buffer takes (any value: those
  // it does not know take the last mode's); none: the spans stay.
  std::optional<int32_t> playerMode;
};

}  // namespace cm
