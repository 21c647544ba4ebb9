// Writes one cast to a Matroska file through libavformat: the H.264 access
// units copied as received, the sound as 16-bit PCM, both with the
// timestamps the library delivered them with (counted from the first
// recorded key frame). The file begins at the first unit with an IDR and its
// parameter sets; what comes before is not written. finish() writes the
// trailer; the destructor finishes an unfinished file. Thread-safe.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

struct AVFormatContext;

namespace demo {

class CastRecorder {
 public:
  // DIR/cast-<id>-<YYYYmmdd-HHMMSS>.mkv; the file is created at the first key frame.
  CastRecorder(const std::string& dir, int sessionId);
  ~CastRecorder();
  CastRecorder(const CastRecorder&) = delete;
  CastRecorder& operator=(const CastRecorder&) = delete;

  void writeVideo(const uint8_t* data, size_t length, int64_t timestampUs);
  void writeAudio(const uint8_t* pcm, size_t length, int64_t timestampUs);
  // Writes the trailer and closes the file; later writes are ignored.
  void finish();
  const std::string& path() const { return path_; }

 private:
  bool openFile(const uint8_t* keyUnit, size_t length);
  void closeFile();

  std::mutex lock_;
  std::string path_;
  AVFormatContext* out_ = nullptr;
  bool failed_ = false;
  bool finished_ = false;
  int64_t baseUs_ = 0;
  int64_t lastVideoMs_ = -1;
  int64_t lastAudioMs_ = -1;
  int64_t audioSamples_ = 0;  // written so far, for durations
};

}  // namespace demo
