// The sender's side of the Rimo name service (UDP, port 8089 by default).
//
// Request, 80 bytes, integers big-endian:
//   0 magic FFFEFDFC | 4 request type (2 Pravik2, 1 Pellor) | 8 sequence |
//   12 client type | 16 version text (64 bytes, NUL-padded)
// Response, 384 bytes, integers big-endian, texts NUL-padded:
//   0 magic ABCDEF01 | 4 response type | 8 sequence | 12 device serial (64) |
//   76 device name (256) | 332 service address (40) | 372 port (16 bits) |
//   374 version major, 376 minor, 378 patch (16 bits each) | 380 mask (32)
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace sender {

constexpr uint32_t kRimoRequestMagic = 0xFFFEFDFC;
constexpr uint32_t kRimoResponseMagic = 0xABCDEF01;
constexpr size_t kRimoRequestSize = 80;
constexpr size_t kRimoResponseSize = 384;
constexpr uint16_t kRimoDefaultPort = 8089;
constexpr uint32_t kRimoRequestPravik2 = 2;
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
