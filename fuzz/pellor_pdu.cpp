// Every Pellor decoder over any bytes at the body's offset, and the encoders
// over what came out: no read beyond the input, and a decoded record encodes
// back to the very bytes it came from (the raw MediaDesp blocks included).
#include "pellor/pellor_pdu.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 8192) return 0;  // the largest PDU the framing hands on
  using cm::PellorPdu;
  // An exact heap copy, so a sanitizer sees any access past the input.
  std::vector<uint8_t> in(data, data + size);
  const uint8_t* p = in.data();

  cm::PellorPduHeader h;
  if (PellorPdu::decodeHeader(p, size, &h) == 0) {
    uint8_t back[28];
    PellorPdu::encodeHeader(h, back, sizeof(back));
    if (std::memcmp(back, p, 28) != 0) std::abort();
  }
  cm::PellorSetupBody setup;
  if (PellorPdu::decodeSetupBody(p, size, &setup) == 0) {
    std::vector<uint8_t> back(PellorPdu::kSetupBodySize);
    if (PellorPdu::encodeSetupBody(setup, back.data(), back.size()) != 0) std::abort();
    if (std::memcmp(back.data(), p, back.size()) != 0) std::abort();
  }
  cm::PellorCallMediaBody media;
  if (PellorPdu::decodeCallMediaBody(p, size, &media) == 0) {
    std::vector<uint8_t> back =
        PellorPdu::buildCallMediaPdu(cm::ConnectCallRqst, media.callId, media.desc);
    if (std::memcmp(back.data() + 28, p, PellorPdu::kCallMediaBodySize) != 0) std::abort();
  }
  cm::PellorLoginBody login;
  if (PellorPdu::decodeLoginBody(p, size, &login) == 0) {
    if (login.userName.size() > 256 || login.authText.size() > 128) std::abort();
  }
  cm::PellorResultBlock block;
  PellorPdu::decodeResultBlock(p, size, &block);
  cm::PellorSetupCallResp resp;
  PellorPdu::decodeSetupCallResp(p, size, &resp);
  cm::CallID id;
  PellorPdu::decodeCallId(p, size, &id);
  return 0;
}
