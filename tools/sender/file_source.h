// FileSource: pictures and sound from a media file (anything libavformat
// reads), decoded, scaled to the cast size (YUV 4:2:0) and resampled to
// 48 kHz stereo 16-bit, each with its time in the file.
//
// Times are seconds from the start of the file (the earliest start of its
// streams), so that a picture and the sound played with it carry the same
// time. A picture keeps its shape within the cast size, centred between
// black bars, unless `stretch` fills the whole size. The sound starts at its
// own start in the file: a stream that begins later, or has a hole, is
// preceded by silence, so that sample n of nextAudioFrame() always plays at
// n / 48000 s. Pictures are taken in presentation order, one per call; the
// caller paces them. Not thread-safe: one thread at a time.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>

#include "sender/video_frame.h"

namespace sender {

// Where a picture of srcWidth x srcHeight (pixel aspect sarNum:sarDen, 0:x
// for square pixels) lands in a width x height picture when its shape is
// kept: even size and offsets, centred.
struct FitRect {
  int x = 0, y = 0, width = 0, height = 0;
};
FitRect fitPicture(int srcWidth, int srcHeight, int sarNum, int sarDen, int width, int height);

class FileSource {
 public:
  FileSource();
  ~FileSource();
  FileSource(const FileSource&) = delete;
  FileSource& operator=(const FileSource&) = delete;

  bool open(const std::string& path, int width, int height, bool stretch = false);
  bool hasVideo() const;
  bool hasAudio() const;
  // The video stream's own picture rate (pictures per second), 0 when the
  // file does not say.
  double frameRate() const;
  // The next picture and its time (s); false at the end of the file.
  bool nextPicture(YuvFrame* out, double* time = nullptr);
  // 512 interleaved stereo samples; false when the file has no more (the
  // last, partial frame is completed with silence).
  bool nextAudioFrame(int16_t* pcm);
  const std::string& error() const { return error_; }

 private:
  struct Impl;
  struct Picture {
    YuvFrame frame;
    double time;
  };
  bool pump();  // reads and decodes one packet; false at the end
  void takeVideoFrame();
  void takeAudioFrame();
  void appendSamples(const int16_t* interleaved, size_t frames);
  std::unique_ptr<Impl> impl_;
  std::deque<Picture> pictures_;
  std::deque<int16_t> samples_;  // interleaved stereo
  std::string error_;
};

}  // namespace sender
