// The NUL framing against a plain reference: the input is cut into reads at
// offsets taken from its first bytes; the texts handed on must be exactly the
// non-empty NUL-terminated pieces of the stream, in order, until 2048 bytes
// without a NUL end it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "pravik2/pravik2_framer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 65536) return 0;
  // First byte: how many cut lengths follow (each one byte, times 16).
  const size_t cutCount = data[0] % 8;
  if (size < 1 + cutCount) return 0;
  std::vector<size_t> pieces;
  for (size_t i = 0; i < cutCount; ++i) pieces.push_back(static_cast<size_t>(data[1 + i]) * 16);
  const char* stream = reinterpret_cast<const char*>(data + 1 + cutCount);
  const size_t length = size - 1 - cutCount;

  // Reference: split on NUL, drop empty texts, stop at an overlong one.
  std::vector<std::string> expected;
  bool overflow = false;
  std::string current;
  for (size_t i = 0; i < length; ++i) {
    if (stream[i] == '\0') {
      if (!current.empty()) expected.push_back(current);
      current.clear();
      continue;
    }
    current += stream[i];
    if (current.size() >= cm::Pravik2Framer::kBufferSize) {
      overflow = true;
      break;
    }
  }

  cm::Pravik2Framer framer;
  std::vector<std::string> got;
  bool sawOverflow = false;
  size_t offset = 0;
  size_t next = 0;
  while (offset < length && !sawOverflow) {
    size_t n = next < pieces.size() ? pieces[next++] : length - offset;
    if (n > length - offset) n = length - offset;
    auto r = framer.feed(stream + offset, n, [&](std::string& t) {
      got.push_back(t);
      return true;
    });
    sawOverflow = r == cm::Pravik2Framer::Result::kOverflow;
    offset += n;
  }
  if (sawOverflow != overflow) std::abort();
  // The framer stops at the full buffer: every text before it was handed on
  // and nothing after it.
  if (got != expected) std::abort();
  for (const auto& t : got)
    if (t.empty() || t.size() >= cm::Pravik2Framer::kBufferSize) std::abort();
  return 0;
}
