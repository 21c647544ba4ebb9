// CastSession: one run of pravik_cast casting to a receiver; runDiscover
// asks for receivers instead.
//
// A cast goes through its stages on one thread:
//   openSources     the input file or the test pattern, the encoders
//   connectAndSetUp the control protocol's login and setup (ControlClient),
//                   then the media connections
//   then, paced in real time until the end:
//   sendDuePicture  every 1/fps s (with --cursor also the pointer's messages)
//   sendDueAudio    every 512/48000 s
//   printStatistics every second with --stats
//   pumpControl     waits on the control connection until the next of these
//                   is due, so that a key-frame request or a hangup is served
//                   at once
//   tearDown        flushes the impaired packets, hangs up, prints the
//                   summary
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <random>
#include <vector>

#include "control_client.h"
#include "sender/cast_options.h"
#include "sender/cursor_messages.h"
#include "sender/sender.h"

namespace sender {
class FileSource;
}

namespace cast {

// Process exit statuses.
constexpr int kExitOk = 0;
constexpr int kExitRefused = 1;  // login/setup refused, nothing discovered
constexpr int kExitFailure = 2;  // bad options, connection or codec failures

int runDiscover(const sender::CastOptions& options, FILE* out);
// Runs until the duration has passed, `stop` becomes true, the receiver hangs
// up or the connection fails.
int runCast(const sender::CastOptions& options, const std::atomic<bool>& stop, FILE* out);

struct MediaOut;

class CastSession {
 public:
  CastSession(const sender::CastOptions& options, const std::atomic<bool>& stop, FILE* out,
              std::unique_ptr<ControlClient> control);
  ~CastSession();
  CastSession(const CastSession&) = delete;
  CastSession& operator=(const CastSession&) = delete;

  // All stages in order; returns the process exit status.
  int run();

 private:
  using Clock = std::chrono::steady_clock;

  // Each returns false when the cast cannot go on; status_ then says why.
  bool openSources();
  bool connectAndSetUp();
  bool sendDuePicture(double now, double due);
  void sendDueAudio(double now);
  void printStatistics();
  bool pumpControl(double now, double videoDue, double audioDue);
  void tearDown();

  double videoDue() const;
  double audioDue() const;
  void serve(const ControlEvent& event);

  const sender::CastOptions& o_;
  const std::atomic<bool>& stop_;
  FILE* out_;
  std::unique_ptr<ControlClient> control_;
  const int timeoutMs_;
  int status_ = kExitOk;
  const char* reason_ = "stopped";
  bool hangupNeeded_ = false;

  // Sources and encoders.
  std::unique_ptr<sender::FileSource> file_;
  bool fileAudio_ = false;
  sender::H264Encoder video_;
  sender::AacEncoder audio_;
  sender::H264Packetizer packetizer_;
  sender::TestPattern pattern_;
  sender::ToneGenerator tone_;
  sender::YuvFrame picture_;
  std::vector<sender::EncodedAccessUnit> units_;
  std::vector<uint8_t> aacUnit_;
  std::vector<int16_t> pcm_;

  // The call.
  std::random_device random_;
  std::unique_ptr<MediaOut> videoOut_;
  std::unique_ptr<MediaOut> audioOut_;
  std::unique_ptr<MediaOut> cursorOut_;  // with --cursor
  std::unique_ptr<sender::CursorAnimation> cursor_;
  uint32_t videoTsBase_ = 0;
  uint32_t audioTsBase_ = 0;

  // The schedule and the counters.
  Clock::time_point start_;
  Clock::time_point videoStart_;  // moved forward when encoding falls behind
  int64_t pictures_ = 0;
  int64_t pictureSlot_ = 0;
  int64_t audioFrames_ = 0;
  uint64_t keyFrames_ = 0;
  uint64_t keyRequests_ = 0;
  double nextStats_ = 1.0;
  uint64_t lastVideoPackets_ = 0, lastVideoBytes_ = 0, lastAudioPackets_ = 0, lastAudioBytes_ = 0;
  uint64_t lastKeyFrames_ = 0, lastKeyRequests_ = 0;
};

}  // namespace cast
