// Feeds arbitrary bytes to the media-over-TCP frame parser in chunks whose
// sizes come from the input itself, as a connection's reads would, and
// checks every delivered packet against a plain reading of the stream:
// frames in order, each with its media type and exactly its own bytes (the
// RTP header fields converted to host order when all 12 header bytes are
// there), and nothing after the first frame length above the limit.
#include "media/tcp_media_frame_parser.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "media/rtp_header.h"
#include "platform/byte_io.h"

namespace {

struct Frame {
  uint32_t type;
  std::vector<uint8_t> bytes;
};

using platform::loadBe32;

// The frames a correct parser hands on for this stream.
std::vector<Frame> referenceFrames(const uint8_t* s, size_t n) {
  std::vector<Frame> out;
  size_t pos = 0;
  while (n - pos >= cm::TcpMediaFrameParser::kHeaderSize) {
    const uint32_t len = loadBe32(s + pos + 4);
    if (len > cm::TcpMediaFrameParser::kMaxFrameLength) break;
    if (n - pos - cm::TcpMediaFrameParser::kHeaderSize < len) break;
    Frame f{loadBe32(s + pos), std::vector<uint8_t>(s + pos + 8, s + pos + 8 + len)};
    if (len >= cm::kRtpFixedHeaderSize) cm::rtpHeaderToHostOrder(f.bytes.data());
    out.push_back(std::move(f));
    pos += cm::TcpMediaFrameParser::kHeaderSize + len;
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 262144) return 0;
  const size_t chunk = 1 + data[0] * 16u;
  const uint8_t* stream = data + 1;
  const size_t length = size - 1;
  const std::vector<Frame> expected = referenceFrames(stream, length);

  cm::TcpMediaFrameParser parser;
  size_t delivered = 0;
  auto callback = [&](int type, uint8_t* packet, uint32_t len) {
    if (delivered >= expected.size()) std::abort();  // a frame that is not in the stream
    const Frame& f = expected[delivered++];
    if (static_cast<uint32_t>(type) != f.type || len != f.bytes.size()) std::abort();
    if (len > 0 && std::memcmp(packet, f.bytes.data(), len) != 0) std::abort();
  };
  for (size_t off = 0; off < length; off += chunk) {
    const size_t n = length - off < chunk ? length - off : chunk;
    // The session ends the connection here: nothing after it is parsed.
    if (parser.feed(stream + off, n, callback) != cm::TcpMediaFrameParser::Result::kOk) break;
  }
  if (delivered != expected.size()) std::abort();  // a complete frame was held back
  return 0;
}
