// The server's address record, built from PravikConfig at InitPravik, and the
// product version the server announces.
#pragma once

#include <cstdint>

#include "call/media_desp.h"

namespace cm {

constexpr const char kProductName[] = "Pravik_Receiver";
constexpr int kVersionMajor = 2;
constexpr int kVersionMinor = 0;
constexpr int kVersionPatch = 3;
constexpr const char kBuildDate[] = "2018-08-07 14:15:00";

constexpr uint16_t kDefaultBasePort = 8188;

// 688 bytes, plain data.
struct ServerAddressInfo {
  char listenIp[40];  // placeholder IPv4 text; shown only for a bad port
  uint16_t basePort;  // low 16 bits of PravikConfig::listenPort
  uint8_t pad[2];
  char networkName[256];   // "qorix"
  char receiverName[256];  // at most 255 characters and a NUL
  char serviceName[128];   // "qorix"
  uint8_t tail[4];
};
static_assert(sizeof(ServerAddressInfo) == 688, "ServerAddressInfo layout");

// The record for a base port and receiver name (null name: empty).
ServerAddressInfo makeServerAddressInfo(int32_t listenPort, const char* receiverName);

// Base + 2 in 16 bits: 65535 gives 1.
inline uint16_t pravik2PortFor(uint16_t basePort) { return static_cast<uint16_t>(basePort + 2); }

}  // namespace cm
