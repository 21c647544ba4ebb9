// Writes one cast to a Matroska file through libavformat: the H.264 access
// units copied as received, the sound as 16-bit PCM, both with the
// timestamps the library delivered them with (counted from the first
// recorded key frame). The file begins at the first unit with an IDR and its
// parameter sets; what comes before is not written. finish() writes the
// trailer; the destructor finishes an unfinished file. Thread-safe.
//
// Video timing: units come in decode order, each with its own presentation
// time, which steps backwards where a stream reorders pictures (B-frames).
// A unit keeps that time as its PTS; its DTS is the earliest presentation
// time among it and the kReorderLookahead units after it, so the units wait
// for those before they are written. That DTS never decreases and is never
// past the unit's PTS while the stream reorders over fewer units than the
// look-ahead; a stream without reordering gets DTS = PTS. A unit whose time
// would break that order (reordering deeper than the look-ahead, or a time
// from before the first key frame) is written at the DTS instead.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>

struct AVFormatContext;
struct AVPacket;

namespace demo {

class CastRecorder {
 public:
  // Units after a unit that decide its DTS (and that it waits for). Common
  // encoders reorder over 1 to 4 units.
  static constexpr std::size_t kReorderLookahead = 8;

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
  // Writes the oldest waiting unit, its DTS from the units waiting with it.
  void writeOldestVideo();

  std::mutex lock_;
  std::string path_;
  AVFormatContext* out_ = nullptr;
  bool failed_ = false;
  bool finished_ = false;
  int64_t baseUs_ = 0;
  // Owned, in decode order; their pts set, their dts still to be decided.
  std::deque<AVPacket*> pendingVideo_;
  int64_t lastVideoDtsMs_ = 0;
  int64_t lastAudioMs_ = -1;
  int64_t audioSamples_ = 0;  // written so far, for durations
};

}  // namespace demo
