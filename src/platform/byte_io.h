// Byte-order reads and writes for wire formats, and a bounds-checked reader
// and writer over a byte view. Every codec of the kit (RTP headers, media
// framing, the name service, the control protocols, the sender's packetisers)
// reads and writes multi-byte fields through these, so there is one place
// that knows the byte order and one that checks the bounds.
//
// The free functions take a pointer the caller has already bounds-checked.
// ByteReader and ByteWriter check every access themselves: a read or write
// past the end fails (returns false) and leaves the cursor where it was, so a
// parser can try a field and report a truncated input without ever touching a
// byte it was not given.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace platform {

inline uint16_t loadBe16(const uint8_t* p) {
  return static_cast<uint16_t>((uint16_t{p[0]} << 8) | p[1]);
}
inline uint32_t loadBe24(const uint8_t* p) {
  return (uint32_t{p[0]} << 16) | (uint32_t{p[1]} << 8) | p[2];
}
inline uint32_t loadBe32(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}
inline uint64_t loadBe64(const uint8_t* p) {
  return (uint64_t{loadBe32(p)} << 32) | loadBe32(p + 4);
}
inline uint16_t loadLe16(const uint8_t* p) {
  return static_cast<uint16_t>((uint16_t{p[1]} << 8) | p[0]);
}
inline uint32_t loadLe32(const uint8_t* p) {
  return (uint32_t{p[3]} << 24) | (uint32_t{p[2]} << 16) | (uint32_t{p[1]} << 8) | p[0];
}

inline void storeBe16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v >> 8);
  p[1] = static_cast<uint8_t>(v);
}
inline void storeBe24(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 16);
  p[1] = static_cast<uint8_t>(v >> 8);
  p[2] = static_cast<uint8_t>(v);
}
inline void storeBe32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 24);
  p[1] = static_cast<uint8_t>(v >> 16);
  p[2] = static_cast<uint8_t>(v >> 8);
  p[3] = static_cast<uint8_t>(v);
}
inline void storeBe64(uint8_t* p, uint64_t v) {
  storeBe32(p, static_cast<uint32_t>(v >> 32));
  storeBe32(p + 4, static_cast<uint32_t>(v));
}
inline void storeLe16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
inline void storeLe32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
  p[2] = static_cast<uint8_t>(v >> 16);
  p[3] = static_cast<uint8_t>(v >> 24);
}

// A read-only view of bytes owned elsewhere; valid only as long as they are.
struct ByteView {
  const uint8_t* data = nullptr;
  size_t size = 0;

  ByteView() = default;
  ByteView(const uint8_t* d, size_t n) : data(d), size(n) {}
  ByteView(const char* d, size_t n) : data(reinterpret_cast<const uint8_t*>(d)), size(n) {}
  bool empty() const { return size == 0; }
  uint8_t operator[](size_t i) const { return data[i]; }
  // The bytes from offset on (empty when offset is past the end).
  ByteView subview(size_t offset) const {
    return offset >= size ? ByteView(data + size, 0) : ByteView(data + offset, size - offset);
  }
  ByteView subview(size_t offset, size_t length) const {
    ByteView rest = subview(offset);
    if (length < rest.size) rest.size = length;
    return rest;
  }
};

// Reads fields front to back. Each read returns false, and consumes nothing,
// when fewer bytes remain than the field needs.
class ByteReader {
 public:
  ByteReader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  explicit ByteReader(ByteView v) : data_(v.data), size_(v.size) {}

  size_t remaining() const { return size_ - pos_; }
  size_t position() const { return pos_; }
  const uint8_t* current() const { return data_ + pos_; }

  bool readU8(uint8_t* v) {
    return read(1, [&](const uint8_t* p) { *v = p[0]; });
  }
  bool readBe16(uint16_t* v) {
    return read(2, [&](const uint8_t* p) { *v = loadBe16(p); });
  }
  bool readBe24(uint32_t* v) {
    return read(3, [&](const uint8_t* p) { *v = loadBe24(p); });
  }
  bool readBe32(uint32_t* v) {
    return read(4, [&](const uint8_t* p) { *v = loadBe32(p); });
  }
  bool readBe64(uint64_t* v) {
    return read(8, [&](const uint8_t* p) { *v = loadBe64(p); });
  }
  bool readLe16(uint16_t* v) {
    return read(2, [&](const uint8_t* p) { *v = loadLe16(p); });
  }
  bool readLe32(uint32_t* v) {
    return read(4, [&](const uint8_t* p) { *v = loadLe32(p); });
  }
  // Copies n bytes out.
  bool readBytes(void* out, size_t n) {
    return read(n, [&](const uint8_t* p) {
      if (n != 0) std::memcpy(out, p, n);
    });
  }
  // Hands out a view of the next n bytes without copying them.
  bool readView(size_t n, ByteView* out) {
    return read(n, [&](const uint8_t* p) { *out = ByteView(p, n); });
  }
  bool skip(size_t n) {
    return read(n, [](const uint8_t*) {});
  }

 private:
  template <typename F>
  bool read(size_t n, F&& take) {
    if (n > size_ - pos_) return false;
    take(data_ + pos_);
    pos_ += n;
    return true;
  }

  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
};

// Writes fields front to back into a caller's buffer. Each write returns
// false, and writes nothing, when the field does not fit.
class ByteWriter {
 public:
  ByteWriter(uint8_t* data, size_t size) : data_(data), size_(size) {}

  size_t position() const { return pos_; }
  size_t remaining() const { return size_ - pos_; }

  bool writeU8(uint8_t v) {
    return write(1, [&](uint8_t* p) { p[0] = v; });
  }
  bool writeBe16(uint16_t v) {
    return write(2, [&](uint8_t* p) { storeBe16(p, v); });
  }
  bool writeBe24(uint32_t v) {
    return write(3, [&](uint8_t* p) { storeBe24(p, v); });
  }
  bool writeBe32(uint32_t v) {
    return write(4, [&](uint8_t* p) { storeBe32(p, v); });
  }
  bool writeBe64(uint64_t v) {
    return write(8, [&](uint8_t* p) { storeBe64(p, v); });
  }
  bool writeLe16(uint16_t v) {
    return write(2, [&](uint8_t* p) { storeLe16(p, v); });
  }
  bool writeLe32(uint32_t v) {
    return write(4, [&](uint8_t* p) { storeLe32(p, v); });
  }
  bool writeBytes(const void* src, size_t n) {
    return write(n, [&](uint8_t* p) {
      if (n != 0) std::memcpy(p, src, n);
    });
  }
  // n zero bytes (reserved or padding fields).
  bool writeZeros(size_t n) {
    return write(n, [&](uint8_t* p) {
      if (n != 0) std::memset(p, 0, n);
    });
  }

 private:
  template <typename F>
  bool write(size_t n, F&& put) {
    if (n > size_ - pos_) return false;
    put(data_ + pos_);
    pos_ += n;
    return true;
  }

  uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
};

}  // namespace platform
