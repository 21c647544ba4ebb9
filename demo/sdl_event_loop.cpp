/*
 * Turns calls from the players' threads into SDL events and handles them, with keys and window
 * events, on the thread that runs the loop. Each pass of run() sleeps until an event or a
 * deadline, drains the queue, takes the pictures that are due, refreshes the figures once a
 * second, and then draws what was marked dirty. Views are created by the first picture event of a
 * cast and removed when the cast ends or its window is closed; views_ holds them and order_ gives
 * their tile order. init() has to succeed before run(), and finish() tears everything down.
 */
#include "sdl_event_loop.h"

#include <malloc.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

#include "console.h"
#include "player_registry.h"

namespace demo {

namespace {
// Offsets from base_, the first type SDL reserved for the loop. They must stay contiguous with
// kCount last, because kCount is both the number registered and the upper bound tested in
// handle().
enum EventOffset : uint32_t {
  kPicture = 0,
  kAudio = 1,
  kEnded = 2,
  kWake = 3,
  kCursor = 4,
  kCount = 5
};
constexpr int64_t kEndedShownUs = 3000000;
constexpr int kVolumeStep = 10;
}  // namespace

SdlEventLoop::SdlEventLoop(const ViewSettings& settings, bool audio)
    : settings_(settings), audio_(audio), sound_(settings.audioDevice, settings.timing) {
  sound_.setVolume(settings.volume);
}

SdlEventLoop::~SdlEventLoop() { finish(); }

bool SdlEventLoop::init(std::string* error) {
  // Ctrl-C and SIGTERM are the program's; the last window closed ends only
  // that window.
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  SDL_SetHint(SDL_HINT_QUIT_ON_LAST_WINDOW_CLOSE, "0");
  // Keeps SDL from asking an X11 compositor to step aside for its windows.
  SDL_SetHint(SDL_HINT_VIDEO_X11_NET_WM_BYPASS_COMPOSITOR, "0");
  // With DISPLAY set the X server named there is the display: SDL must not
  // quietly take another video driver when it cannot be opened.
  const char* display = std::getenv("DISPLAY");
  const char* driver = std::getenv("SDL_VIDEODRIVER");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  // An empty variable counts as unset. A driver or a Wayland display named in the environment
  // leaves the choice to SDL. The hint only works before SDL_Init.
  if (display != nullptr && *display != '\0' && (driver == nullptr || *driver == '\0') &&
      (wayland == nullptr || *wayland == '\0')) {
    SDL_SetHint(SDL_HINT_VIDEODRIVER, "x11");
  }
  if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_EVENTS) != 0) {
    *error = SDL_GetError();
    return false;
  }
  // Set as soon as SDL is up, so that finish() shuts it down even when a later step of init()
  // fails.
  sdlUp_ = true;
  // Missing sound is not fatal: audio_ goes false, and later audio requests for a shown cast are
  // ignored.
  if (audio_ && SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
    demo::error("no sound: %s", SDL_GetError());
    audio_ = false;
  }
  base_ = SDL_RegisterEvents(kCount);
  if (base_ == static_cast<uint32_t>(-1)) {
    *error = "no SDL user events left";
    return false;
  }
  std::string why;
  if (!text_.open(&why)) warning("no text on the screen: %s", why.c_str());
  return true;
}

// The bridge between threads: SDL_PushEvent may be called from any thread and copies the event, so
// the local one can go. Only the session id travels, and handle() looks the cast up again, since
// it may have ended by then.
void SdlEventLoop::push(uint32_t offset, int sessionId) {
  if (!sdlUp_) return;
  SDL_Event e{};
  e.type = base_ + offset;
  e.user.code = sessionId;
  SDL_PushEvent(&e);
}

void SdlEventLoop::pictureReady(int sessionId) { push(kPicture, sessionId); }
void SdlEventLoop::audioWanted(int sessionId) { push(kAudio, sessionId); }
void SdlEventLoop::playerEnded(int sessionId) { push(kEnded, sessionId); }
void SdlEventLoop::cursorChanged(int sessionId) { push(kCursor, sessionId); }
void SdlEventLoop::wake() { push(kWake, 0); }

