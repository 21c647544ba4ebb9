// The sender's side of the Rimo name service (UDP, port 8089 by default).
// The request and response layouts, their sizes and field offsets are those
// of discovery/rimo_codec.h, which the receiver answers with.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "discovery/rimo_codec.h"
#include "pravik/pravik_defaults.h"

namespace sender {

constexpr uint32_t kRimoRequestMagic = cm::rimo::kRequestMagic;
constexpr uint32_t kRimoResponseMagic = cm::rimo::kResponseMagic;
constexpr size_t kRimoRequestSize = cm::rimo::kRequestSize;
constexpr size_t kRimoResponseSize = cm::rimo::kResponseSize;
constexpr uint16_t kRimoDefaultPort = PRAVIK_DEFAULT_NAME_SERVICE_PORT;
constexpr uint32_t kRimoRequestPravik2 = cm::rimo::kPravik2RequestType;
// Any type but 2 asks for the Pellor port; this sender sends 1.
constexpr uint32_t kRimoRequestPellor = 1;

struct RimoRequest {
  uint32_t requestType = kRimoRequestPravik2;
  uint32_t sequence = 0;
  uint32_t clientType = 0;
  std::string version = "pravik_cast";
};

struct RimoAnswer {
  uint32_t responseType = 0;
  uint32_t sequence = 0;
  std::string serial;
  std::string name;
  std::string serviceAddress;
  uint16_t port = 0;
  uint16_t major = 0, minor = 0, patch = 0;
  uint32_t mask = 0;
  std::string from;  // "a.b.c.d:port" the answer came from
};

std::array<uint8_t, kRimoRequestSize> encodeRimoRequest(const RimoRequest& request);

// Parses a response datagram; false when it is shorter than 384 bytes or its
// magic is wrong. Text fields never read past their own size.
bool parseRimoResponse(const uint8_t* data, size_t size, RimoAnswer* out);

// Sends one request to host:port (a broadcast address is allowed) and
// collects every valid answer that arrives within timeoutMs.
bool rimoDiscover(const std::string& host, uint16_t port, const RimoRequest& request, int timeoutMs,
                  std::vector<RimoAnswer>* answers, std::string* error);

}  // namespace sender
