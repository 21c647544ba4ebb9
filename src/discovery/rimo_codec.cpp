#include "discovery/rimo_codec.h"

#include <cstdio>
#include <cstring>

namespace cm {
namespace rimo {
namespace {

uint32_t readU32(const uint8_t* p) {
  return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
         (static_cast<uint32_t>(p[2]) << 8) | static_cast<uint32_t>(p[3]);
}

void writeU32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 24);
  p[1] = static_cast<uint8_t>(v >> 16);
  p[2] = static_cast<uint8_t>(v >> 8);
  p[3] = static_cast<uint8_t>(v);
}

void writeU16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v >> 8);
  p[1] = static_cast<uint8_t>(v);
}

// Copies at most fieldSize - 1 bytes, so the field always ends in a NUL; the
// rest of the field is already zero.
void writeText(uint8_t* field, std::size_t fieldSize, const std::string& text) {
  std::size_t n = text.size() < fieldSize - 1 ? text.size() : fieldSize - 1;
  std::memcpy(field, text.data(), n);
}

constexpr std::size_t kOffReqMagic = 0;
constexpr std::size_t kOffReqType = 4;
constexpr std::size_t kOffReqSequence = 8;
constexpr std::size_t kOffReqClientType = 12;
constexpr std::size_t kOffReqVersion = 16;

}  // namespace

ParseStatus parseRequest(const uint8_t* data, std::size_t size, Request* out) {
  *out = Request();
  out->size = size;
  const std::size_t n = size < kRequestSize ? size : kRequestSize;
  if (n >= kOffReqMagic + 4) out->magic = readU32(data + kOffReqMagic);
  if (n >= kOffReqType + 4) out->requestType = readU32(data + kOffReqType);
  if (n >= kOffReqSequence + 4) out->sequence = readU32(data + kOffReqSequence);
  if (n >= kOffReqClientType + 4) out->clientType = readU32(data + kOffReqClientType);
  if (n > kOffReqVersion) {
    const uint8_t* v = data + kOffReqVersion;
    std::size_t avail = n - kOffReqVersion;
    const void* nul = std::memchr(v, 0, avail);
    std::size_t len = nul ? static_cast<std::size_t>(static_cast<const uint8_t*>(nul) - v) : avail;
    out->version.assign(reinterpret_cast<const char*>(v), len);
  }
  if (n < kMinRequestSize) return ParseStatus::kTooShort;
  if (out->magic != kRequestMagic) return ParseStatus::kBadMagic;
  return ParseStatus::kOk;
}

Response makeResponse(const Request& request, const ReceiverInfo& info) {
  Response r;
  const bool pravik2 = request.requestType == kPravik2RequestType;
  r.responseType = pravik2 ? kPravik2RequestType : kPellorResponseType;
  r.sequence = request.sequence;
  r.port = pravik2 ? static_cast<uint16_t>(info.basePort + 2) : info.basePort;
  r.mask = info.authRequired ? kMaskAuthRequired : 0;
  return r;
}

ResponseBytes encodeResponse(const Response& response, const ReceiverInfo& info) {
  ResponseBytes b{};
  writeU32(&b[kOffMagic], kResponseMagic);
  writeU32(&b[kOffType], response.responseType);
  writeU32(&b[kOffSequence], response.sequence);
  writeText(&b[kOffDevSeq], kDevSeqSize, info.devSeq);
  writeText(&b[kOffDeviceName], kDeviceNameSize, info.deviceName);
  writeText(&b[kOffServiceAddress], kServiceAddressSize, info.serviceAddress);
  writeU16(&b[kOffPort], response.port);
  writeU16(&b[kOffVersionMajor], kVersionMajor);
  writeU16(&b[kOffVersionMinor], kVersionMinor);
  writeU16(&b[kOffVersionPatch], kVersionPatch);
  writeU32(&b[kOffMask], response.mask);
  return b;
}

uint16_t effectiveBasePort(uint16_t configured) {
  return configured > 1024 ? configured : kDefaultBasePort;
}

std::string formatDevSeq(const uint8_t mac[6]) {
  char text[kDevSeqSize];
  std::snprintf(text, sizeof(text), "Rimo-%02x-%02x-%02x-%02x-%02x-%02x", mac[0], mac[1], mac[2],
                mac[3], mac[4], mac[5]);
  return text;
}

std::string printableVersion(const std::string& version) {
  std::string s = version;
  for (char& c : s) {
    unsigned char u = static_cast<unsigned char>(c);
    if (u < 0x20 || u > 0x7E) c = '.';
  }
  return s;
}

}  // namespace rimo
}  // namespace cm
