// The protocol-neutral set-up of a channel, built from what either control
// protocol negotiated. Pure functions: no IO, no state.
#pragma once

#include "media/channel_setup.h"
#include "media/media_desp.h"
#include "media/pravik2_stream_params.h"

namespace cm {

// A Pellor channel from the receiver's answer and the sender's offer: video
// and audio on the answer's video port (on its payload types), cursor
// messages on its audio port, all over UDP; the answer's video address; the
// jitter buffer on when the offer's video streamDir is non-zero. The streams
// open on the call's later open request.
ChannelSetup channelSetupFromPellor(const MediaDesp& answer, const MediaDesp& offer);

// A Pravik2 channel from the receiver's answer (receive ports and
// transports: 0 is UDP, anything else TCP) and the sender's offer (player
// mode: 0 plays without buffering, 1 and 2 buffer, others keep the buffer as
// it is). Video on 96, audio on 37, every interface, no cursor; the streams
// open with the set-up.
ChannelSetup channelSetupFromPravik2(const Pravik2StreamParams& answer,
                                     const Pravik2StreamParams& offer);

}  // namespace cm
