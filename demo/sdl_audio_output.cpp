/*
 * Plays the sound of all casts through one SDL device. add() opens the device for the first cast
 * and remove() closes it after the last. In between SDL calls callback() on its own thread, where
 * fill() pulls, scales and mixes the bytes of each source. lock_ guards sources_ between that
 * thread and the callers; id_ and failed_ are outside it, so add(), remove() and close() must not
 * run at the same time as each other.
 */
#include "sdl_audio_output.h"

#include <algorithm>
#include <cstring>

#include "console.h"

namespace demo {

namespace {

// Only logs. SDL can fail to list devices (-1) and still open the default one, so add() does not
// depend on the result.
void printDevices() {
  const int n = SDL_GetNumAudioDevices(0);
  debug("Found %d %s device%s:", n, "output", n == 1 ? "" : "s");
  if (n == -1) {
    debug("  Driver can't detect specific %s devices.\n", "output");
  } else if (n == 0) {
    debug("  No %s devices found.\n", "output");
  } else {
    for (int i = 0; i < n; ++i) {
      const char* name = SDL_GetAudioDeviceName(i, 0);
      if (name != nullptr) {
        debug("  %d: %s", i, name);
      } else {
        debug("  %d Error: %s", i, SDL_GetError());
      }
    }
    debug("%s", "");
  }
}

}  // namespace

SdlAudioOutput::SdlAudioOutput(std::string device, TimingLog* timing)
    : device_(std::move(device)), timing_(timing) {}

SdlAudioOutput::~SdlAudioOutput() { close(); }

bool SdlAudioOutput::add(const std::shared_ptr<CastPlayer>& player) {
  // After one failed open, later casts do not try again.
  if (failed_) return false;
  if (id_ == 0) {
    SDL_AudioSpec want{};
    want.freq = kAudioRate;
    want.format = AUDIO_S16LSB;
    want.channels = kAudioChannels;
    want.samples = 1024;  // 21 ms: the sound stays close to the picture
    want.callback = &SdlAudioOutput::callback;
    want.userdata = this;
    SDL_AudioSpec have{};
    if (!quiet()) printDevices();
    const char* name = device_.empty() ? nullptr : device_.c_str();
    // No changes are allowed (the last 0), so SDL converts for the hardware itself and the
    // callback gets the format asked for. A null name means the default device.
    id_ = SDL_OpenAudioDevice(name, 0, &want, &have, 0);
    if (id_ == 0) {
      error("no sound: cannot open the audio device%s%s: %s", name != nullptr ? " " : "",
            name != nullptr ? name : "", SDL_GetError());
      failed_ = true;
      return false;
    }
    // SDL opens devices paused. Until the player is added below, fill() gives silence.
    SDL_PauseAudioDevice(id_, 0);
  }
  {
    std::lock_guard<std::mutex> g(lock_);
    sources_.push_back(player);
  }
  player->setAudioOpen(true);
  return true;
}

void SdlAudioOutput::remove(int sessionId) {
  std::shared_ptr<CastPlayer> gone;
  {
    // Waits for a callback that is reading the source.
    std::lock_guard<std::mutex> g(lock_);
    auto it = std::find_if(sources_.begin(), sources_.end(),
                           [&](const auto& p) { return p->sessionId() == sessionId; });
    if (it == sources_.end()) return;
    gone = *it;
    sources_.erase(it);
  }
  gone->setAudioOpen(false);
  bool none = false;
  {
    std::lock_guard<std::mutex> g(lock_);
    none = sources_.empty();
  }
  // No cast plays: the device and its thread go until the next one.
  if (none && id_ != 0) {
    // Called without lock_: closing waits for a running callback, and that callback may be waiting
    // for lock_ in fill().
    SDL_CloseAudioDevice(id_);
    id_ = 0;
  }
}

void SdlAudioOutput::close() {
  // The device goes first, so no callback can reach this object once the destructor has called
  // close().
  if (id_ != 0) SDL_CloseAudioDevice(id_);
  id_ = 0;
  std::lock_guard<std::mutex> g(lock_);
  for (const auto& p : sources_) p->setAudioOpen(false);
  sources_.clear();
}

void SDLCALL SdlAudioOutput::callback(void* self, Uint8* stream, int len) {
  static_cast<SdlAudioOutput*>(self)->fill(stream, static_cast<size_t>(len));
}

void SdlAudioOutput::fill(uint8_t* out, size_t n) {
  // Zero is silence in signed 16-bit sound, and the sources are added on top of it. Parts that no
  // cast fills stay silent.
  std::memset(out, 0, n);
  std::lock_guard<std::mutex> g(lock_);
  const bool timed = timing_ != nullptr && timing_->enabled();
  const int64_t now = monotonicUs();
  // Muted casts are still pulled and then scaled by 0, so their sound clocks keep running.
  const int level = muted_ ? 0 : volume_.load();
  scratch_.resize(n);
  for (const auto& p : sources_) {
    starts_.clear();
    // The pull also sets the cast's sound clock, which its pictures follow.
    const size_t got = p->audio().pull(scratch_.data(), n, timed ? &starts_ : nullptr, now);
    if (got == 0) continue;
    scaleS16(scratch_.data(), got, level);
    mixS16(out, scratch_.data(), got);
    for (const AudioBlockStart& s : starts_) {
      // Turns a block's byte offset into microseconds after now. At 192 bytes per ms, for example,
      // offset 960 would add 5000. Multiplying before dividing keeps the part below a millisecond.
      timing_->audio(p->sessionId(), now + static_cast<int64_t>(s.offset) * 1000 / kAudioBytesPerMs,
                     s.timestamp, s.peak);
    }
  }
}

}  // namespace demo
