// The protocol-neutral set-up of a channel, built from what either control
// protocol negotiated. Pure functions: no IO, no state.
#pragma once

#include "call/media_desp.h"
#include "call/pravik2_stream_params.h"
#include "media/channel_setup.h"

namespace cm {

// RTP payload types of a channel. A Pellor offer may name dynamic types
// (96..127) of its own for video and audio; the answer and the channel take
// them. Otherwise, and always on Pravik2, video is 96 and audio 37.
inline bool isDynamicPayloadType(int32_t pt) { return pt >= 96 && pt <= 127; }

// The types a Pellor channel takes from a description (offer or answer):
// its dynamic types, the defaults where it has none; audio keeps 37 when
// its type is the video's.
struct ChannelPayloadTypes {
  int32_t video;
  int32_t audio;
};
inline ChannelPayloadTypes channelPayloadTypes(const MediaDesp& d) {
  ChannelPayloadTypes t{kDefaultVideoPayloadType, kDefaultAudioPayloadType};
  if (isDynamicPayloadType(d.videoDesp.payloadType)) t.video = d.videoDesp.payloadType;
  if (isDynamicPayloadType(d.audioDesp.payloadType) && d.audioDesp.payloadType != t.video) {
    t.audio = d.audioDesp.payloadType;
  }
  return t;
}

// A Pellor channel from the receiver's answer and the sender's offer: video
// and audio on the answer's video port (on its payload types), cursor
// messages on its audio port, all over UDP; the answer's video address; the
// jitter buffer on when the offer's video streamDir is non-zero.
ChannelSetup channelSetupFromPellor(const MediaDesp& answer, const MediaDesp& offer);

// A Pravik2 channel from the receiver's answer (receive ports and
// transports: 0 is UDP, anything else TCP) and the sender's offer (player
// mode: 0 plays without buffering, 1 and 2 buffer, others keep the buffer as
// it is). Video on 96, audio on 37, every interface, no cursor.
ChannelSetup channelSetupFromPravik2(const Pravik2StreamParams& answer,
                                     const Pravik2StreamParams& offer);

}  // namespace cm