void SdlEventLoop::run(const std::atomic<bool>& stop) {
  int64_t lastTick = monotonicUs();
  // 0 means that no picture is waiting.
  int64_t nextDue = 0;
  syncIdle(lastTick);
  while (!stop) {
    int64_t now = monotonicUs();
    // Asleep until an event (a picture, a pointer change, a key, the end of
    // a cast, a wake()) or the next thing that is due: a waiting picture,
    // the once-a-second figures while casts are shown, the end of the
    // "cast ended" screen. Nothing else wakes an idle receiver.
    int64_t waitUs = -1;
    auto until = [&](int64_t dueUs) {
      const int64_t left = std::max<int64_t>(0, dueUs - now);
      waitUs = waitUs < 0 ? left : std::min(waitUs, left);
    };
    if (nextDue != 0) until(nextDue);
    if (!views_.empty()) until(lastTick + 1000000);
    if (endedUntilUs_ != 0) until(endedUntilUs_ + 1000);
    // Rounded up to whole milliseconds: 16600 us left gives (16600 + 999) / 1000 = 17 ms. Rounding
    // down would wake the loop before the deadline and make it spin through waits of 0 ms. -1
    // waits for an event without limit.
    const int waitMs =
        waitUs < 0 ? -1 : static_cast<int>(std::min<int64_t>((waitUs + 999) / 1000, INT32_MAX));
    SDL_Event e;
    // The whole queue is drained before anything is drawn, so a burst of events for one cast costs
    // one redraw. `stop` is checked between events to leave promptly.
    if (SDL_WaitEventTimeout(&e, waitMs) == 1) {
      handle(e);
      while (!stop && SDL_PollEvent(&e) == 1) handle(e);
    }
    now = monotonicUs();
    // Pictures whose time has come, every cast.
    nextDue = INT64_MAX;
    // Each view is asked for its due picture and given the same nextDue, which becomes the
    // deadline of the next wait. If it is still INT64_MAX afterwards, nothing is waiting and it
    // turns back into 0.
    for (CastView* v : viewsInOrder()) {
      if (v->takeDuePicture(now, &nextDue)) markDirty(v);
    }
    if (nextDue == INT64_MAX) nextDue = 0;
    if (now - lastTick >= 1000000) {
      // Counted from now rather than from the last deadline, so a late tick is not followed by a
      // burst of catch-up ticks.
      lastTick = now;
      for (auto& [id, view] : views_) {
        view->player().sampleNetwork();
        view->updateFigures(now);
      }
      // The overlay shows figures that were just updated, so views need drawing even without a new
      // picture.
      if (overlay_) {
        for (CastView* v : viewsInOrder()) markDirty(v);
      }
      if (grid_ != nullptr) {
        std::string t = "pravik_demo: " + idleFacts_.name;
        for (CastView* v : viewsInOrder()) t += " | " + v->title();
        grid_->setTitle(t);
      }
    }
    presentDirty();
    syncIdle(now);
  }
}

void SdlEventLoop::markDirty(CastView* view) {
  if (grid_ != nullptr) {
    gridDirty_ = true;
  } else {
    dirty_.insert(view->player().sessionId());
  }
}

void SdlEventLoop::presentDirty() {
  if (gridDirty_) {
    gridDirty_ = false;
    redrawGrid();
  }
  for (int id : dirty_) {
    // Looked up by id because a view marked earlier in this pass may have been closed since.
    auto it = views_.find(id);
    if (it != views_.end()) redraw(it->second.get());
  }
  dirty_.clear();
}

// Also called by the destructor; sdlUp_ makes a second call do nothing. Sound stops before the
// views go, the views go before the grid they draw into, and every window goes before SDL_Quit.
void SdlEventLoop::finish() {
  if (!sdlUp_) return;
  SDL_Event e;
  while (SDL_PollEvent(&e) == 1) handle(e);
  dirty_.clear();
  sound_.close();
  views_.clear();
  order_.clear();
  grid_.reset();
  idle_.reset();
  SDL_Quit();
  sdlUp_ = false;
}

std::vector<CastView*> SdlEventLoop::viewsInOrder() {
  std::vector<CastView*> out;
  for (int id : order_) {
    auto it = views_.find(id);
    if (it != views_.end()) out.push_back(it->second.get());
  }
  return out;
}

