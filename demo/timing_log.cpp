/*
 * Writes event lines to a text file and computes the brightness figure for video lines. One mutex
 * guards the file pointer, so calls from different threads cannot mix their lines, and logging
 * does nothing while no file is open.
 */
#include "timing_log.h"

#include <chrono>

namespace demo {

// Only differences between two values mean anything, as the steady clock's epoch is unspecified.
int64_t monotonicUs() {
  return std::chrono::duration_cast<std::chrono::microseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

TimingLog::~TimingLog() { close(); }

bool TimingLog::open(const std::string& path) {
  std::lock_guard<std::mutex> g(lock_);
  // Mode "w" empties an existing file.
  file_ = std::fopen(path.c_str(), "w");
  return file_ != nullptr;
}

void TimingLog::video(int cast, int64_t shownUs, int64_t timestampUs, int meanLuma) {
  std::lock_guard<std::mutex> g(lock_);
  if (file_ == nullptr) return;
  std::fprintf(file_, "video %d %lld %lld %d\n", cast, static_cast<long long>(shownUs),
               static_cast<long long>(timestampUs), meanLuma);
  std::fflush(file_);
}

void TimingLog::audio(int cast, int64_t playedUs, int64_t timestampUs, int peak) {
  std::lock_guard<std::mutex> g(lock_);
  if (file_ == nullptr) return;
  std::fprintf(file_, "audio %d %lld %lld %d\n", cast, static_cast<long long>(playedUs),
               static_cast<long long>(timestampUs), peak);
  std::fflush(file_);
}

void TimingLog::close() {
  std::lock_guard<std::mutex> g(lock_);
  if (file_ != nullptr) std::fclose(file_);
  // Null turns later log calls and a second close, such as the destructor's, into no-ops.
  file_ = nullptr;
}

int meanLuma(const uint8_t* y, int pitch, int width, int height) {
  if (y == nullptr || width <= 0 || height <= 0) return 0;
  uint64_t sum = 0;
  uint64_t n = 0;
  for (int row = 0; row < height; row += 4) {
    const uint8_t* line = y + static_cast<size_t>(row) * pitch;
    for (int col = 0; col < width; col += 4) {
      sum += line[col];
      ++n;
    }
  }
  // The size check guarantees n >= 1; a 6x5 plane samples columns 0 and 4 of rows 0 and 4, so n is
  // 4.
  return static_cast<int>(sum / n);
}

}  // namespace demo
