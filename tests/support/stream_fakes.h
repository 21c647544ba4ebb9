// What a media stream needs around it, for the stream tests and the fuzz
// targets: an owner (session id and listener), a listener that counts its
// calls, a sink that checks and touches every access unit, and the reading
// of a fuzz input as a sequence of length-prefixed packets (fuzz_input.h).
// Header only, with no test framework, so that the libFuzzer binaries can
// use it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "media/base_stream.h"
#include "media/channel_stats.h"
#include "media/filter.h"
#include "media/media_session_listener.h"
#include "platform/tick_clock.h"
#include "support/fuzz_input.h"

namespace media_test {

class RecordingListener : public cm::MediaSessionListener {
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
  cm::MediaSessionListener* listener() const override {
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

}  // namespace media_test
