// The sound of one cast on its way to the audio device: PCM blocks (48 kHz,
// stereo, 16-bit) pushed by the library's IO thread and pulled by SDL's audio
// callback. What waits here is bounded: beyond `maxBytes` the oldest sound is
// dropped, so that the sound never falls behind the picture by more than the
// bound plus the device's own buffer.
#pragma once

#include <cstdint>
#include <deque>
#include <mutex>
#include <vector>

namespace demo {

constexpr int kAudioRate = 48000;
constexpr int kAudioChannels = 2;
constexpr int kAudioFrameBytes = 4;  // one stereo sample of two 16-bit values
constexpr int kAudioBytesPerMs = kAudioRate * kAudioFrameBytes / 1000;  // 192

// A block whose first byte left the queue during a pull.
struct AudioBlockStart {
  size_t offset;      // where in the pulled bytes it begins
  int64_t timestamp;  // microseconds, as delivered
  int peak;           // largest absolute sample of the block
};

// Adds src to dst, 16-bit little-endian samples, clipped at full scale.
void mixS16(uint8_t* dst, const uint8_t* src, size_t bytes);
// Scales 16-bit little-endian samples to `percent` (0 to 100) of their level.
void scaleS16(uint8_t* pcm, size_t bytes, int percent);

class AudioFifo {
 public:
  explicit AudioFifo(size_t maxBytes);

  void push(const uint8_t* pcm, size_t length, int64_t timestamp);
  // Fills out[0..n) with queued sound, silence where none is left. Returns
  // the bytes of sound given; starts (optional) lists the blocks begun.
  // With nowUs (monotonic, microseconds) the pull sets the sound clock: the
  // first sample given is played at nowUs.
  size_t pull(uint8_t* out, size_t n, std::vector<AudioBlockStart>* starts = nullptr,
              int64_t nowUs = 0);
  // The timestamp of the sound heard at nowUs, from the last pull that gave
  // sound; false when there was none in the last kClockValidUs.
  bool clock(int64_t nowUs, int64_t* timestamp) const;
  static constexpr int64_t kClockValidUs = 250000;
  size_t queuedBytes() const;
  uint64_t droppedBytes() const;

 private:
  struct Block {
    std::vector<uint8_t> pcm;
    size_t read = 0;
    int64_t timestamp = 0;
    int peak = 0;
  };
  const size_t maxBytes_;
  mutable std::mutex lock_;
  std::deque<Block> blocks_;
  size_t queued_ = 0;
  uint64_t dropped_ = 0;
  bool clockValid_ = false;
  int64_t clockTimestamp_ = 0;
  int64_t clockAt_ = 0;
};

}  // namespace demo
