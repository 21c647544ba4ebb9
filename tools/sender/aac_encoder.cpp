/*
 * Turns 16-bit stereo PCM into raw AAC access units through fdk-aac, and generates a test tone in
 * the same frame layout. open() has to succeed before encode(): it configures the library and
 * keeps the AudioSpecificConfig that describes the units. Each encode() call then takes one full
 * frame and replaces the caller's unit. Both report a failure by returning false and leaving the
 * reason in error().
 */
#include "sender/aac_encoder.h"

#include <fdk-aac/aacenc_lib.h>

#include <cmath>

namespace sender {

struct AacEncoder::Impl {
  HANDLE_AACENCODER handle = nullptr;
  ~Impl() {
    if (handle != nullptr) aacEncClose(&handle);
  }
};

// Defined here, where Impl is complete, because unique_ptr needs the full type to delete it.
AacEncoder::AacEncoder() = default;
AacEncoder::~AacEncoder() = default;

bool AacEncoder::open(int bitrate) {
  impl_.reset();
  // Built in a local first: an early return closes the handle through ~Impl and leaves impl_ null,
  // so encode() then refuses to run.
  auto impl = std::make_unique<Impl>();
  if (aacEncOpen(&impl->handle, 0, kAacChannels) != AACENC_OK) {
    error_ = "aacEncOpen failed";
    return false;
  }
  struct {
    AACENC_PARAM param;
    UINT value;
  } const params[] = {{AACENC_AOT, AOT_ER_AAC_LD},
                      {AACENC_SAMPLERATE, kAacSampleRate},
                      {AACENC_CHANNELMODE, MODE_2},
                      {AACENC_CHANNELORDER, 1},
                      {AACENC_GRANULE_LENGTH, kAacFrameSamples},
                      {AACENC_TRANSMUX, TT_MP4_RAW},
                      {AACENC_BITRATE, static_cast<UINT>(bitrate)}};
  for (const auto& p : params) {
    if (aacEncoder_SetParam(impl->handle, p.param, p.value) != AACENC_OK) {
      error_ = "aacEncoder_SetParam " + std::to_string(p.param) + " failed";
      return false;
    }
  }
  // A call with null arguments makes the library apply the parameters set above; the configuration
  // read below depends on it.
  if (aacEncEncode(impl->handle, nullptr, nullptr, nullptr, nullptr) != AACENC_OK) {
    error_ = "aacEncEncode initialisation failed";
    return false;
  }
  AACENC_InfoStruct info{};
  if (aacEncInfo(impl->handle, &info) != AACENC_OK) {
    error_ = "aacEncInfo failed";
    return false;
  }
  asc_.assign(info.confBuf, info.confBuf + info.confSize);
  impl_ = std::move(impl);
  return true;
}

bool AacEncoder::encode(const int16_t* pcm, std::vector<uint8_t>* accessUnit) {
  accessUnit->clear();
  if (!impl_) {
    error_ = "encoder not open";
    return false;
  }
  uint8_t outBuf[8192];
  void* inPtr = const_cast<int16_t*>(pcm);
  INT inId = IN_AUDIO_DATA, inSize = kAacFrameSamples * kAacChannels * 2, inElSize = 2;
  void* outPtr = outBuf;
  INT outId = OUT_BITSTREAM_DATA, outSize = sizeof(outBuf), outElSize = 1;
  AACENC_BufDesc inDesc{1, &inPtr, &inId, &inSize, &inElSize};
  AACENC_BufDesc outDesc{1, &outPtr, &outId, &outSize, &outElSize};
  AACENC_InArgs inArgs{};
  // Counts values across both channels, 512 * 2 = 1024, whereas inSize above is in bytes, 2048.
  inArgs.numInSamples = kAacFrameSamples * kAacChannels;
  AACENC_OutArgs outArgs{};
  AACENC_ERROR rc = aacEncEncode(impl_->handle, &inDesc, &outDesc, &inArgs, &outArgs);
  if (rc != AACENC_OK) {
    error_ = "aacEncEncode failed " + std::to_string(rc);
    return false;
  }
  accessUnit->assign(outBuf, outBuf + outArgs.numOutBytes);
  return true;
}

ToneGenerator::ToneGenerator(double frequencyHz, double amplitude)
    : frequency_(frequencyHz), amplitude_(amplitude) {}

// sample_ carries on between calls, so the wave has no jump at frame borders. The defaults give
// 440 Hz left and 660 Hz right, peaking near 8191.
void ToneGenerator::next(int16_t* pcm) {
  const double kTwoPi = 6.283185307179586;
  for (int i = 0; i < kAacFrameSamples; ++i, ++sample_) {
    double t = static_cast<double>(sample_) / kAacSampleRate;
    pcm[2 * i] = static_cast<int16_t>(32767 * amplitude_ * std::sin(kTwoPi * frequency_ * t));
    pcm[2 * i + 1] =
        static_cast<int16_t>(32767 * amplitude_ * std::sin(kTwoPi * frequency_ * 1.5 * t));
  }
}

}  // namespace sender
