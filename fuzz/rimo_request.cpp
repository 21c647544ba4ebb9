// Feeds arbitrary datagrams to the name-service request parser and encodes
// the answer, checking the invariants a sender relies on.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "discovery/rimo_codec.h"
#include "platform/byte_io.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace cm::rimo;
  if (size > kMaxDatagramSize) size = kMaxDatagramSize;  // the receive buffer
  Request req;
  ParseStatus status = parseRequest(data, size, &req);
  if (req.version.size() > kVersionTextSize) std::abort();
  if (status != ParseStatus::kOk) return 0;
  if (size < kMinRequestSize || req.magic != kRequestMagic) std::abort();

  ReceiverInfo info;
  info.devSeq = "Rimo-ff-ff-ff-ff-ff-ff";
  // Let the input choose the name and base port too.
  info.deviceName = printableVersion(req.version);
  info.basePort = effectiveBasePort(static_cast<uint16_t>(req.clientType));
  info.authRequired = (req.clientType & 1) != 0;
  ResponseBytes out = encodeResponse(makeResponse(req, info), info);
  const uint32_t seq = platform::loadBe32(out.data() + kOffSequence);
  if (seq != req.sequence) std::abort();
  if (out[kOffDeviceName + kDeviceNameSize - 1] != 0) std::abort();
  if (out[kOffServiceAddress + kServiceAddressSize - 1] != 0) std::abort();
  return 0;
}
