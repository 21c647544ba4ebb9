// One cast's player. The library's IO thread hands it access units and PCM
// blocks (decodeVideo, pushAudio: copies, then return); its decoding thread
// decodes the units and fills the picture pool; the display on the main
// thread (CastView) shows the pictures and plays the sound. With
// --record the units and blocks are also written to the cast's file.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "au_queue.h"
#include "audio_fifo.h"
#include "cast_recorder.h"
#include "cast_stats.h"
#include "h264_decoder.h"
#include "picture_converter.h"
#include "picture_pool.h"
#include "pravik/pravik.h"

namespace demo {

// Where a player's output goes; called from the player's threads.
class PlayerOutput {
 public:
  virtual ~PlayerOutput() = default;
  // A picture waits in the pool (once until the display takes them).
  virtual void pictureReady(int sessionId) = 0;
  // The first PCM block arrived: open an audio device for the cast.
  virtual void audioWanted(int sessionId) = 0;
  // The cast ended and its player has stopped.
  virtual void playerEnded(int sessionId) = 0;
  // The sender's pointer moved or changed (once until the display looks).
  virtual void cursorChanged(int sessionId) { (void)sessionId; }
};

// The sender's pointer as the display last needs it.
struct CursorState {
  bool known = false;   // a position or an image has come
  bool hidden = false;  // "no image" until the next image
  int x = 0;            // in the pixels of the sender's picture
  int y = 0;
  uint64_t imageSerial = 0;  // changes with every new image
  std::vector<uint8_t> image;
};

struct PlayerSettings {
  bool display = true;    // decoded pictures go to the pool for a window
  bool audio = true;      // PCM goes to an audio device
  std::string recordDir;  // non-empty: record the cast there
  PlayerOutput* output = nullptr;
};

// Access units waiting for the decoder: a second at 30 pictures per second.
constexpr size_t kDecodeQueueUnits = 30;
// Sound waiting for the device beyond its own 1024-sample buffer (21 ms):
// together under 150 ms.
constexpr size_t kAudioQueueBytes = 120 * kAudioBytesPerMs;

class CastPlayer {
 public:
  CastPlayer(int sessionId, std::string address, PlayerSettings settings);

  // Who casts (PravikGetChannelInfo at the start): the name the sender gave,
  // else "cast N"; its address, else the one onStart gave.
  void setSender(std::string name, std::string address);
  const std::string& senderName() const { return senderName_; }
  const std::string& senderAddress() const { return senderAddress_; }
  ~CastPlayer();
  CastPlayer(const CastPlayer&) = delete;
  CastPlayer& operator=(const CastPlayer&) = delete;

  // Opens the decoder and starts the decoding thread. A decoder that cannot
  // be opened leaves a player that records but shows nothing.
  bool start();
  // Ends the decoding thread and finishes the recording. Idempotent.
  void stop();

  // IO thread.
  void decodeVideo(const uint8_t* data, int length, int64_t timestamp);
  void pushAudio(const uint8_t* pcm, int length, int64_t timestamp);
  void cursorPosition(int x, int y);
  void cursorImage(const uint8_t* image, int length);
  void cursorHidden();

  // Display side (main thread).
  PicturePool& pool() { return pool_; }
  AudioFifo& audio() { return audio_; }
  // Called before taking the ready pictures: the next one signals again.
  void picturesTaken() { picturePending_ = false; }
  void countShown() { ++shown_; }
  // A picture given up because it came later than its sound.
  void countLate() { ++late_; }
  // The pointer; image bytes are copied only when `imageSerial` differs from
  // the caller's. Clears the pending flag: the next change signals again.
  CursorState cursor(uint64_t haveSerial);
  // The sound clock of the cast (AudioFifo::clock) while its sound plays.
  bool audioClock(int64_t nowUs, int64_t* timestamp) const;
  // Mean time the decoder took per access unit lately, microseconds.
  int64_t decodeTimeUs() const { return decodeUs_; }
  void setAudioOpen(bool open);
  // The window was closed: no pictures, no sound from now on; the cast goes
  // on (decoded, counted, recorded) until it ends.
  void detachOutput();

  int sessionId() const { return sessionId_; }
  const std::string& address() const { return address_; }
  int width() const { return width_; }
  int height() const { return height_; }
  CastFigures figures() const;
  // The library's figures of the channel, sampled by sampleNetwork().
  bool network(PravikChannelStats* out) const;
  bool sampleNetwork();

 private:
  void decodeLoop();
  void onPicture(const AVFrame* pic);

  const int sessionId_;
  const std::string address_;
  const PlayerSettings settings_;
  AuQueue queue_;
  PicturePool pool_;
  AudioFifo audio_;
  std::unique_ptr<H264Decoder> decoder_;
  PictureConverter converter_;
  std::unique_ptr<CastRecorder> recorder_;
  std::thread thread_;
  std::once_flag stopped_;

  std::atomic<bool> display_;
  std::atomic<bool> picturePending_{false};
  std::atomic<bool> audioAsked_{false};
  std::atomic<bool> audioOpen_{false};
  std::atomic<int> width_{0};
  std::atomic<int> height_{0};
  std::atomic<uint64_t> decoded_{0};
  std::atomic<uint64_t> shown_{0};
  std::atomic<uint64_t> lostPictures_{0};  // not put into the pool
  std::atomic<uint64_t> videoBytes_{0};
  std::atomic<uint64_t> audioBlocks_{0};
  std::atomic<uint64_t> late_{0};
  std::atomic<int64_t> decodeUs_{0};
  std::string senderName_;
  std::string senderAddress_;
  mutable std::mutex cursorLock_;
  CursorState cursor_;
  std::atomic<bool> cursorPending_{false};

  mutable std::mutex netLock_;
  bool haveNet_ = false;
  PravikChannelStats net_{};
};

// The library's figures of a channel; false for a channel it does not know.
bool channelStats(int sessionId, PravikChannelStats* out);

}  // namespace demo