// Finds the cast's view or, with `create`, opens one. Null when the view is absent and not to be
// created, when the user closed its window, when the player is no longer registered, or when the
// window cannot be opened. The first view in grid mode also opens the shared window.
CastView* SdlEventLoop::viewFor(int sessionId, bool create) {
  auto it = views_.find(sessionId);
  if (it != views_.end()) return it->second.get();
  if (!create || closed_.count(sessionId) != 0) return nullptr;
  std::shared_ptr<CastPlayer> player = PlayerRegistry::instance().find(sessionId);
  if (player == nullptr) return nullptr;  // ended meanwhile
  if (settings_.grid && grid_ == nullptr) {
    grid_ = std::make_unique<SdlCanvas>();
    std::string why;
    const LayoutRect place =
        centredWindow(screenArea(), settings_.windowWidth, settings_.windowHeight);
    if (!grid_->open("pravik_demo: " + idleFacts_.name, place, settings_.fullscreen, &why)) {
      error("cannot open the window of the casts: %s", why.c_str());
      grid_.reset();
    }
  }
  auto view = std::make_unique<CastView>(player, settings_);
  // The new view is not in views_ yet, hence the + 1. It comes last in order_, so it takes the
  // last tile; relayout() below then moves the earlier windows into the tiles for the new count.
  const int count = static_cast<int>(views_.size()) + 1;
  const std::vector<LayoutRect> tiles = tileAreas(screenArea(), count);
  LayoutRect place =
      count == 1 ? centredWindow(screenArea(), settings_.windowWidth, settings_.windowHeight)
                 : tiles.back();
  // Without its grid window a grid view counts as failed even if open() succeeded. Marking the
  // cast closed keeps each further picture event from trying again.
  if (!view->open(settings_.grid ? grid_.get() : nullptr, place) ||
      (settings_.grid && grid_ == nullptr)) {
    player->detachOutput();
    closed_[sessionId] = true;
    return nullptr;
  }
  CastView* raw = view.get();
  raw->updateCursor();
  views_[sessionId] = std::move(view);
  order_.push_back(sessionId);
  relayout();
  // The idle window goes only once the cast's window exists, so it stays up when opening fails.
  idle_.reset();
  return raw;
}

CastView* SdlEventLoop::viewOfWindow(uint32_t windowId) {
  for (auto& [id, view] : views_) {
    if (view->ownsWindow() && view->canvas().windowId() == windowId) return view.get();
  }
  return nullptr;
}

SdlCanvas* SdlEventLoop::canvasOf(uint32_t windowId) {
  if (windowId == 0) {
    SDL_Window* under = SDL_GetMouseFocus();
    if (under == nullptr) under = SDL_GetKeyboardFocus();
    if (under != nullptr) windowId = SDL_GetWindowID(under);
  }
  if (grid_ != nullptr && grid_->windowId() == windowId) return grid_.get();
  if (idle_ != nullptr && idle_->windowId() == windowId) return idle_.get();
  // Still no match, even after asking SDL for the window under the pointer or with the keyboard
  // focus: fall through to a default, so that keys keep working.
  if (CastView* v = viewOfWindow(windowId)) return &v->canvas();
  // No window known: the first there is.
  if (grid_ != nullptr) return grid_.get();
  std::vector<CastView*> views = viewsInOrder();
  if (!views.empty()) return &views.front()->canvas();
  return idle_.get();
}

void SdlEventLoop::closeView(int sessionId) {
  // Before the view is erased, and also for a cast without a view, so the audio callback stops
  // reading this player in either case.
  sound_.remove(sessionId);
  auto it = views_.find(sessionId);
  if (it == views_.end()) return;
  views_.erase(it);
  order_.erase(std::remove(order_.begin(), order_.end(), sessionId), order_.end());
  if (views_.empty()) grid_.reset();
  relayout();
}

void SdlEventLoop::relayout() {
  std::vector<CastView*> views = viewsInOrder();
  if (views.empty()) return;
  // The grid's tiles are computed at each drawing, so a redraw is all it takes.
  if (grid_ != nullptr) {
    gridDirty_ = true;
    return;
  }
  const LayoutRect screen = screenArea();
  const std::vector<LayoutRect> tiles = tileAreas(screen, static_cast<int>(views.size()));
  for (size_t i = 0; i < views.size(); ++i) {
    LayoutRect t = views.size() == 1
                       ? centredWindow(screen, settings_.windowWidth, settings_.windowHeight)
                       : tiles[i];
    views[i]->canvas().place(t);
  }
}

