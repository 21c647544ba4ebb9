// The one SDL event loop, on the main thread. It owns every window: one per
// cast (CastView), tiled on the screen so that none covers another, or
// with --grid one window for every cast in the same tiles; and while no cast
// is shown the idle screen, which says the receiver's name, where to reach
// it and that it waits (and for 3 s after a cast whose cast ended). It hands
// each picture, audio request, pointer change, window event, key and end of
// cast to the cast it belongs to: SDL's event queue is process-wide and SDL
// wants its video calls on one thread.
#pragma once

#include <SDL.h>

#include <atomic>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "cast_player.h"
#include "cast_view.h"
#include "idle_screen_text.h"
#include "sdl_audio_output.h"
#include "sdl_canvas.h"

namespace demo {

class SdlEventLoop : public PlayerOutput {
 public:
  SdlEventLoop(const ViewSettings& settings, bool audio);
  ~SdlEventLoop() override;

  // SDL video (and audio) set up; false with SDL's reason when there is no
  // display to open windows on.
  bool init(std::string* error);
  // What the idle screen says (before run()).
  void setIdleFacts(const IdleFacts& facts) { idleFacts_ = facts; }
  // Runs until wake() after `stop` was set.
  void run(const std::atomic<bool>& stop);
  // Handles what is queued (ends of casts during shutdown), then closes
  // every window and SDL.
  void finish();
  // Any thread: makes run() look at the stop flag.
  void wake();

  // PlayerOutput, from the players' threads.
  void pictureReady(int sessionId) override;
  void audioWanted(int sessionId) override;
  void playerEnded(int sessionId) override;
  void cursorChanged(int sessionId) override;

 private:
  void push(uint32_t type, int sessionId);
  void handle(const SDL_Event& e);
  void onKey(const SDL_KeyboardEvent& k);
  CastView* viewFor(int sessionId, bool create);
  CastView* viewOfWindow(uint32_t windowId);
  // The window a key or click belongs to (SDL gives no window without a
  // window manager's focus: then the one under the pointer, else the first).
  SdlCanvas* canvasOf(uint32_t windowId);
  void closeView(int sessionId);
  // Puts every cast window in its tile (or the grid's tiles in its window).
  void relayout();
  // The view's canvas (the grid window: every view) is to be drawn again.
  // Whatever changed in one pass of the loop (pictures, pointers, figures,
  // window events) is drawn and presented once at its end, and nothing is
  // presented when nothing changed.
  void markDirty(CastView* view);
  void presentDirty();
  // Draws and presents the canvas of this view (the grid window: every view).
  void redraw(CastView* view);
  void redrawGrid();
  // Opens, draws or closes the idle screen as the casts come and go.
  void syncIdle(int64_t nowUs);
  void drawIdle();
  std::vector<CastView*> viewsInOrder();

  const ViewSettings settings_;
  bool audio_;
  SdlAudioOutput sound_;
  bool sdlUp_ = false;
  uint32_t base_ = 0;  // first of our event types
  std::map<int, std::unique_ptr<CastView>> views_;
  std::vector<int> order_;      // the casts with a view, in the order they came
  std::map<int, bool> closed_;  // casts whose window was closed by the user
  std::unique_ptr<SdlCanvas> grid_;
  std::unique_ptr<SdlCanvas> idle_;
  TextPainter text_;
  IdleFacts idleFacts_;
  std::string endedSender_;  // "cast from NAME ended" until endedUntilUs_
  int64_t endedUntilUs_ = 0;
  bool idleDrawnEnded_ = false;
  bool overlay_ = false;
  std::set<int> dirty_;  // casts whose own window is to be drawn
  bool gridDirty_ = false;
};

}  // namespace demo
