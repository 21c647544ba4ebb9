/*
 * Queues blocks of 16-bit little-endian stereo sound between a producer and a consumer, with
 * helpers that mix and scale such samples in place. push() copies a block in and sheds the oldest
 * sound beyond the bound; pull() takes bytes across block borders and fills any shortfall with
 * silence. pull() also notes which timestamp is heard at which moment, and clock() extrapolates
 * from that note. One mutex guards the queue, the totals and the clock.
 */
#include "audio_fifo.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace demo {

namespace {
int peakOf(const uint8_t* pcm, size_t length) {
  int peak = 0;
  for (size_t i = 0; i + 1 < length; i += 2) {
    const int16_t v = static_cast<int16_t>(pcm[i] | (pcm[i + 1] << 8));
    // Widened to int first, so that -32768 has a positive counterpart.
    peak = std::max(peak, std::abs(static_cast<int>(v)));
  }
  return peak;
}
}  // namespace

void mixS16(uint8_t* dst, const uint8_t* src, size_t bytes) {
  for (size_t i = 0; i + 1 < bytes; i += 2) {
    const int a = static_cast<int16_t>(dst[i] | (dst[i + 1] << 8));
    const int b = static_cast<int16_t>(src[i] | (src[i + 1] << 8));
    // Clamping keeps loud sums from wrapping: 30000 + 10000 gives 32767, not -25536.
    const int sum = std::clamp(a + b, -32768, 32767);
    dst[i] = static_cast<uint8_t>(sum & 0xFF);
    dst[i + 1] = static_cast<uint8_t>((sum >> 8) & 0xFF);
  }
}

// The bound is rounded down to whole stereo samples, but to no less than one, so that the cuts in
// push() cannot split a sample.
AudioFifo::AudioFifo(size_t maxBytes)
    : maxBytes_(std::max<size_t>(kAudioFrameBytes, maxBytes - maxBytes % kAudioFrameBytes)) {}

void AudioFifo::push(const uint8_t* pcm, size_t length, int64_t timestamp) {
  length -= length % kAudioFrameBytes;
  if (pcm == nullptr || length == 0) return;
  Block b;
  b.pcm.assign(pcm, pcm + length);
  b.timestamp = timestamp;
  b.peak = peakOf(pcm, length);
  std::lock_guard<std::mutex> g(lock_);
  blocks_.push_back(std::move(b));
  queued_ += length;
  // Drop the oldest sound, whole stereo samples at a time, down to the bound.
  while (queued_ > maxBytes_) {
    Block& front = blocks_.front();
    const size_t left = front.pcm.size() - front.read;
    // With a bound of 1000, 1200 queued and 160 left in the front block, the first turn drops that
    // block and the second cuts 40 from the next.
    const size_t cut = std::min(left, queued_ - maxBytes_);
    front.read += cut;
    queued_ -= cut;
    dropped_ += cut;
    if (front.read == front.pcm.size()) blocks_.pop_front();
  }
}

size_t AudioFifo::pull(uint8_t* out, size_t n, std::vector<AudioBlockStart>* starts,
                       int64_t nowUs) {
  size_t done = 0;
  {
    std::lock_guard<std::mutex> g(lock_);
    // A nowUs of 0 leaves the clock alone, and so does an empty queue: the last reading then runs
    // on until it expires.
    if (nowUs != 0 && !blocks_.empty()) {
      // The first sample given now is heard from now on.
      const Block& front = blocks_.front();
      clockTimestamp_ =
          front.timestamp + static_cast<int64_t>(front.read) * 1000 / kAudioBytesPerMs;
      clockAt_ = nowUs;
      clockValid_ = true;
    }
    while (done < n && !blocks_.empty()) {
      Block& front = blocks_.front();
      // A block that push() has already trimmed has read above 0, so its start is not reported.
      if (front.read == 0 && starts != nullptr) {
        starts->push_back({done, front.timestamp, front.peak});
      }
      const size_t take = std::min(n - done, front.pcm.size() - front.read);
      std::memcpy(out + done, front.pcm.data() + front.read, take);
      front.read += take;
      done += take;
      queued_ -= take;
      if (front.read == front.pcm.size()) blocks_.pop_front();
    }
  }
  if (done < n) std::memset(out + done, 0, n - done);
  return done;
}

bool AudioFifo::clock(int64_t nowUs, int64_t* timestamp) const {
  std::lock_guard<std::mutex> g(lock_);
  // There is no answer before the first timed pull, once the reading is too old, or for a time
  // that precedes it.
  if (!clockValid_ || nowUs - clockAt_ > kClockValidUs || nowUs < clockAt_) return false;
  *timestamp = clockTimestamp_ + (nowUs - clockAt_);
  return true;
}

void scaleS16(uint8_t* pcm, size_t bytes, int percent) {
  // Full volume or more leaves the samples untouched, so this never amplifies and needs no
  // clamping at the top.
  if (percent >= 100) return;
  for (size_t i = 0; i + 1 < bytes; i += 2) {
    const int v = static_cast<int16_t>(pcm[i] | (pcm[i + 1] << 8)) * percent / 100;
    pcm[i] = static_cast<uint8_t>(v & 0xFF);
    pcm[i + 1] = static_cast<uint8_t>((v >> 8) & 0xFF);
  }
}

size_t AudioFifo::queuedBytes() const {
  std::lock_guard<std::mutex> g(lock_);
  return queued_;
}

// Counts sound shed to keep the bound, not the ragged tail push() trims from its input.
uint64_t AudioFifo::droppedBytes() const {
  std::lock_guard<std::mutex> g(lock_);
  return dropped_;
}

}  // namespace demo
