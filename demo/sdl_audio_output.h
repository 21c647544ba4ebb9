// The one audio device of the player (main thread opens and closes it; SDL's
// audio thread runs the callback). Every cast with sound is a source; the
// callback mixes what each source's AudioFifo holds, so several casts play
// at once whatever the driver allows (the dummy driver opens one device).
// The device buffer is 1024 samples (21 ms at 48 kHz).
#pragma once

#include <SDL.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "cast_player.h"
#include "timing_log.h"

namespace demo {

class SdlAudioOutput {
 public:
  SdlAudioOutput(std::string device, TimingLog* timing);
  ~SdlAudioOutput();
  SdlAudioOutput(const SdlAudioOutput&) = delete;
  SdlAudioOutput& operator=(const SdlAudioOutput&) = delete;

  // Plays the player's sound from now on; opens the device with the first
  // source. False (with the message printed) when no device can be opened.
  bool add(const std::shared_ptr<CastPlayer>& player);
  // After it returns the callback no longer reads the player's sound; the
  // last source's removal closes the device.
  void remove(int sessionId);
  void close();
  // Any thread; the callback reads them at every fill.
  void setVolume(int percent) { volume_ = percent < 0 ? 0 : percent > 100 ? 100 : percent; }
  int volume() const { return volume_; }
  void setMuted(bool muted) { muted_ = muted; }
  bool muted() const { return muted_; }

 private:
  static void SDLCALL callback(void* self, Uint8* stream, int len);
  void fill(uint8_t* out, size_t n);

  const std::string device_;
  TimingLog* const timing_;
  SDL_AudioDeviceID id_ = 0;
  bool failed_ = false;
  std::mutex lock_;  // sources, scratch
  std::vector<std::shared_ptr<CastPlayer>> sources_;
  std::vector<uint8_t> scratch_;
  std::vector<AudioBlockStart> starts_;
  std::atomic<int> volume_{100};
  std::atomic<bool> muted_{false};
};

}  // namespace demo
