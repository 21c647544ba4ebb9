// Feeds a sequence of AAC RTP packets (one or several AUs each) through the
// AAC stream into the render filter's decoder. Each packet is preceded by two
// bytes (big-endian) giving its length and copied to a buffer of exactly that
// size.
#include <cstddef>
#include <cstdint>

#include "media/aac_rtp_stream.h"
#include "media/render_filter.h"
#include "support/stream_fakes.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 65536) return 0;
  static media_test::FakeOwner owner(1, /*withListener=*/false);
  // One decoder for the whole run, as a channel keeps one across its life.
  static cm::RenderFilter* render = new cm::RenderFilter(&owner);
  cm::PcClientAACRtpStream stream(&owner, render);
  media_test::forEachLengthPrefixed(data, size, [&](uint8_t* packet, size_t n) {
    stream.dispatchDecData(packet, static_cast<int>(n));
  });
  return 0;
}
