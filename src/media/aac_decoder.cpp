/*
 * Wraps one fdk-aac decoder: createAacDecoder() opens and configures it, and decodeAacUnit() feeds
 * it one raw access unit and hands out each PCM frame. A non-null state is not proof of a working
 * decoder: after a failure the pcm buffer stays null, and decodeAacUnit() then returns 0. The
 * decoder carries data from one unit to the next, so a state belongs to a single stream.
 */
#include "media/aac_decoder.h"

#include <cstdio>
#include <new>

namespace cm {
namespace {
// Each fill must let the decoder take at least one byte; a unit that makes
// no progress is dropped instead of looping.
constexpr int kMaxFillRounds = 64;
}  // namespace

AacDecoderState::~AacDecoderState() {
  if (decoder != nullptr) aacDecoder_Close(decoder);
}

std::unique_ptr<AacDecoderState> createAacDecoder() {
  std::unique_ptr<AacDecoderState> state(new (std::nothrow) AacDecoderState());
  if (!state) return nullptr;
  state->decoder = aacDecoder_Open(TT_MP4_RAW, 1);
  if (state->decoder == nullptr) {
    std::printf("aacDecoder_Open failed.\r\n");
    return state;
  }
  // The library takes non-const pointers, so it gets a writable copy of the constant.
  UCHAR config[sizeof(kAacLdAudioSpecificConfig)];
  for (size_t i = 0; i < sizeof(config); ++i) config[i] = kAacLdAudioSpecificConfig[i];
  UCHAR* buffers[1] = {config};
  UINT sizes[1] = {sizeof(config)};
  const AAC_DECODER_ERROR err = aacDecoder_ConfigRaw(state->decoder, buffers, sizes);
  if (err != AAC_DEC_OK) {
    std::printf("aacDecoder_ConfigRaw failed %d return %x.\r\n", static_cast<int>(err),
                static_cast<unsigned>(sizeof(config)));
    std::fflush(stdout);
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
  // With a 1000-byte unit of which the first fill leaves 400 bytes, the next round starts at unit
  // + 600.
  for (int round = 0; round < kMaxFillRounds; ++round) {
    // The decoder takes the bytes it has not consumed yet from the unit's end.
    UCHAR* in = const_cast<UCHAR*>(unit + (length - valid));
    UINT size = valid;
    const UINT before = valid;
    AAC_DECODER_ERROR err = aacDecoder_Fill(state->decoder, &in, &size, &valid);
    if (err != AAC_DEC_OK) {
      std::printf("aacDecoder_Fill return %x.\r\n", static_cast<unsigned>(err));
      std::fflush(stdout);
      return frames;
    }
    for (;;) {
      // The size is given in samples (1024), while onFrame gets the same buffer in bytes (2048).
      err = aacDecoder_DecodeFrame(state->decoder, state->pcm.get(), state->pcmSamples, 0);
      if (err != AAC_DEC_OK) break;
      ++frames;
      onFrame(reinterpret_cast<const uint8_t*>(state->pcm.get()), state->pcmBytes);
    }
    if (err == AAC_DEC_NOT_ENOUGH_BITS) {
      // Either everything was taken, or this fill took nothing and another round would do the
      // same.
      if (valid == 0 || valid == before) return frames;
      continue;
    }
    std::printf("aacDecoder_DecodeFrame return %x.\r\n", static_cast<unsigned>(err));
    std::fflush(stdout);
    return frames;
  }
  return frames;
}

}  // namespace cm
