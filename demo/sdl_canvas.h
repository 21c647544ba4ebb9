// One window of the player with its renderer (main thread only), and what
// it draws text with.
//
// Fullscreen is done by hand, so that it also works without a window manager
// (a kiosk has none, and there SDL's fullscreen only tells a window manager
// that is not there): the window loses its border and is moved and sized to
// the whole screen; leaving it puts the window back where it was placed.
#pragma once

#include <SDL.h>
#include <SDL_ttf.h>

#include <map>
#include <string>
#include <vector>

#include "player_layout.h"

namespace demo {

// The screen's area (the first display), or 1280x720 when SDL cannot say.
LayoutRect screenArea();
// True when the renderer is OpenGL on a software rasterizer.
bool rasterizesOnTheCpu(SDL_Renderer* renderer);

class SdlCanvas {
 public:
  SdlCanvas() = default;
  ~SdlCanvas();
  SdlCanvas(const SdlCanvas&) = delete;
  SdlCanvas& operator=(const SdlCanvas&) = delete;

  // Opens the window at `place` (or fullscreen); false with SDL's reason.
  bool open(const std::string& title, const LayoutRect& place, bool fullscreen, std::string* why);
  uint32_t windowId() const { return window_ != nullptr ? SDL_GetWindowID(window_) : 0; }
  SDL_Renderer* renderer() const { return renderer_; }
  // The software renderer's target, the window's frame buffer, with what
  // was drawn so far written to it; null for any other renderer.
  SDL_Surface* drawnSurface();
  // True when the renderer draws with the CPU: SDL's software renderer,
  // which the canvas takes in place of OpenGL when OpenGL itself is a
  // software rasterizer (Mesa's llvmpipe or softpipe: no GPU, a VM, Xvfb)
  // and SDL_RENDER_DRIVER does not name a renderer.
  // Pictures are then best handed over as RGB of the size they are drawn.
  bool software() const { return software_; }
  void setTitle(const std::string& title);
  const std::string& title() const { return title_; }
  // Where the window goes when it is not fullscreen (moved there now if it
  // is not).
  void place(const LayoutRect& r);
  void setFullscreen(bool on);
  bool fullscreen() const { return fullscreen_; }
  // Reads the drawable size again; true when it changed.
  bool refreshSize();
  int width() const { return w_; }
  int height() const { return h_; }

 private:
  SDL_Window* window_ = nullptr;
  SDL_Renderer* renderer_ = nullptr;
  LayoutRect place_;
  bool fullscreen_ = false;
  bool software_ = false;
  int w_ = 0;
  int h_ = 0;
  std::string title_;
};

// Text in DejaVu Sans (fonts-dejavu-core), rendered with SDL2_ttf.
class TextPainter {
 public:
  ~TextPainter();
  // False with the reason when SDL2_ttf or the font cannot be opened.
  bool open(std::string* why);
  bool ready() const { return ready_; }
  // Width and height of a line at `px` pixels.
  bool measure(const std::string& text, int px, bool bold, int* w, int* h);
  // Draws one line with its top-left corner at (x, y).
  void draw(SDL_Renderer* r, const std::string& text, int px, bool bold, int x, int y,
            SDL_Color colour);

 private:
  TTF_Font* font(int px, bool bold);

  bool ready_ = false;
  std::map<std::pair<int, bool>, TTF_Font*> fonts_;
};

}  // namespace demo
