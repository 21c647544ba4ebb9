// Wire format of the Rimo name service: the request a casting sender
// broadcasts to find receivers and the fixed-size answer each receiver sends
// back. Pure functions over bytes: no sockets, no threads, no global state.
//
// Request (sender to receiver), integers big-endian:
//
//    0               4               8               12              16
//   +---------------+---------------+---------------+---------------+
//   | magic         | request type  | sequence      | client type   |
//   | FF FE FD FC   | 2 = Pravik2   | echoed back   | traced only   |
//   +---------------+---------------+---------------+---------------+
//   | version text, 64 bytes, up to the first NUL (traced only)     |
//   +---------------------------------------------------------------+  80
//   bytes after 80 are ignored
//
// Response (receiver to sender), always 384 bytes, integers big-endian, texts
// NUL-padded:
//
//   0 magic AB CD EF 01 | 4 response type | 8 sequence | 12 device serial[64]
//   76 device name[256] | 332 service address[40] | 372 port (u16)
//   374 major | 376 minor | 378 patch (u16 each) | 380 mask (u32)
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace cm {
namespace rimo {

constexpr uint32_t kRequestMagic = 0xFFFEFDFC;
constexpr uint32_t kResponseMagic = 0xABCDEF01;
// The request type of a Pravik2 sender; every other value means Pellor.
constexpr uint32_t kPravik2RequestType = 2;
constexpr uint32_t kPellorResponseType = 0;

constexpr std::size_t kRequestSize = 80;
// Magic, request type and sequence: the least a request must carry to be
// answered.
constexpr std::size_t kMinRequestSize = 12;
constexpr std::size_t kVersionTextSize = 64;
// The receive buffer of the responder; longer datagrams are cut here.
constexpr std::size_t kMaxDatagramSize = 1024;

// Field offsets of the request.
constexpr std::size_t kOffReqMagic = 0;
constexpr std::size_t kOffReqType = 4;
constexpr std::size_t kOffReqSequence = 8;
constexpr std::size_t kOffReqClientType = 12;
constexpr std::size_t kOffReqVersion = 16;

constexpr std::size_t kResponseSize = 384;
constexpr std::size_t kDevSeqSize = 64;
constexpr std::size_t kDeviceNameSize = 256;
constexpr std::size_t kServiceAddressSize = 40;

// Field offsets of the response.
constexpr std::size_t kOffMagic = 0;
constexpr std::size_t kOffType = 4;
constexpr std::size_t kOffSequence = 8;
constexpr std::size_t kOffDevSeq = 12;
constexpr std::size_t kOffDeviceName = 76;
constexpr std::size_t kOffServiceAddress = 332;
constexpr std::size_t kOffPort = 372;
constexpr std::size_t kOffVersionMajor = 374;
constexpr std::size_t kOffVersionMinor = 376;
constexpr std::size_t kOffVersionPatch = 378;
constexpr std::size_t kOffMask = 380;

// Bit 0 of the mask: the receiver expects an auth code.
constexpr uint32_t kMaskAuthRequired = 0x1;

constexpr uint16_t kVersionMajor = 2;
constexpr uint16_t kVersionMinor = 0;
constexpr uint16_t kVersionPatch = 3;

// The TCP base port the listeners fall back to when the configured one is
// not in 1025..65535.
constexpr uint16_t kDefaultBasePort = 8188;

enum class ParseStatus {
  kOk,        // magic matched; the request is to be answered
  kTooShort,  // fewer than kMinRequestSize bytes: not answered
  kBadMagic,  // wrong magic: not answered
};

// A request in host order. Fields the datagram did not cover read as zero
// (integers) or empty (version).
struct Request {
  uint32_t magic = 0;
  uint32_t requestType = 0;
  uint32_t sequence = 0;
  uint32_t clientType = 0;
  std::string version;   // raw bytes up to the first NUL or the 64th byte
  std::size_t size = 0;  // bytes the datagram carried (before the 80-byte cut)
};

// Reads a request from the first min(size, 80) bytes of data; never reads a
// byte beyond `size`. `out` is always filled with what was received, so a
// refused request can still be traced.
ParseStatus parseRequest(const uint8_t* data, std::size_t size, Request* out);

// What the receiver announces about itself.
struct ReceiverInfo {
  std::string devSeq;      // device serial, cut to 63 characters
  std::string deviceName;  // receiver name, cut to 255 characters
  std::string serviceAddress = "0.0.0.0";
  uint16_t basePort = kDefaultBasePort;  // the Pellor listener's port
  bool authRequired = false;             // sets kMaskAuthRequired
};

// The response fields in host order.
struct Response {
  uint32_t responseType = 0;
  uint32_t sequence = 0;
  uint16_t port = 0;
  uint32_t mask = 0;
};

// The answer to a parsed request: type 2 and base + 2 (16-bit) for a Pravik2
// sender, type 0 and the base port for everyone else.
Response makeResponse(const Request& request, const ReceiverInfo& info);

using ResponseBytes = std::array<uint8_t, kResponseSize>;

// Encodes the 384-byte answer. Every text keeps at least one NUL at the end
// of its field.
ResponseBytes encodeResponse(const Response& response, const ReceiverInfo& info);

// The base port the TCP listeners actually use for a configured value.
uint16_t effectiveBasePort(uint16_t configured);

// "Rimo-ff-ff-ff-ff-ff-ff": the device serial built from six bytes.
std::string formatDevSeq(const uint8_t mac[6]);

// The version text with every byte outside printable ASCII shown as '.', so
// a sender cannot put control characters into a trace line.
std::string printableVersion(const std::string& version);

}  // namespace rimo
}  // namespace cm
