// What a sender reads from a receiver: name-service answers and Pravik2
// message texts. The first input byte picks the parser.
#include <cstddef>
#include <cstdint>
#include <string>

#include "sender/pravik2_client_codec.h"
#include "sender/rimo_client.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0 || size > 4096) return 0;
  const uint8_t* body = data + 1;
  size_t n = size - 1;
  if (data[0] & 1) {
    sender::RimoAnswer a;
    sender::parseRimoResponse(body, n, &a);
  } else {
    sender::Pravik2Message m;
    std::string why;
    sender::decodeReceiverMessage(std::string(reinterpret_cast<const char*>(body), n), &m, &why);
  }
  return 0;
}
