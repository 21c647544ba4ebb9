// The transport parameters of one Pravik2 call: the sender's offer or the
// receiver's answer. Transport 0 is RTP over UDP; any other value is RTP
// framed over TCP.
#pragma once

#include <cstdint>

namespace cm {

struct Pravik2StreamParams {
  int32_t videoPort = 0;
  int32_t reserved1 = 0;
  int32_t videoTransport = 0;
  int32_t audioPort = 0;
  int32_t reserved2 = 0;
  int32_t audioTransport = 0;
  int32_t playerMode = 0;
};

static_assert(sizeof(Pravik2StreamParams) == 28, "seven 32-bit values");

}  // namespace cm
