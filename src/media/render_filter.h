// The end of a channel's filter chain: video access units go to the
// application's onVideo as they are; audio access units are decoded to PCM
// and every decoded frame goes to onAudio (2048 bytes of 48 kHz stereo
// 16-bit little-endian samples, left first). Buffers handed to the
// application are valid only during the call. Audio is decoded no faster
// than it plays (AudioPacer, on the owner's clock): what a flood brings
// beyond that is shed undecoded. IO thread only.
#pragma once

#include <cstdint>
#include <memory>

#include "media/aac_decoder.h"
#include "media/audio_pacer.h"
#include "media/base_stream.h"
#include "media/filter.h"
#include "platform/tick_clock.h"
#include "trace/trace_rate_limit.h"

namespace cm {

class CallbackRegistry;

class RenderFilter : public IFilter {
 public:
  // `owner` gives the session id passed to the callbacks and the clock of the
  // rate limits (the decoder's error trace among them); `callbacks` receive
  // the units (null: nobody). Neither is owned.
  RenderFilter(IStreamOwner* owner, const CallbackRegistry* callbacks);
  ~RenderFilter() override;

  int setSink(int, int, IFilter*) override { return 0; }
  // `timestamp` is the play time in microseconds. Returns 0.
  int handleData(int mediaType, const uint8_t* data, uint32_t length, int64_t timestamp) override;

  // Whether audio can be decoded (decoder configured, PCM buffer present).
  bool audioReady() const { return decoder_ && decoder_->pcm; }
  // Audio units shed undecoded so far.
  uint64_t audioUnitsShed() const { return pacer_.shed(); }

 private:
  int sessionId() const { return owner_ != nullptr ? owner_->sessionId() : -1; }

  IStreamOwner* owner_;
  const CallbackRegistry* callbacks_;
  std::unique_ptr<AacDecoderState> decoder_;
  AudioPacer pacer_;
  medialog::TraceRateLimit shedTrace_;
};

}  // namespace cm
