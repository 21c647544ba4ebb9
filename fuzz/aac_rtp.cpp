// Feeds a sequence of AAC RTP packets through the AAC stream into the render
// filter's decoder. Each packet is preceded by two bytes (big-endian) giving
// its length and copied to a buffer of exactly that size.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "media/aac_rtp_stream.h"
#include "media/render_filter.h"

namespace {

class Owner : public cm::IStreamOwner {
 public:
  int sessionId() const override { return 1; }
  cm::BaseMediaSessionListener* listener() const override { return nullptr; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 65536) return 0;
  static Owner owner;
  // One decoder for the whole run, as a channel keeps one across its life.
  static cm::RenderFilter* render = new cm::RenderFilter(&owner);
  cm::PcClientAACRtpStream stream(&owner, render);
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