void SdlEventLoop::redraw(CastView* view) {
  if (grid_ != nullptr) {
    redrawGrid();
    return;
  }
  SdlCanvas& c = view->canvas();
  c.refreshSize();
  SDL_Renderer* r = c.renderer();
  SDL_SetRenderDrawColor(r, 0, 0, 0, 255);
  SDL_RenderClear(r);
  view->render({0, 0, c.width(), c.height()}, &text_, overlay_);
  SDL_RenderPresent(r);
  view->presented(monotonicUs());
}

void SdlEventLoop::redrawGrid() {
  if (grid_ == nullptr) return;
  grid_->refreshSize();
  SDL_Renderer* r = grid_->renderer();
  SDL_SetRenderDrawColor(r, 0, 0, 0, 255);
  SDL_RenderClear(r);
  std::vector<CastView*> views = viewsInOrder();
  const std::vector<LayoutRect> tiles =
      tileAreas({0, 0, grid_->width(), grid_->height()}, static_cast<int>(views.size()));
  for (size_t i = 0; i < views.size(); ++i) views[i]->render(tiles[i], &text_, overlay_);
  SDL_RenderPresent(r);
  // One time for all views, taken after the present, because their pictures reached the screen
  // together.
  const int64_t now = monotonicUs();
  for (CastView* v : views) v->presented(now);
}

void SdlEventLoop::syncIdle(int64_t nowUs) {
  // Clearing the sender makes the comparison at the end of this method differ from what was drawn,
  // which repaints the idle screen without the notice.
  if (endedUntilUs_ != 0 && nowUs >= endedUntilUs_) {
    endedUntilUs_ = 0;
    endedSender_.clear();
  }
  const bool wanted = settings_.idleScreen && views_.empty();
  if (!wanted) {
    idle_.reset();
    return;
  }
  if (idle_ == nullptr) {
    idle_ = std::make_unique<SdlCanvas>();
    std::string why;
    const LayoutRect place =
        centredWindow(screenArea(), settings_.windowWidth, settings_.windowHeight);
    if (!idle_->open("pravik_demo: " + idleFacts_.name + " - waiting for a cast", place,
                     settings_.fullscreen, &why)) {
      error("cannot open the idle screen: %s", why.c_str());
      idle_.reset();
      return;
    }
    drawIdle();
    return;
  }
  if (idleDrawnEnded_ != !endedSender_.empty()) drawIdle();
}

void SdlEventLoop::drawIdle() {
  if (idle_ == nullptr) return;
  idle_->refreshSize();
  SDL_Renderer* r = idle_->renderer();
  SDL_SetRenderDrawColor(r, 16, 24, 40, 255);
  SDL_RenderClear(r);
  IdleFacts facts = idleFacts_;
  facts.endedSender = endedSender_;
  idleDrawnEnded_ = !endedSender_.empty();
  const std::vector<IdleLine> lines = idleScreenLines(facts);
  const int h = idle_->height();
  const int w = idle_->width();
  // For a height of 720 small is 32 and large is 90, so the lines advance by 48 and 135 pixels.
  const int small = std::max(14, h / 22);
  int large = std::max(24, h / 8);
  // The name may be long: smaller until it fits the width.
  int tw = 0;
  int th = 0;
  // Shrinks by a tenth each round, 90, 81, 72, 64 and so on, until the first line fits in nine
  // tenths of the width or large is no longer above small. A failed measurement also ends the
  // loop. It needs at least one line in `lines`.
  while (large > small && text_.measure(lines[0].text, large, true, &tw, &th) && tw > w * 9 / 10) {
    large = large * 9 / 10;
  }
  int total = 0;
  for (const IdleLine& l : lines) total += (l.large ? large : small) * 3 / 2;
  int y = std::max(0, (h - total) / 2);
  for (const IdleLine& l : lines) {
    const int px = l.large ? large : small;
    if (text_.measure(l.text, px, l.large, &tw, &th)) {
      text_.draw(r, l.text, px, l.large, std::max(0, (w - tw) / 2), y,
                 SDL_Color{255, 255, 255, 255});
    }
    y += px * 3 / 2;
  }
  SDL_RenderPresent(r);
}

