// CastSession: one run of pravik_cast casting to a receiver; runDiscover
// asks for receivers instead.
//
// A cast goes through its stages:
//   openSources     the input file or the test pattern, the encoders
//   connectAndSetUp the control protocol's login and setup (ControlClient),
//                   then the media connections
//   then, paced in real time until the end, on two threads:
//   videoLoop       (thread "video") each picture at its time: the file's own
//                   timestamps, or every 1/fps s; encodes and sends it (with
//                   --cursor also the pointer's messages). A
//                   picture whose successor is already due is skipped, so a
//                   slow encoder costs pictures, never sound (warned once).
//   and on the session's thread:
//   sendDueAudio    every 512/48000 s
//   printStatistics every second with --stats
//   pumpControl     waits on the control connection until the next of these
//                   is due, so that a key-frame request or a hangup is served
//                   at once
//   tearDown        stops the video thread, flushes the impaired packets,
//                   hangs up, prints the summary
//
// Messages: the cast's progress goes to `out`, every error and warning to
// `err` with its reason; the exit status says how the cast ended.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "control_client.h"
#include "sender/cast_options.h"
#include "sender/cursor_messages.h"
#include "sender/sender.h"

namespace sender {
class FileSource;
}

namespace cast {

// Process exit statuses (listed in --help).
constexpr int kExitOk = 0;        // finished, stopped, or hung up by the receiver
constexpr int kExitRefused = 1;   // login or setup refused; --discover: no answer
constexpr int kExitBadInput = 2;  // bad options, unreadable input, encoder settings
constexpr int kExitNetwork = 3;   // no connection, no answer, the receiver vanished

int runDiscover(const sender::CastOptions& options, FILE* out, FILE* err);
// Runs until the duration has passed, the input has ended, `stop` becomes
// true, the receiver hangs up or the connection fails.
int runCast(const sender::CastOptions& options, const std::atomic<bool>& stop, FILE* out,
            FILE* err);

struct MediaOut;

class CastSession {
 public:
  CastSession(const sender::CastOptions& options, const std::atomic<bool>& stop, FILE* out,
              FILE* err, std::unique_ptr<ControlClient> control);
  ~CastSession();
  CastSession(const CastSession&) = delete;
  CastSession& operator=(const CastSession&) = delete;

  // All stages in order; returns the process exit status.
  int run();

 private:
  using Clock = std::chrono::steady_clock;
  enum class AudioSource { kNone, kTone, kFile };

  // Each returns false when the cast cannot go on; status_ then says why.
  bool openSources();
  bool connectAndSetUp();
  void videoLoop();
  void sendDueAudio(double now);
  void printStatistics();
  void printTotals(double seconds);
  bool pumpControl(double now);
  void tearDown();

  double elapsed() const;
  double audioDue() const;
  bool inputEnded(double now) const;
  bool mediaFailed();
  void serve(const ControlEvent& event);
  // Video thread: waits until `due` (s); false when the cast is stopping.
  bool waitForPicture(double due);
  void serveKeyFrameRequests();
  bool sendPicture(const sender::YuvFrame& picture, int64_t pts, double time);
  void fail(int status, const std::string& message);
  void warn(const std::string& message);

  const sender::CastOptions& o_;
  const std::atomic<bool>& stop_;
  FILE* out_;
  FILE* err_;
  std::unique_ptr<ControlClient> control_;
  const int timeoutMs_;
  int status_ = kExitOk;
  const char* reason_ = "stopped";
  bool hangupNeeded_ = false;

  // Sources and encoders.
  std::unique_ptr<sender::FileSource> file_;
  std::mutex fileLock_;  // the file's pictures and sound are read from both threads
  AudioSource audioSource_ = AudioSource::kNone;
  bool retime_ = false;  // with --input and --fps: pictures at the given rate
  int videoFps_ = 30;    // the encoder's nominal rate
  sender::H264Encoder video_;
  sender::AacEncoder audio_;
  sender::H264Packetizer packetizer_;
  sender::TestPattern pattern_;
  sender::ToneGenerator tone_;
  std::vector<sender::EncodedAccessUnit> units_;
  std::vector<uint8_t> aacUnit_;
  std::vector<int16_t> pcm_;

  // The call.
  std::random_device random_;
  std::unique_ptr<MediaOut> videoOut_;
  std::unique_ptr<MediaOut> audioOut_;
  std::unique_ptr<MediaOut> cursorOut_;  // with --cursor; the video thread's
  std::unique_ptr<sender::CursorAnimation> cursor_;
  uint32_t videoTsBase_ = 0;
  uint32_t audioTsBase_ = 0;

  // The video thread and what it shares with the session's thread.
  std::thread videoThread_;
  std::mutex videoLock_;
  std::condition_variable videoWake_;
  bool videoStop_ = false;                // under videoLock_
  std::vector<std::string> keyRequests_;  // under videoLock_: their --verbose lines
  std::atomic<bool> videoDone_{false};    // the input has no more pictures
  std::atomic<double> videoEnd_{0};       // s: when its last picture ends
  std::atomic<bool> audioDone_{false};    // the input has no more sound
  std::atomic<bool> encoderFailed_{false};
  std::string encoderError_;  // under videoLock_
  std::atomic<uint64_t> pictures_{0};
  std::atomic<uint64_t> skipped_{0};  // pictures the encoder had no time for
  std::atomic<uint64_t> keyFrames_{0};
  std::atomic<uint64_t> keyRequestCount_{0};
  bool warnedSlow_ = false;  // video thread

  // The schedule and the counters of the session's thread.
  Clock::time_point start_;
  int64_t audioFrames_ = 0;
  double nextStats_ = 1.0;
  struct Counts {
    uint64_t pictures = 0, skipped = 0, videoPackets = 0, videoBytes = 0, audioPackets = 0,
             audioBytes = 0, keyFrames = 0, keyRequests = 0, dropped = 0, swapped = 0;
  };
  Counts counts() const;
  Counts last_;
};

}  // namespace cast
