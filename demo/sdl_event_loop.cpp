/*
 * Runs the casts' windows, sound and keys on the main thread. pictureReady, audioWanted,
 * playerEnded and wake only queue an SDL user event with the session id; run takes the events and
 * handle does the work, which is why views_ and closed_ have no lock. A cast's first picture event
 * opens its window, and closed_ keeps a closed window from coming back until the cast ends. init
 * must succeed before run is called.
 */
#include "sdl_event_loop.h"

#include "console.h"
#include "pravik_player_mgr.h"

namespace demo {

namespace {
// Offsets from base_, the first of the kCount event numbers that SDL hands out in init.
enum EventOffset : uint32_t { kPicture = 0, kAudio = 1, kEnded = 2, kWake = 3, kCount = 4 };
}  // namespace

SdlEventLoop::SdlEventLoop(const ViewSettings& settings, bool audio)
    : settings_(settings), audio_(audio), sound_(settings.audioDevice, settings.timing) {}

SdlEventLoop::~SdlEventLoop() { finish(); }

bool SdlEventLoop::init(std::string* error) {
  // Ctrl-C and SIGTERM are the program's; the last window closed ends only
  // that window.
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  SDL_SetHint(SDL_HINT_QUIT_ON_LAST_WINDOW_CLOSE, "0");
  SDL_SetHint(SDL_HINT_VIDEO_X11_NET_WM_BYPASS_COMPOSITOR, "0");
  if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_EVENTS) != 0) {
    *error = SDL_GetError();
    return false;
  }
  // Set before the steps that can still fail, so that finish shuts SDL down after a failed init
  // too.
  sdlUp_ = true;
  // Missing sound is not fatal: the windows work without it.
  if (audio_ && SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
    demo::error("no sound: %s", SDL_GetError());
    audio_ = false;
  }
  base_ = SDL_RegisterEvents(kCount);
  if (base_ == static_cast<uint32_t>(-1)) {
    *error = "no SDL user events left";
    return false;
  }
  return true;
}

void SdlEventLoop::push(uint32_t offset, int sessionId) {
  if (!sdlUp_) return;
  SDL_Event e{};
  e.type = base_ + offset;
  e.user.code = sessionId;
  // SDL's queue may be filled from any thread, so the callers need not be on the main one.
  SDL_PushEvent(&e);
}

void SdlEventLoop::pictureReady(int sessionId) { push(kPicture, sessionId); }
void SdlEventLoop::audioWanted(int sessionId) { push(kAudio, sessionId); }
void SdlEventLoop::playerEnded(int sessionId) { push(kEnded, sessionId); }
void SdlEventLoop::wake() { push(kWake, 0); }

void SdlEventLoop::run(const std::atomic<bool>& stop) {
  int64_t lastTick = monotonicUs();
  while (!stop) {
    SDL_Event e;
    // The timeout brings the loop round for the once-a-second work below even when no event comes.
    if (SDL_WaitEventTimeout(&e, 200) == 1) {
      handle(e);
      while (!stop && SDL_PollEvent(&e) == 1) handle(e);
    }
    const int64_t now = monotonicUs();
    if (now - lastTick >= 1000000) {
      lastTick = now;
      for (auto& [id, view] : views_) {
        view->player().sampleNetwork();
        view->updateTitle(now);
      }
    }
  }
}

// Does nothing the second time, so the destructor may follow an explicit call. When the manager's
// players are gone, leftover picture events find none and open no new window.
void SdlEventLoop::finish() {
  if (!sdlUp_) return;
  SDL_Event e;
  while (SDL_PollEvent(&e) == 1) handle(e);
  sound_.close();
  // The windows have to go before SDL_Quit.
  views_.clear();
  SDL_Quit();
  sdlUp_ = false;
}

// Null when the cast has no window and may not get one: create is false, its window was closed or
// failed to open, or its player has left the map.
MySDLPlayer* SdlEventLoop::viewFor(int sessionId, bool create) {
  auto it = views_.find(sessionId);
  if (it != views_.end()) return it->second.get();
  if (!create || closed_.count(sessionId) != 0) return nullptr;
  std::shared_ptr<DemoMirrorPLayer> player = PravikPlayerMgr::instance().find(sessionId);
  if (player == nullptr) return nullptr;  // ended meanwhile
  auto view = std::make_unique<MySDLPlayer>(player, settings_);
  if (!view->open()) {
    player->detachOutput();
    closed_[sessionId] = true;
    return nullptr;
  }
  MySDLPlayer* raw = view.get();
  views_[sessionId] = std::move(view);
  return raw;
}

MySDLPlayer* SdlEventLoop::viewOfWindow(uint32_t windowId) {
  for (auto& [id, view] : views_) {
    if (view->windowId() == windowId) return view.get();
  }
  return nullptr;
}

// Sound first, so the audio callback has let go of the player before its view is destroyed.
void SdlEventLoop::closeView(int sessionId) {
  sound_.remove(sessionId);
  views_.erase(sessionId);
}

void SdlEventLoop::handle(const SDL_Event& e) {
  if (e.type >= base_ && e.type < base_ + kCount) {
    const int id = e.user.code;
    switch (e.type - base_) {
      case kPicture:
        if (MySDLPlayer* v = viewFor(id, true)) v->showPictures();
        break;
      case kAudio: {
        MySDLPlayer* v = viewFor(id, false);
        if (v != nullptr && audio_) {
          sound_.add(v->playerRef());
        } else if (v == nullptr) {
          // No window yet: the next block asks again.
          if (auto p = PravikPlayerMgr::instance().find(id)) p->setAudioOpen(false);
        }
        break;
      }
      case kEnded:
        closeView(id);
        // Lets a later cast with the same id have a window again.
        closed_.erase(id);
        break;
      default: break;
    }
    return;
  }
  switch (e.type) {
    case SDL_WINDOWEVENT: {
      MySDLPlayer* v = viewOfWindow(e.window.windowID);
      if (v == nullptr) break;
      if (e.window.event == SDL_WINDOWEVENT_CLOSE) {
        // Only this cast's output ends; its channel goes on.
        const int id = v->player().sessionId();
        info("window of cast %d closed: the cast goes on without output", id);
        v->player().detachOutput();
        closed_[id] = true;
        // Destroys v, which is why id was copied first.
        closeView(id);
      } else {
        v->onWindowEvent(e.window);
      }
      break;
    }
    case SDL_KEYDOWN:
      // A key held down sends repeats; only the first press toggles.
      if (e.key.keysym.sym == SDLK_f && e.key.repeat == 0) {
        if (MySDLPlayer* v = viewOfWindow(e.key.windowID)) v->toggleFullscreen();
      }
      break;
    default: break;
  }
}

}  // namespace demo
