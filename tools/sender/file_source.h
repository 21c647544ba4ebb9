// FileSource: pictures and sound from a media file (anything libavformat
// reads), decoded, scaled to the cast size (YUV 4:2:0) and resampled to
// 48 kHz stereo 16-bit. Pictures are taken in decoding order, one per call;
// the caller paces them.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>

#include "sender/video_frame.h"

namespace sender {

class FileSource {
 public:
  FileSource();
  ~FileSource();
  FileSource(const FileSource&) = delete;
  FileSource& operator=(const FileSource&) = delete;

  bool open(const std::string& path, int width, int height);
  bool hasVideo() const;
  bool hasAudio() const;
  // The next picture; false at the end of the file.
  bool nextPicture(YuvFrame* out);
  // 512 interleaved stereo samples; false when the file has no more.
  bool nextAudioFrame(int16_t* pcm);
  const std::string& error() const { return error_; }

 private:
  bool pump();  // reads and decodes one packet; false at the end
  struct Impl;
  std::unique_ptr<Impl> impl_;
  std::deque<YuvFrame> pictures_;
  std::deque<int16_t> samples_;  // interleaved stereo
  std::string error_;
};

}  // namespace sender
