/*
 * Opens a window with its SDL renderer and paints text into such a renderer. SdlCanvas::open()
 * creates the window, then the renderer, and trades an OpenGL renderer that runs on the CPU for
 * SDL's software renderer; the other methods work on that pair and on the placement remembered for
 * leaving fullscreen. TextPainter does not depend on the canvas: once its open() succeeds it loads
 * fonts on demand, keeps them, and draws a line through a short-lived texture.
 */
#include "sdl_canvas.h"

#include <unistd.h>

#include <cstdlib>
#include <string>

namespace demo {

namespace {
const char* const kFont = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
const char* const kBoldFont = "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf";
}  // namespace

// Asks OpenGL itself through glGetString, looked up at run time by SDL, so a GL context must be
// current; without one the answer is false. Whatever cannot be found out also counts as false,
// which leaves the caller's renderer in place.
bool rasterizesOnTheCpu(SDL_Renderer* renderer) {
  SDL_RendererInfo info{};
  if (SDL_GetRendererInfo(renderer, &info) != 0 || info.name == nullptr) return false;
  const std::string name = info.name;
  if (name != "opengl" && name != "opengles2" && name != "opengles") return false;
  if (SDL_GL_GetCurrentContext() == nullptr) return false;
  using GetString = const unsigned char* (*)(unsigned);
  auto getString = reinterpret_cast<GetString>(SDL_GL_GetProcAddress("glGetString"));
  if (getString == nullptr) return false;
  constexpr unsigned kGlRenderer = 0x1F01;
  const unsigned char* r = getString(kGlRenderer);
  if (r == nullptr) return false;
  const std::string what = reinterpret_cast<const char*>(r);
  return what.find("llvmpipe") != std::string::npos || what.find("softpipe") != std::string::npos ||
         what.find("Software Rasterizer") != std::string::npos;
}

LayoutRect screenArea() {
  SDL_Rect b{};
  if (SDL_GetDisplayBounds(0, &b) != 0 || b.w <= 0 || b.h <= 0) return {0, 0, 1280, 720};
  return {b.x, b.y, b.w, b.h};
}

SdlCanvas::~SdlCanvas() {
  if (renderer_ != nullptr) SDL_DestroyRenderer(renderer_);
  if (window_ != nullptr) SDL_DestroyWindow(window_);
}

// Members are set as they are created, so a false return can leave a window without a renderer;
// the destructor copes with either. `place` is kept even for a fullscreen start, because
// setFullscreen(false) goes back to it.
bool SdlCanvas::open(const std::string& title, const LayoutRect& place, bool fullscreen,
                     std::string* why) {
  place_ = place;
  fullscreen_ = fullscreen;
  title_ = title;
  const LayoutRect at = fullscreen ? screenArea() : place;
  Uint32 flags = SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI;
  if (fullscreen) flags |= SDL_WINDOW_BORDERLESS;
  window_ = SDL_CreateWindow(title.c_str(), at.x, at.y, at.w, at.h, flags);
  if (window_ == nullptr) {
    *why = SDL_GetError();
    return false;
  }
  renderer_ = SDL_CreateRenderer(window_, -1, 0);
  if (renderer_ == nullptr) {
    *why = SDL_GetError();
    return false;
  }
  const char* asked = std::getenv("SDL_RENDER_DRIVER");
  if ((asked == nullptr || *asked == '\0') && rasterizesOnTheCpu(renderer_)) {
    // Drawing a YUV picture scaled through a software OpenGL runs a shader
    // per pixel on the CPU (and hands each picture to the rasterizer's
    // threads); SDL's software renderer only copies an RGB picture that
    // is already of the drawn size.
    SDL_DestroyRenderer(renderer_);
    // The window's own frame buffer (X shared memory), not one that SDL
    // would otherwise draw through OpenGL again.
    SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    renderer_ = SDL_CreateRenderer(window_, -1, SDL_RENDERER_SOFTWARE);
    if (renderer_ == nullptr) {
      *why = SDL_GetError();
      return false;
    }
  }
  // Asked of the renderer finally in use: SDL can also end up with its software renderer through
  // SDL_RENDER_DRIVER, without the swap above.
  SDL_RendererInfo info{};
  software_ =
      SDL_GetRendererInfo(renderer_, &info) == 0 && (info.flags & SDL_RENDERER_SOFTWARE) != 0;
  refreshSize();
  // Black at once: a new window shows whatever was on the screen under it
  // until its first picture.
  SDL_SetRenderDrawColor(renderer_, 0, 0, 0, 255);
  SDL_RenderClear(renderer_);
  SDL_RenderPresent(renderer_);
  return true;
}

SDL_Surface* SdlCanvas::drawnSurface() {
  if (!software_ || window_ == nullptr) return nullptr;
  // SDL may batch draw commands, and unflushed ones would be absent from the surface. The surface
  // belongs to the window, so the caller must not free it.
  SDL_RenderFlush(renderer_);
  return SDL_GetWindowSurface(window_);
}

void SdlCanvas::setTitle(const std::string& title) {
  // The event loop sets the grid's title every second; an unchanged one is not passed on to SDL.
  if (title == title_ || window_ == nullptr) return;
  title_ = title;
  SDL_SetWindowTitle(window_, title_.c_str());
}

void SdlCanvas::place(const LayoutRect& r) {
  place_ = r;
  if (fullscreen_ || window_ == nullptr) return;
  SDL_SetWindowPosition(window_, r.x, r.y);
  SDL_SetWindowSize(window_, r.w, r.h);
}

void SdlCanvas::setFullscreen(bool on) {
  if (window_ == nullptr || on == fullscreen_) return;
  fullscreen_ = on;
  const LayoutRect r = on ? screenArea() : place_;
  SDL_SetWindowBordered(window_, on ? SDL_FALSE : SDL_TRUE);
  SDL_SetWindowPosition(window_, r.x, r.y);
  SDL_SetWindowSize(window_, r.w, r.h);
  if (on) SDL_RaiseWindow(window_);
}

bool SdlCanvas::refreshSize() {
  int w = 0;
  int h = 0;
  // The output size is in pixels, which can exceed the window's size because open() allows high
  // DPI. Without a renderer it becomes 0x0.
  if (renderer_ != nullptr) SDL_GetRendererOutputSize(renderer_, &w, &h);
  const bool changed = w != w_ || h != h_;
  w_ = w;
  h_ = h;
  return changed;
}

TextPainter::~TextPainter() {
  for (auto& [key, f] : fonts_) TTF_CloseFont(f);
  if (ready_) TTF_Quit();
}

bool TextPainter::open(std::string* why) {
  if (TTF_Init() != 0) {
    *why = TTF_GetError();
    return false;
  }
  if (access(kFont, R_OK) != 0) {
    *why = std::string("no font at ") + kFont + " (fonts-dejavu-core)";
    // Undone here, since the destructor calls TTF_Quit only when ready_ was set.
    TTF_Quit();
    return false;
  }
  ready_ = true;
  return true;
}

// Loads each pair of size and weight once. A failed load is stored as null, so it is not tried
// again at every drawing. Bold falls back to the regular face when its file cannot be read.
TTF_Font* TextPainter::font(int px, bool bold) {
  auto key = std::make_pair(px, bold);
  auto it = fonts_.find(key);
  if (it != fonts_.end()) return it->second;
  TTF_Font* f = TTF_OpenFont(bold && access(kBoldFont, R_OK) == 0 ? kBoldFont : kFont, px);
  fonts_[key] = f;
  return f;
}

// Callers may use w and h only after a true result.
bool TextPainter::measure(const std::string& text, int px, bool bold, int* w, int* h) {
  TTF_Font* f = ready_ ? font(px, bold) : nullptr;
  return f != nullptr && TTF_SizeUTF8(f, text.c_str(), w, h) == 0;
}

void TextPainter::draw(SDL_Renderer* r, const std::string& text, int px, bool bold, int x, int y,
                       SDL_Color colour) {
  TTF_Font* f = ready_ && !text.empty() ? font(px, bold) : nullptr;
  if (f == nullptr) return;
  SDL_Surface* s = TTF_RenderUTF8_Blended(f, text.c_str(), colour);
  if (s == nullptr) return;
  SDL_Texture* t = SDL_CreateTextureFromSurface(r, s);
  if (t != nullptr) {
    const SDL_Rect dst{x, y, s->w, s->h};
    SDL_RenderCopy(r, t, nullptr, &dst);
    SDL_DestroyTexture(t);
  }
  SDL_FreeSurface(s);
}

}  // namespace demo
