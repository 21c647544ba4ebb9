// Feeds a sequence of RTP packets to the H.264 stream. Each packet is
// preceded by two bytes (big-endian) giving its length, and copied to a
// buffer of exactly that size so that any read past it is caught. Every
// access unit forwarded must lie inside what the stream handed over. Every
// input runs in both modes of "video_after_loss".
#include <cstddef>
#include <cstdint>

#include "media/h264_rtp_stream.h"
#include "support/stream_fakes.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 262144) return 0;
  for (cm::VideoAfterLoss mode :
       {cm::VideoAfterLoss::kWaitKeyFrame, cm::VideoAfterLoss::kDeliver}) {
    media_test::FakeOwner owner(1);
    media_test::TouchingVideoSink sink;
    cm::PcClientH264RtpStream stream(&owner, &sink);
    if (stream.setupDepacketizer() != 0) return 0;
    stream.setVideoAfterLoss(mode);
    media_test::forEachLengthPrefixed(data, size, [&](uint8_t* packet, size_t n) {
      stream.dispatchDecData(packet, static_cast<int>(n));
    });
  }
  return 0;
}
