// The one SDL event loop, on the main thread. It owns every cast's window
// (MySDLPlayer) and hands each picture, audio request, window event, key and
// end of cast to the window of the cast it belongs to: SDL's event queue is
// process-wide and SDL wants its video calls on one thread.
#pragma once

#include <SDL.h>

#include <atomic>
#include <map>
#include <memory>

#include "demo_mirror_player.h"
#include "sdl_audio_output.h"
#include "sdl_player.h"

namespace demo {

class SdlEventLoop : public PlayerOutput {
 public:
  SdlEventLoop(const ViewSettings& settings, bool audio);
  ~SdlEventLoop() override;

  // SDL video (and audio) set up; false with the message when there is no
  // display to open windows on.
  bool init(std::string* error);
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

 private:
  void push(uint32_t type, int sessionId);
  void handle(const SDL_Event& e);
  MySDLPlayer* viewFor(int sessionId, bool create);
  MySDLPlayer* viewOfWindow(uint32_t windowId);
  void closeView(int sessionId);

  const ViewSettings settings_;
  bool audio_;
  SdlAudioOutput sound_;
  bool sdlUp_ = false;
  uint32_t base_ = 0;  // first of our event types
  std::map<int, std::unique_ptr<MySDLPlayer>> views_;
  std::map<int, bool> closed_;  // casts whose window was closed by the user
};

}  // namespace demo
