// Feeds a sequence of RTP packets to the H.264 stream. Each packet is
// preceded by two bytes (big-endian) giving its length, and copied to a
// buffer of exactly that size so that any read past it is caught. Every
// access unit forwarded must lie inside what the stream handed over.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "media/h264_rtp_stream.h"

namespace {

class Owner : public cm::IStreamOwner, public cm::BaseMediaSessionListener {
 public:
  int sessionId() const override { return 1; }
  cm::BaseMediaSessionListener* listener() const override { return const_cast<Owner*>(this); }
  void onMediaSessionStatusNOK() override {}
  void requestKeyFrame() override {}
};

class TouchingSink : public cm::IFilter {
 public:
  int setSink(int, int, cm::IFilter*) override { return 0; }
  int handleData(int type, const uint8_t* data, uint32_t length, int64_t) override {
    if (type != cm::kMediaVideo || data == nullptr || length < 4) std::abort();
    if (std::memcmp(data, "\0\0\0\1", 4) != 0) std::abort();  // Annex B from the first byte
    for (uint32_t i = 0; i < length; ++i) sum += data[i];
    return 0;
  }
  uint32_t sum = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 262144) return 0;
  Owner owner;
  TouchingSink sink;
  cm::PcClientH264RtpStream stream(&owner, &sink);
  if (stream.setupDepacketizer() != 0) return 0;
  size_t pos = 0;
  while (pos + 2 <= size) {
    size_t n = (static_cast<size_t>(data[pos]) << 8) | data[pos + 1];
    pos += 2;
    if (n > size - pos) n = size - pos;
    std::unique_ptr<uint8_t[]> packet(new uint8_t[n == 0 ? 1 : n]);
    if (n > 0) std::memcpy(packet.get(), data + pos, n);
    stream.dispatchDecData(n == 0 ? nullptr : packet.get(), static_cast<int>(n));
    pos += n;
  }
  return 0;
}
