// Feeds arbitrary bytes to the media-over-TCP frame parser in chunks whose
// sizes come from the input itself, as a connection's reads would.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "media/pravik_media_tcp_session_framing.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 262144) return 0;
  const size_t chunk = 1 + data[0] * 16u;
  cm::TcpMediaFrameParser parser;
  uint32_t sum = 0;
  auto callback = [&sum](int, uint8_t* packet, uint32_t length) {
    if (length > cm::TcpMediaFrameParser::kMaxFrameLength) std::abort();
    for (uint32_t i = 0; i < length; ++i) sum += packet[i];  // every byte must be readable
  };
  for (size_t off = 1; off < size; off += chunk) {
    const size_t n = size - off < chunk ? size - off : chunk;
    if (parser.feed(data + off, n, callback) != cm::TcpMediaFrameParser::Result::kOk)
      parser.reset();  // as the session does when it closes the connection
  }
  return static_cast<int>(sum & 0);
}
