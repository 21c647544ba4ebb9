// Building the media configuration record handed to the media side at
// server start.
#pragma once

#include <cstdint>

#include "call/media_desp.h"
#include "pravik/pravik_defaults.h"

namespace cm {

// The address text placed in the enabled network entry of the default
// configuration. It is never bound or sent to; it only fills the entry.
constexpr const char kPlaceholderIpv4[] = "192.0.2.1";

// All zero except network entry 1 (enabled, ipAddr = `placeholderIp`), the
// reserved word after the entries (maxUDP, minUDP) and the port range.
MediaConfig makeDefaultMediaConfig(uint16_t minUdp = PRAVIK_DEFAULT_MEDIA_PORT_MIN,
                                   uint16_t maxUdp = PRAVIK_DEFAULT_MEDIA_PORT_MAX,
                                   const char* placeholderIp = kPlaceholderIpv4);

}  // namespace cm
