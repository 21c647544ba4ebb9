// AacEncoder: fdk-aac's encoder set up the way a Pravik receiver decodes:
// AAC-LD (object type 23), 48 kHz, stereo, 512 samples per channel and frame,
// raw access units (AudioSpecificConfig B9 91 00). ToneGenerator makes the
// built-in test sound.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace sender {

constexpr int kAacFrameSamples = 512;  // per channel
constexpr int kAacChannels = 2;
constexpr int kAacSampleRate = 48000;

class AacEncoder {
 public:
  AacEncoder();
  ~AacEncoder();
  AacEncoder(const AacEncoder&) = delete;
  AacEncoder& operator=(const AacEncoder&) = delete;

  bool open(int bitrate = 128000);
  // Encodes one frame of 512 interleaved stereo samples (1024 values).
  // `accessUnit` receives the unit (may stay empty while the encoder fills
  // its delay line). Returns false on an encoder failure.
  bool encode(const int16_t* pcm, std::vector<uint8_t>* accessUnit);
  // The AudioSpecificConfig the encoder reports.
  const std::vector<uint8_t>& audioSpecificConfig() const { return asc_; }
  const std::string& error() const { return error_; }

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  std::vector<uint8_t> asc_;
  std::string error_;
};

// A stereo sine tone; left and right a fifth apart.
class ToneGenerator {
 public:
  explicit ToneGenerator(double frequencyHz = 440.0, double amplitude = 0.25);
  // Writes 512 interleaved stereo samples.
  void next(int16_t* pcm);

 private:
  double frequency_;
  double amplitude_;
  uint64_t sample_ = 0;
};

}  // namespace sender
