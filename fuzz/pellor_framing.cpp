// The Pellor framing against a plain reading of the stream: the input is cut
// into reads at offsets taken from its first bytes; the PDUs handed on must
// be exactly the header-plus-body pieces of the stream, in order, until a
// header announcing more than 8192 bytes ends it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "pellor/pellor_framer.h"
#include "platform/byte_io.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 65536) return 0;
  // First byte: how many cut lengths follow (each one byte, times 8).
  const size_t cutCount = data[0] % 8;
  if (size < 1 + cutCount) return 0;
  std::vector<size_t> pieces;
  for (size_t i = 0; i < cutCount; ++i) pieces.push_back(static_cast<size_t>(data[1 + i]) * 8);
  const uint8_t* stream = data + 1 + cutCount;
  const size_t length = size - 1 - cutCount;

  // Reference: header, bodyLen, whole PDUs; stop at an oversized header.
  std::vector<std::vector<uint8_t>> expected;
  bool oversized = false;
  size_t at = 0;
  while (length - at >= 28) {
    const uint64_t total = uint64_t{platform::loadBe32(stream + at + 24)} + 28;
    if (total > cm::PellorFramer::kBufferSize) {
      oversized = true;
      break;
    }
    if (length - at < total) break;
    expected.emplace_back(stream + at, stream + at + total);
    at += static_cast<size_t>(total);
  }

  cm::PellorFramer framer;
  std::vector<std::vector<uint8_t>> got;
  bool sawOversized = false;
  size_t offset = 0;
  size_t next = 0;
  while (offset < length && !sawOversized) {
    size_t n = next < pieces.size() ? pieces[next++] : length - offset;
    if (n > length - offset) n = length - offset;
    auto r = framer.feed(stream + offset, n, [&](const uint8_t* p, size_t len) {
      if (len < 28 || len > cm::PellorFramer::kBufferSize) std::abort();
      got.emplace_back(p, p + len);
      return true;
    });
    sawOversized = r == cm::PellorFramer::Result::kOversized;
    offset += n;
  }
  if (sawOversized != oversized) std::abort();
  if (got != expected) std::abort();
  return 0;
}
