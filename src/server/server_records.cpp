#include "server/server_records.h"

#include <cstdio>
#include <cstring>

#include "call/media_config.h"

namespace cm {

ServerAddressInfo makeServerAddressInfo(int32_t listenPort, const char* receiverName) {
  ServerAddressInfo info;
  std::memset(&info, 0, sizeof(info));
  std::snprintf(info.listenIp, sizeof(info.listenIp), "%s", kPlaceholderIpv4);
  info.basePort = static_cast<uint16_t>(listenPort & 0xFFFF);
  std::snprintf(info.networkName, sizeof(info.networkName), "%s", "qorix");
  if (receiverName != nullptr) {
    // The application's field is 128 bytes: never read past it, even when it
    // lacks a NUL.
    std::size_t n = strnlen(receiverName, 128);
    if (n > sizeof(info.receiverName) - 1) n = sizeof(info.receiverName) - 1;
    std::memcpy(info.receiverName, receiverName, n);
  }
  std::snprintf(info.serviceName, sizeof(info.serviceName), "%s", "qorix");
  return info;
}

}  // namespace cm