void SdlEventLoop::onKey(const SDL_KeyboardEvent& k) {
  // A held key acts once; otherwise F or M would flip back and forth.
  if (k.repeat != 0) return;
  SdlCanvas* c = canvasOf(k.windowID);
  switch (k.keysym.sym) {
    case SDLK_f:
      if (c != nullptr) c->setFullscreen(!c->fullscreen());
      break;
    case SDLK_ESCAPE:
      if (c != nullptr) c->setFullscreen(false);
      break;
    case SDLK_m:
      sound_.setMuted(!sound_.muted());
      info("sound %s", sound_.muted() ? "off" : "on");
      break;
    case SDLK_PLUS:
    case SDLK_EQUALS:
    case SDLK_KP_PLUS:
      // Clamped to the range: 95 plus a step gives 100.
      sound_.setVolume(std::min(100, sound_.volume() + kVolumeStep));
      info("volume %d%%", sound_.volume());
      break;
    case SDLK_MINUS:
    case SDLK_KP_MINUS:
      sound_.setVolume(std::max(0, sound_.volume() - kVolumeStep));
      info("volume %d%%", sound_.volume());
      break;
    case SDLK_s:
      overlay_ = !overlay_;
      for (CastView* v : viewsInOrder()) markDirty(v);
      break;
    case SDLK_q:
      // As Ctrl-C: the signal waiter stops the receiver.
      info("Q pressed: stopping");
      kill(getpid(), SIGINT);
      break;
    default: break;
  }
}

void SdlEventLoop::handle(const SDL_Event& e) {
  if (e.type >= base_ && e.type < base_ + kCount) {
    const int id = e.user.code;
    switch (e.type - base_) {
      // Only makes sure that a view exists. The picture itself is taken in run() when its time has
      // come.
      case kPicture: viewFor(id, true); break;
      case kAudio: {
        CastView* v = viewFor(id, false);
        if (v != nullptr && audio_) {
          sound_.add(v->playerRef());
        } else if (v == nullptr) {
          // No window yet: the next block asks again.
          if (auto p = PlayerRegistry::instance().find(id)) p->setAudioOpen(false);
        }
        break;
      }
      case kCursor:
        if (CastView* v = viewFor(id, false)) {
          if (v->updateCursor()) markDirty(v);
        }
        break;
      case kEnded: {
        // Only a cast that still has a view leaves the notice; one whose window the user closed
        // ends silently.
        auto it = views_.find(id);
        if (it != views_.end()) {
          endedSender_ = it->second->player().senderName();
          endedUntilUs_ = monotonicUs() + kEndedShownUs;
        }
        closeView(id);
        // The session is over, so the mark that blocked a new window is dropped too.
        closed_.erase(id);
        // The cast's decoder, pictures and queues are gone: hand the freed
        // heap back, so that the memory of a receiver that has shown many
        // casts stays where one left it.
        malloc_trim(0);
        break;
      }
      // kWake lands here: its arrival alone ends the wait, and run() then looks at `stop`.
      default: break;
    }
    return;
  }
  switch (e.type) {
    case SDL_WINDOWEVENT: {
      if (grid_ != nullptr && e.window.windowID == grid_->windowId()) {
        if (e.window.event == SDL_WINDOWEVENT_SIZE_CHANGED ||
            e.window.event == SDL_WINDOWEVENT_EXPOSED) {
          gridDirty_ = true;
        }
        break;
      }
      if (idle_ != nullptr && e.window.windowID == idle_->windowId()) {
        if (e.window.event == SDL_WINDOWEVENT_SIZE_CHANGED ||
            e.window.event == SDL_WINDOWEVENT_EXPOSED) {
          drawIdle();
        }
        break;
      }
      CastView* v = viewOfWindow(e.window.windowID);
      if (v == nullptr) break;
      if (e.window.event == SDL_WINDOWEVENT_CLOSE) {
        // Only this cast's output ends; its channel goes on.
        const int id = v->player().sessionId();
        info("window of cast %d closed: the cast goes on without output", id);
        v->player().detachOutput();
        // Picture events still queued for this cast would otherwise open a new window; the mark
        // stays until the cast ends.
        closed_[id] = true;
        closeView(id);
      } else if (e.window.event == SDL_WINDOWEVENT_SIZE_CHANGED ||
                 e.window.event == SDL_WINDOWEVENT_EXPOSED) {
        markDirty(v);
      }
      break;
    }
    case SDL_KEYDOWN: onKey(e.key); break;
    default: break;
  }
}

}  // namespace demo
