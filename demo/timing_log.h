// The player's timing log (--timing-log FILE), for measuring sound against
// picture. One line per event, times in microseconds of the monotonic clock:
//   video <cast> <shown_us> <timestamp_us> <mean_luma>
//     a picture was presented (after the renderer's present call)
//   audio <cast> <played_us> <timestamp_us> <peak>
//     the first sample of a PCM block left the queue for the audio device
// <timestamp_us> is the unit's timestamp as the library delivered it,
// <mean_luma> the picture's mean Y (0-255), <peak> the block's largest
// absolute sample (0-32767).
#pragma once

#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>

namespace demo {

int64_t monotonicUs();

class TimingLog {
 public:
  TimingLog() = default;
  ~TimingLog();
  TimingLog(const TimingLog&) = delete;
  TimingLog& operator=(const TimingLog&) = delete;

  bool open(const std::string& path);
  bool enabled() const { return file_ != nullptr; }
  void video(int cast, int64_t shownUs, int64_t timestampUs, int meanLuma);
  void audio(int cast, int64_t playedUs, int64_t timestampUs, int peak);
  void close();

 private:
  std::mutex lock_;
  std::FILE* file_ = nullptr;
};

// Mean of a Y plane (width x height, `pitch` bytes from one row to the
// next), from every 4th pixel of every 4th row.
int meanLuma(const uint8_t* y, int pitch, int width, int height);

}  // namespace demo
