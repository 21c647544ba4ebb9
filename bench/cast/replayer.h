// Replayer: sends a captured cast over UDP again, to one or more
// destinations ("streams", each a cast of its own with its own SSRCs and
// sequence numbers), either at a fixed packet rate or at the capture's own
// live pace. The capture loops: each pass renumbers the packets and moves
// their RTP timestamps on by the loop's length, so a receiver sees one
// continuous cast.
#pragma once

#include <netinet/in.h>

#include <cstdint>
#include <string>
#include <vector>

#include "capture.h"

namespace bench {

// The send of a video packet that ends an access unit. Its last four bytes
// are replaced by the unit's running number in its stream (big-endian), so
// that a receiver's copy of the unit tells which send it came from (only
// FFmpeg's stream probe decodes a few pictures, and notes a damaged last
// macroblock).
struct SendMark {
  int64_t ns = 0;  // CLOCK_MONOTONIC just before the send call
  int stream = 0;
  uint32_t unit = 0;
};

struct ReplayResult {
  uint64_t sent = 0;
  uint64_t failed = 0;
  uint64_t videoUnits = 0;
  double seconds = 0;
};

class Replayer {
 public:
  explicit Replayer(const Capture& capture) : capture_(capture) {}
  ~Replayer();
  Replayer(const Replayer&) = delete;
  Replayer& operator=(const Replayer&) = delete;

  bool open(std::string* error);
  // Adds a destination; returns its stream index.
  int addStream(uint16_t videoPort, uint16_t audioPort);
  void clearStreams() { streams_.clear(); }
  // Leaves the audio packets out (a video-only cast) until set back.
  void setVideoOnly(bool videoOnly) { videoOnly_ = videoOnly; }

  // Sends `count` packets in all, taking the streams in turn, at `rate`
  // packets per second (0: as fast as the socket takes them).
  ReplayResult runAtRate(double rate, uint64_t count, std::vector<SendMark>* marks);
  // Sends every stream at the capture's live pace for `seconds`.
  ReplayResult runLive(double seconds, std::vector<SendMark>* marks);

 private:
  struct Stream {
    sockaddr_in video{};
    sockaddr_in audio{};
    uint32_t videoSsrc = 0;
    uint32_t audioSsrc = 0;
    uint16_t videoSeq = 0;
    uint16_t audioSeq = 0;
    size_t position = 0;  // next packet of the capture
    uint32_t loop = 0;
    uint32_t units = 0;  // access units sent
  };
  // Writes the stream's next packet into `out` (at least 2048 bytes) and
  // moves the stream on; returns its size and where it goes.
  size_t next(Stream* s, uint8_t* out, const sockaddr_in** to, uint32_t* unit);

  // Moves the stream past audio packets when they are left out.
  void skipAudio(Stream* s);

  const Capture& capture_;
  std::vector<Stream> streams_;
  bool videoOnly_ = false;
  int fd_ = -1;
};

}  // namespace bench
