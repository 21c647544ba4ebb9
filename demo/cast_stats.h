// The figures of one cast that --stats prints once a second.
#pragma once

#include <cstdint>
#include <string>

#include "pravik/pravik.h"

namespace demo {

// Running totals kept by the player.
struct CastFigures {
  uint64_t decoded = 0;      // pictures out of the decoder
  uint64_t shown = 0;        // pictures presented in the window
  uint64_t dropped = 0;      // units or pictures given up on the way
  uint64_t videoBytes = 0;   // access-unit bytes received
  uint64_t audioBlocks = 0;  // PCM blocks received
  uint64_t late = 0;         // pictures given up as later than their sound
};

// "stats cast 3: decoded 30 shown 30 dropped 0 video 612 kbit/s audio 94 blocks
//  late 0 | rtp 420 lost 0 reordered 0 duplicated 0 malformed 0 jitter 310/120 us
//  key-frame requests 0": the picture and sound figures of the last `ms`
// milliseconds (now - before), and the network figures of the same span
// (net - netBefore) from the library, with the jitter as it is now (video/audio).
// Without network figures (net null) that part is left out.
std::string statsLine(int cast, const CastFigures& now, const CastFigures& before, int64_t ms,
                      const PravikChannelStats* net, const PravikChannelStats* netBefore);

// "stats cast 3 total: decoded 150 shown 148 dropped 2 video 3100 kB audio
//  470 blocks | rtp 2150 lost 0 ...": totals when the cast ends.
std::string statsTotalLine(int cast, const CastFigures& total, const PravikChannelStats* net);

}  // namespace demo
