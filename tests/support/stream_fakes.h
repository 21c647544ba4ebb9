// What a media stream needs around it, for the stream tests and the fuzz
// targets: an owner (session id and listener), a listener that counts its
// calls, a sink that checks and touches every access unit, and the reading
// of a fuzz input as a sequence of length-prefixed packets. Header only, with
// no test framework, so that the libFuzzer binaries can use it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "media/base_stream.h"
#include "media/channel_stats.h"
#include "media/filter.h"
#include "media/media_session_listener.h"
#include "platform/byte_io.h"
#include "platform/tick_clock.h"

namespace media_test {

class RecordingListener : public cm::BaseMediaSessionListener {
 public:
  void onMediaSessionStatusNOK() override { ++statusNok; }
  void requestKeyFrame() override { ++keyFrameRequests; }
  int statusNok = 0;
  int keyFrameRequests = 0;
};

class FakeOwner : public cm::IStreamOwner {
 public:
  explicit FakeOwner(int id = 7, bool withListener = true) : id_(id), withListener_(withListener) {}
  int sessionId() const override { return id_; }
  cm::BaseMediaSessionListener* listener() const override {
    return withListener_ ? const_cast<RecordingListener*>(&recorder) : nullptr;
  }
  cm::ChannelStats* channelStats() const override { return &stats; }
  platform::TickSource* ticks() const override { return clock; }
  RecordingListener recorder;
  platform::TickSource* clock = nullptr;  // null: the system tick count
  mutable cm::ChannelStats stats;         // what the streams and filters counted

 private:
  int id_;
  bool withListener_;
};

// Aborts unless every unit is video in Annex B form from its first byte, and
// reads every byte of it (so that a unit reaching past its buffer is caught
// under ASan).
class TouchingVideoSink : public cm::IFilter {
 public:
  int setSink(int, int, cm::IFilter*) override { return 0; }
  int handleData(int type, const uint8_t* data, uint32_t length, int64_t) override {
    if (type != cm::kMediaVideo || data == nullptr || length < 4) std::abort();
    if (std::memcmp(data, "\0\0\0\1", 4) != 0) std::abort();
    for (uint32_t i = 0; i < length; ++i) sum += data[i];
    return 0;
  }
  uint32_t sum = 0;
};

// Splits a fuzz input into packets, each preceded by two bytes (big-endian)
// giving its length (cut at the end of the input), and hands each to
// `packet(const uint8_t* bytes, size_t n)`. A packet is copied to a buffer
// of exactly its size, so that any read past it is caught; an empty one
// arrives as a null pointer.
template <typename F>
void forEachLengthPrefixed(const uint8_t* data, size_t size, F&& packet) {
  platform::ByteReader in(data, size);
  uint16_t length = 0;
  while (in.readBe16(&length)) {
    const size_t n = length < in.remaining() ? length : in.remaining();
    std::unique_ptr<uint8_t[]> copy(new uint8_t[n == 0 ? 1 : n]);
    if (n > 0) std::memcpy(copy.get(), in.current(), n);
    in.skip(n);
    packet(n == 0 ? nullptr : copy.get(), n);
  }
}

}  // namespace media_test
