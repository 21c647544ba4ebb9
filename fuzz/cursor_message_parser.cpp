// Feeds a sequence of cursor messages to the cursor stream. Each message is
// preceded by one byte giving its length, so one input can build up and
// finish a multi-packet image.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "media/microsoft_cursor_stream.h"

namespace {

class TouchingListener : public cm::CursorEventListener {
 public:
  void onCursorNoImage() override {}
  void onCursorPosition(int x, int y) override {
    if (x < 0 || y < 0 || x > 65535 || y > 65535) std::abort();
  }
  void onCursorShape(const uint8_t* image, int size) override {
    if (size < 0) std::abort();
    for (int i = 0; i < size; ++i) sum += image[i];  // every byte must be readable
  }
  uint32_t sum = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 65536) return 0;
  TouchingListener listener;
  cm::MicrosoftCursorStream stream(nullptr, &listener);
  size_t off = 0;
  while (off < size) {
    size_t n = data[off++];
    if (n > size - off) n = size - off;
    // Each message travels in its own RTP packet.
    std::vector<uint8_t> packet(12, 0);
    packet[0] = 0x80;
    packet.insert(packet.end(), data + off, data + off + n);
    stream.dispatchDecData(packet.data(), static_cast<int>(packet.size()));
    off += n;
  }
  return 0;
}
