// The UDP receive path after the socket: datagrams go through the reorder
// list of one channel (depth 10) into the H.264 stream. Each datagram is
// preceded by two bytes (big-endian) giving its length; it is copied into a
// receive buffer whose bytes past the datagram are poisoned under ASan, so
// that reading what was never received is caught. The reorder list must stay
// bounded, and every packet handed on must be one that was queued, whole.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "media/h264_rtp_stream.h"
#include "media/rtp_channel.h"
#include "platform/byte_io.h"
#include "support/stream_fakes.h"

#if defined(__SANITIZE_ADDRESS__)
#define PRAVIK_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define PRAVIK_ASAN 1
#endif
#endif
#ifdef PRAVIK_ASAN
#include <sanitizer/asan_interface.h>
#define POISON(p, n) ASAN_POISON_MEMORY_REGION((p), (n))
#define UNPOISON(p, n) ASAN_UNPOISON_MEMORY_REGION((p), (n))
#endif
#ifndef POISON
#define POISON(p, n) ((void)(p), (void)(n))
#define UNPOISON(p, n) ((void)(p), (void)(n))
#endif

namespace {

constexpr int kDepth = 10;

// Hands each packet to the stream after checking it is a validated one.
void deliver(cm::RtpChannel& channel, cm::RtpPacket& packet) {
  if (packet.length <= 12 || packet.length > cm::RtpPacket::kBufferSize) std::abort();
  channel.deliver(packet);
  UNPOISON(packet.buffer.get(), cm::RtpPacket::kBufferSize);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 262144) return 0;
  media_test::FakeOwner owner(1);
  media_test::TouchingVideoSink sink;
  cm::H264RtpStream stream(&owner, &sink);
  if (stream.setupDepacketizer() != 0) return 0;
  cm::RtpChannel channel(&stream, kDepth);
  const cm::RtpReceiveStats& stats = owner.stats.video;
  channel.setStats(&owner.stats.video);
  size_t pos = 0;
  while (pos + 2 <= size) {
    size_t n = platform::loadBe16(data + pos);
    pos += 2;
    if (n > size - pos) n = size - pos;
    if (n > static_cast<size_t>(cm::RtpPacket::kBufferSize)) n = cm::RtpPacket::kBufferSize;
    auto packet = std::make_unique<cm::RtpPacket>();
    std::memcpy(packet->buffer.get(), data + pos, n);
    packet->length = static_cast<int>(n);
    pos += n;
    // The bytes past the datagram were never received.
    POISON(packet->buffer.get() + n, cm::RtpPacket::kBufferSize - n);
    uint8_t* raw = packet->buffer.get();
    if (n < 2) {
      UNPOISON(raw, cm::RtpPacket::kBufferSize);
      continue;  // the receive pass drops these before any channel
    }
    channel.insertPacket(std::move(packet));
    while (std::unique_ptr<cm::RtpPacket> p = channel.getPacketFromList()) deliver(channel, *p);
    if (channel.queued() > static_cast<size_t>(kDepth)) std::abort();
    // Every packet counted is classified at most once.
    if (stats.reordered() + stats.duplicated() > stats.received()) std::abort();
  }
  return 0;
}
