// Feeds a sequence of RTP packets to the H.264 depacketiser. Each packet is
// preceded by two bytes (big-endian) giving its length, and copied to a
// buffer of exactly that size so that any read past it is caught. Every
// input runs under both loss policies, with the default frame buffer and
// with a small one that has to grow and reaches its bound. Every access unit
// handed out must be in Annex B form from its first byte and lie inside the
// frame buffer: each of its bytes is read, and it is looked into as the
// stream looks into it.
#include "media/h264_depacketizer.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "support/fuzz_input.h"

namespace {

uint32_t touchUnit(const cm::H264Depacketizer& d, const cm::H264AccessUnit& unit) {
  if (unit.data == nullptr || unit.length < 4 || unit.length > d.capacity()) std::abort();
  if (std::memcmp(unit.data, "\0\0\0\1", 4) != 0) std::abort();
  uint32_t sum = 0;
  for (uint32_t i = 0; i < unit.length; ++i) sum += unit.data[i];
  sum += static_cast<uint32_t>(cm::leadingNalType(unit.data, unit.length));
  sum += cm::isParameterSetsOnly(unit.data, unit.length) ? 1u : 0u;
  return sum;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 262144) return 0;
  struct Buffer {
    size_t initial;
    size_t max;
  };
  const Buffer buffers[] = {{cm::kFrameBufferInitialSize, cm::kFrameBufferMaxSize}, {4096, 16384}};
  uint32_t sum = 0;
  for (cm::H264LossPolicy policy :
       {cm::H264LossPolicy::kDropBrokenUnit, cm::H264LossPolicy::kDeliverDamaged}) {
    for (const Buffer& b : buffers) {
      cm::H264Depacketizer depacketizer(b.initial, b.max);
      depacketizer.setLossPolicy(policy);
      media_test::forEachLengthPrefixed(data, size, [&](const uint8_t* packet, size_t n) {
        cm::H264AccessUnit unit;
        int result = depacketizer.addPacket(packet, n, &unit);
        // A flushed unit comes out first; the packet is then passed again,
        // and is never flushed twice.
        if (result == cm::kFrameFlushed) {
          sum += touchUnit(depacketizer, unit);
          result = depacketizer.addPacket(packet, n, &unit);
          if (result == cm::kFrameFlushed) std::abort();
        }
        if (result == cm::kFrameComplete) sum += touchUnit(depacketizer, unit);
      });
    }
  }
  return sum == 0xFFFFFFFFu ? 1 : 0;  // keeps the reads
}
