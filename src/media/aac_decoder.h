// The AAC decoder of the render filter: fdk-aac configured for the fixed
// audio format of every channel (AAC-LD, 48 kHz, stereo, 512 samples per
// frame, raw access units). One decoded frame is 1024 interleaved 16-bit
// samples, 2048 bytes.
#pragma once

#include <fdk-aac/aacdecoder_lib.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

#include "platform/line_rate_limit.h"
#include "platform/tick_clock.h"

namespace cm {

// AudioSpecificConfig: object type 23 (ER AAC LD), frequency index 3 (48000),
// channel configuration 2, frame length flag 0 (512), error-resilience
// extension flags 0.
constexpr uint8_t kAacLdAudioSpecificConfig[3] = {0xB9, 0x91, 0x00};
constexpr int kPcmFrameBytes = 2048;
constexpr int kPcmFrameSamples = 1024;

// Decoder errors are traced at ERROR, at most one line a second: the errors
// within a second of a traced line are counted, and the next line (or the
// decoder's end) gives their number.
constexpr uint32_t kAacErrorTraceIntervalMs = 1000;

struct AacDecoderState {
  AacDecoderState() = default;
  ~AacDecoderState();
  AacDecoderState(const AacDecoderState&) = delete;
  AacDecoderState& operator=(const AacDecoderState&) = delete;

  int bitsPerSample = 16;
  int channels = 2;
  int sampleRate = 48000;
  HANDLE_AACDECODER decoder = nullptr;
  // Allocated only when configuration succeeded; no buffer, no decoding.
  std::unique_ptr<INT_PCM[]> pcm;
  int pcmBytes = kPcmFrameBytes;
  int pcmSamples = kPcmFrameSamples;

  // The clock of the error rate limit; null: the system tick count.
  platform::TickSource* ticks = nullptr;
  platform::LineRateLimit errorTrace{kAacErrorTraceIntervalMs};
};

// Opens and configures a decoder. A configuration failure is traced at ERROR
// and leaves the record without a PCM buffer. Null only when the record
// cannot be allocated. Nothing is written to standard output.
std::unique_ptr<AacDecoderState> createAacDecoder(platform::TickSource* ticks = nullptr);

// Decodes one access unit; `onFrame` receives every PCM frame it yields (the
// state's buffer, 2048 bytes), before the next one is decoded. Failures are
// traced (rate-limited, above) and drop the rest of the unit. Returns the
// number of frames.
int decodeAacUnit(AacDecoderState* state, const uint8_t* unit, size_t length,
                  const std::function<void(const uint8_t* pcm, int bytes)>& onFrame);

}  // namespace cm
