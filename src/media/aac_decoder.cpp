#include "media/aac_decoder.h"

#include <new>

#include "platform/trace_hook.h"

namespace cm {
namespace {
// Each fill must let the decoder take at least one byte; a unit that makes
// no progress is dropped instead of looping.
constexpr int kMaxFillRounds = 64;

// One decoder error ("aacDecoder_DecodeFrame", 5): traced, or counted when a
// line went out less than a second ago.
void reportError(AacDecoderState* s, const char* call, unsigned code) {
  const uint32_t now = s->ticks != nullptr ? s->ticks->nowMs() : platform::tickCountMs();
  uint32_t repeats = 0;
  if (!s->errorTrace.pass(now, &repeats)) return;
  if (repeats > 0) {
    PLATFORM_TRACE(medialog::kTraceError,
                   "%s return %x. (%u more decoder errors since the last line)", call, code,
                   repeats);
  } else {
    PLATFORM_TRACE(medialog::kTraceError, "%s return %x.", call, code);
  }
}

}  // namespace

AacDecoderState::~AacDecoderState() {
  if (errorTrace.held() > 0) {
    PLATFORM_TRACE(medialog::kTraceError, "aac decoder closed after %u more decoder errors",
                   errorTrace.held());
  }
  if (decoder != nullptr) aacDecoder_Close(decoder);
}

std::unique_ptr<AacDecoderState> createAacDecoder(platform::TickSource* ticks) {
  std::unique_ptr<AacDecoderState> state(new (std::nothrow) AacDecoderState());
  if (!state) return nullptr;
  state->ticks = ticks;
  state->decoder = aacDecoder_Open(TT_MP4_RAW, 1);
  if (state->decoder == nullptr) {
    PLATFORM_TRACE(medialog::kTraceError, "aacDecoder_Open failed.");
    return state;
  }
  UCHAR config[sizeof(kAacLdAudioSpecificConfig)];
  for (size_t i = 0; i < sizeof(config); ++i) config[i] = kAacLdAudioSpecificConfig[i];
  UCHAR* buffers[1] = {config};
  UINT sizes[1] = {sizeof(config)};
  const AAC_DECODER_ERROR err = aacDecoder_ConfigRaw(state->decoder, buffers, sizes);
  if (err != AAC_DEC_OK) {
    PLATFORM_TRACE(medialog::kTraceError, "aacDecoder_ConfigRaw failed %d return %x.",
                   static_cast<int>(err), static_cast<unsigned>(sizeof(config)));
    return state;
  }
  state->pcm.reset(new (std::nothrow) INT_PCM[kPcmFrameSamples]);
  return state;
}

int decodeAacUnit(AacDecoderState* state, const uint8_t* unit, size_t length,
                  const std::function<void(const uint8_t* pcm, int bytes)>& onFrame) {
  if (state == nullptr || state->decoder == nullptr || !state->pcm || unit == nullptr ||
      length == 0) {
    return 0;
  }
  int frames = 0;
  UINT valid = static_cast<UINT>(length);
  for (int round = 0; round < kMaxFillRounds; ++round) {
    // The decoder takes the bytes it has not consumed yet from the unit's end.
    UCHAR* in = const_cast<UCHAR*>(unit + (length - valid));
    UINT size = valid;
    const UINT before = valid;
    AAC_DECODER_ERROR err = aacDecoder_Fill(state->decoder, &in, &size, &valid);
    if (err != AAC_DEC_OK) {
      reportError(state, "aacDecoder_Fill", static_cast<unsigned>(err));
      return frames;
    }
    for (;;) {
      err = aacDecoder_DecodeFrame(state->decoder, state->pcm.get(), state->pcmSamples, 0);
      if (err != AAC_DEC_OK) break;
      ++frames;
      onFrame(reinterpret_cast<const uint8_t*>(state->pcm.get()), state->pcmBytes);
    }
    if (err == AAC_DEC_NOT_ENOUGH_BITS) {
      if (valid == 0 || valid == before) return frames;
      continue;
    }
    reportError(state, "aacDecoder_DecodeFrame", static_cast<unsigned>(err));
    return frames;
  }
  return frames;
}

}  // namespace cm
