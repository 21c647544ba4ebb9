// Feeds a sequence of cursor messages to the cursor message parser. Each
// message is preceded by one byte giving its length, so one input can build
// up and finish a multi-packet image. Each message is copied to a buffer of
// exactly its size, so that any read past it is caught.
#include "media/cursor_message_parser.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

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
  cm::CursorMessageParser parser(&listener);
  size_t off = 0;
  while (off < size) {
    size_t n = data[off++];
    if (n > size - off) n = size - off;
    const std::vector<uint8_t> message(data + off, data + off + n);
    parser.handleMessage(message.empty() ? nullptr : message.data(), message.size());
    off += n;
  }
  return 0;
}
