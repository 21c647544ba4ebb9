#include "call/media_config.h"

#include <cstring>

namespace cm {

MediaConfig makeDefaultMediaConfig(uint16_t minUdp, uint16_t maxUdp, const char* placeholderIp) {
  MediaConfig cfg;
  std::memset(&cfg, 0, sizeof(cfg));
  if (placeholderIp != nullptr) {
    std::strncpy(cfg.net[1].ipAddr, placeholderIp, sizeof(cfg.net[1].ipAddr) - 1);
  }
  cfg.net[1].enabled = 1;
  // The reserved word repeats the range as two 16-bit values, max first.
  std::memcpy(cfg.reserved, &maxUdp, sizeof(maxUdp));
  std::memcpy(cfg.reserved + 2, &minUdp, sizeof(minUdp));
  cfg.portRange.maxUDP = maxUdp;
  cfg.portRange.minUDP = minUdp;
  return cfg;
}

}  // namespace cm
