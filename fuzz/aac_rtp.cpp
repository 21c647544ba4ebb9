// Feeds a sequence of AAC RTP packets (one or several AUs each) through the
// AAC payload parser into the decoder, as the AAC stream and the render
// filter take them. Each packet is preceded by two bytes (big-endian) giving
// its length and copied to a buffer of exactly that size. Every access unit
// the parser hands out must lie inside its packet.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "media/aac_decoder.h"
#include "media/aac_payload.h"
#include "support/fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 65536) return 0;
  // One decoder for the whole run, as a channel keeps one across its life.
  static std::unique_ptr<cm::AacDecoderState> decoder = cm::createAacDecoder();
  std::vector<cm::AacAccessUnit> units;
  media_test::forEachLengthPrefixed(data, size, [&](const uint8_t* packet, size_t n) {
    if (packet == nullptr) return;
    if (cm::aacAccessUnits(packet, n, &units) != cm::AacPacketResult::kOk) return;
    for (const cm::AacAccessUnit& u : units) {
      if (u.offset > n || u.length > n - u.offset) std::abort();
      // The render filter decodes only with a configured decoder and skips
      // empty units.
      if (!decoder || !decoder->pcm || u.length == 0) continue;
      cm::decodeAacUnit(decoder.get(), packet + u.offset, u.length, [](const uint8_t*, int) {});
    }
  });
  return 0;
}
