// The reading of a fuzz input as a sequence of length-prefixed packets, for
// the fuzz targets of the pure codecs and of the streams. Header only, with
// no test framework and nothing of the library's layers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "platform/byte_io.h"

namespace media_test {

// Splits a fuzz input into packets, each preceded by two bytes (big-endian)
// giving its length (cut at the end of the input), and hands each to
// `packet(const uint8_t* bytes, size_t n)`. A packet is copied to a buffer
// of exactly its size, so that any read past it is caught; an empty one
// arrives as a null pointer.
template <typename F>
void forEachLengthPrefixed(const uint8_t* data, size_t size, F&& packet) {
  platform::ByteReader in(data, size);
  uint16_t length = 0;
  while (in.readBe16(&length)) {
    const size_t n = length < in.remaining() ? length : in.remaining();
    std::unique_ptr<uint8_t[]> copy(new uint8_t[n == 0 ? 1 : n]);
    if (n > 0) std::memcpy(copy.get(), in.current(), n);
    in.skip(n);
    packet(n == 0 ? nullptr : copy.get(), n);
  }
}

}  // namespace media_test
