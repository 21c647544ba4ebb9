/*
 * Fills a Request from a discovery datagram, derives a Response from it, and packs that into a
 * zeroed byte array. makeResponse does not look at the magic or the size, so callers go on to it
 * only when parseRequest gave kOk. encodeResponse takes the texts from ReceiverInfo but port and
 * mask from the Response, so both steps need the same info.
 */
#include "discovery/rimo_codec.h"

#include <cstdio>
#include <cstring>

#include "platform/byte_io.h"

namespace cm {
namespace rimo {
namespace {

// Copies at most fieldSize - 1 bytes, so the field always ends in a NUL; the
// rest of the field is already zero.
void writeText(uint8_t* field, std::size_t fieldSize, const std::string& text) {
  // fieldSize must be at least 1, or the subtraction wraps. A 70-character text in a 64-byte field
  // is cut to 63.
  std::size_t n = text.size() < fieldSize - 1 ? text.size() : fieldSize - 1;
  std::memcpy(field, text.data(), n);
}

}  // namespace

ParseStatus parseRequest(const uint8_t* data, std::size_t size, Request* out) {
  *out = Request();
  out->size = size;
  const std::size_t n = size < kRequestSize ? size : kRequestSize;
  // An integer is read only when all four of its bytes arrived: 10 bytes give magic and type,
  // while sequence stays 0.
  if (n >= kOffReqMagic + 4) out->magic = platform::loadBe32(data + kOffReqMagic);
  if (n >= kOffReqType + 4) out->requestType = platform::loadBe32(data + kOffReqType);
  if (n >= kOffReqSequence + 4) out->sequence = platform::loadBe32(data + kOffReqSequence);
  if (n >= kOffReqClientType + 4) out->clientType = platform::loadBe32(data + kOffReqClientType);
  if (n > kOffReqVersion) {
    const uint8_t* v = data + kOffReqVersion;
    std::size_t avail = n - kOffReqVersion;
    const void* nul = std::memchr(v, 0, avail);
    // Without a NUL the text is whatever arrived, at most 64 bytes since n stops at 80.
    std::size_t len = nul ? static_cast<std::size_t>(static_cast<const uint8_t*>(nul) - v) : avail;
    out->version.assign(reinterpret_cast<const char*>(v), len);
  }
  // Tested before the magic, so a short datagram is kTooShort whatever its magic.
  if (n < kMinRequestSize) return ParseStatus::kTooShort;
  if (out->magic != kRequestMagic) return ParseStatus::kBadMagic;
  return ParseStatus::kOk;
}

Response makeResponse(const Request& request, const ReceiverInfo& info) {
  Response r;
  const bool pravik2 = request.requestType == kPravik2RequestType;
  r.responseType = pravik2 ? kPravik2RequestType : kPellorResponseType;
  r.sequence = request.sequence;
  // Base 8188 gives 8190; the cast wraps, so 65534 gives 0.
  r.port = pravik2 ? static_cast<uint16_t>(info.basePort + 2) : info.basePort;
  r.mask = info.authRequired ? kMaskAuthRequired : 0;
  return r;
}

ResponseBytes encodeResponse(const Response& response, const ReceiverInfo& info) {
  // The zero fill supplies the NULs that writeText leaves out.
  ResponseBytes b{};
  platform::storeBe32(&b[kOffMagic], kResponseMagic);
  platform::storeBe32(&b[kOffType], response.responseType);
  platform::storeBe32(&b[kOffSequence], response.sequence);
  writeText(&b[kOffDevSeq], kDevSeqSize, info.devSeq);
  writeText(&b[kOffDeviceName], kDeviceNameSize, info.deviceName);
  writeText(&b[kOffServiceAddress], kServiceAddressSize, info.serviceAddress);
  platform::storeBe16(&b[kOffPort], response.port);
  platform::storeBe16(&b[kOffVersionMajor], kVersionMajor);
  platform::storeBe16(&b[kOffVersionMinor], kVersionMinor);
  platform::storeBe16(&b[kOffVersionPatch], kVersionPatch);
  platform::storeBe32(&b[kOffMask], response.mask);
  return b;
}

uint16_t effectiveBasePort(uint16_t configured) {
  // 1024 itself falls back to 8188; 1025 is kept.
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
    // One '.' per byte, so the length stays and a two-byte UTF-8 character shows as two dots.
    if (u < 0x20 || u > 0x7E) c = '.';
  }
  return s;
}

}  // namespace rimo
}  // namespace cm
