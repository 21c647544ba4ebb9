// The window of one cast (main thread only): window, renderer and an IYUV
// streaming texture of the picture's size, drawn into the window with its
// aspect ratio kept (turned and mirrored as asked). The sound goes through
// the one SdlAudioOutput.
#pragma once

#include <SDL.h>

#include <cstdint>
#include <memory>
#include <string>

#include "demo_mirror_player.h"
#include "player_layout.h"
#include "timing_log.h"

namespace demo {

struct ViewSettings {
  int windowWidth = 1280;
  int windowHeight = 720;
  int rotate = 0;
  char flip = 0;
  bool fullscreen = false;
  std::string audioDevice;    // empty: SDL's default
  bool waitKeyFrame = false;  // say so in the title while the picture is frozen
  TimingLog* timing = nullptr;
};

class MySDLPlayer {
 public:
  MySDLPlayer(std::shared_ptr<DemoMirrorPLayer> player, const ViewSettings& settings);
  ~MySDLPlayer();
  MySDLPlayer(const MySDLPlayer&) = delete;
  MySDLPlayer& operator=(const MySDLPlayer&) = delete;

  bool open();
  uint32_t windowId() const;
  DemoMirrorPLayer& player() { return *player_; }
  const std::shared_ptr<DemoMirrorPLayer>& playerRef() const { return player_; }

  // Shows the newest ready picture; older ones are counted as dropped.
  void showPictures();
  void onWindowEvent(const SDL_WindowEvent& e);
  void toggleFullscreen();
  // Once a second: the title with size, pictures per second and state.
  void updateTitle(int64_t nowUs);

 private:
  void draw();
  void relayout();

  std::shared_ptr<DemoMirrorPLayer> player_;
  const ViewSettings settings_;
  SDL_Window* window_ = nullptr;
  SDL_Renderer* renderer_ = nullptr;
  SDL_Texture* texture_ = nullptr;
  int w_ = 0;  // drawable size of the window
  int h_ = 0;
  int c_w = 0;  // size of the pictures
  int c_h = 0;
  LayoutRect rect_;
  bool fullscreen_ = false;
  bool haveFrame_ = false;
  int64_t lastPictureUs_ = 0;
  int64_t lastTitleUs_ = 0;
  uint64_t shownAtTitle_ = 0;
  uint64_t audioAtTitle_ = 0;
  uint64_t packetsAtTitle_ = 0;
  std::string title_;
};

}  // namespace demo
