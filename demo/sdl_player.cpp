/*
 * Pictures come out of the player's pool, the newest is uploaded to a texture and drawn, and every
 * frame popped here goes back with putFree. open() has to succeed before the drawing and event
 * methods run, as they use window_ and renderer_ unchecked. The window's output size (w_, h_) and
 * the picture size (c_w, c_h) together determine rect_, so a change of either goes through
 * relayout() before draw(). The title works from counter differences since its last refresh.
 */
#include "sdl_player.h"

#include "console.h"

namespace demo {

MySDLPlayer::MySDLPlayer(std::shared_ptr<DemoMirrorPLayer> player, const ViewSettings& settings)
    : player_(std::move(player)), settings_(settings), fullscreen_(settings.fullscreen) {}

MySDLPlayer::~MySDLPlayer() {
  // Reverse order of creation: the texture belongs to the renderer and the renderer to the window.
  // The null checks cover an open() that failed halfway.
  if (texture_ != nullptr) SDL_DestroyTexture(texture_);
  if (renderer_ != nullptr) SDL_DestroyRenderer(renderer_);
  if (window_ != nullptr) SDL_DestroyWindow(window_);
  // Pictures still waiting go back to the pool with the player.
  while (FrameRef f = player_->pool().popReady()) player_->pool().putFree(std::move(f));
}

bool MySDLPlayer::open() {
  info("refresh_video start w:%d h:%d", settings_.windowWidth, settings_.windowHeight);
  Uint32 flags = SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI;
  if (fullscreen_) flags |= SDL_WINDOW_FULLSCREEN_DESKTOP;
  title_ = "pravik_demo: cast " + std::to_string(player_->sessionId());
  window_ = SDL_CreateWindow(title_.c_str(), SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED,
                             settings_.windowWidth, settings_.windowHeight, flags);
  if (window_ == nullptr) {
    error("cannot open a window for cast %d: %s", player_->sessionId(), SDL_GetError());
    return false;
  }
  renderer_ = SDL_CreateRenderer(window_, -1, 0);
  if (renderer_ == nullptr) {
    error("cannot draw in the window of cast %d: %s", player_->sessionId(), SDL_GetError());
    return false;
  }
  // Output size is in pixels and can exceed the window size on a high-DPI display: 1280x720 at
  // scale 2 gives 2560x1440.
  SDL_GetRendererOutputSize(renderer_, &w_, &h_);
  // Starts the first title interval here, so the first rate isn't averaged over the clock's whole
  // run.
  lastTitleUs_ = monotonicUs();
  return true;
}

uint32_t MySDLPlayer::windowId() const { return window_ != nullptr ? SDL_GetWindowID(window_) : 0; }

void MySDLPlayer::showPictures() {
  player_->picturesTaken();
  FrameRef newest;
  uint64_t skipped = 0;
  // Each newer frame sends the one held before it back to the pool: with three ready, two are
  // returned, skipped is 2 and the third is shown.
  while (FrameRef f = player_->pool().popReady()) {
    if (newest != nullptr) {
      player_->pool().putFree(std::move(newest));
      ++skipped;
    }
    newest = std::move(f);
  }
  if (skipped > 0) player_->pool().countDropped(skipped);
  if (newest == nullptr) return;
  const int w = newest->width;
  const int h = newest->height;
  // A texture's size is fixed at creation, so a new picture size needs a new one. If creation
  // fails, texture_ stays null and the next picture tries again.
  if (texture_ == nullptr || w != c_w || h != c_h) {
    if (texture_ != nullptr) SDL_DestroyTexture(texture_);
    texture_ =
        SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_IYUV, SDL_TEXTUREACCESS_STREAMING, w, h);
    c_w = w;
    c_h = h;
    info("c_w:%d c_h:%d", c_w, c_h);
    relayout();
    info("CHANGE_WH_EVENT sdlRect x:%d y:%d w:%d h:%d w_:%d h_:%d c_w:%d c_h:%d", rect_.x, rect_.y,
         rect_.w, rect_.h, w_, h_, c_w, c_h);
  }
  if (texture_ != nullptr) {
    // Chroma sides round up, so odd sizes keep their last column and row: 5x3 has 3x2 chroma
    // planes, with U at byte 15 and V at byte 21.
    const int cw = (w + 1) / 2;
    const int ch = (h + 1) / 2;
    const uint8_t* y = newest->data.data();
    const uint8_t* u = y + static_cast<size_t>(w) * h;
    const uint8_t* v = u + static_cast<size_t>(cw) * ch;
    SDL_UpdateYUVTexture(texture_, nullptr, y, w, u, cw, v, cw);
    haveFrame_ = true;
    draw();
    player_->countShown();
    lastPictureUs_ = monotonicUs();
    if (settings_.timing != nullptr && settings_.timing->enabled()) {
      settings_.timing->video(player_->sessionId(), lastPictureUs_, newest->timestamp,
                              meanLuma(y, w, h));
    }
  }
  // Given back only now, because y points into this buffer until meanLuma() has read it.
  player_->pool().putFree(std::move(newest));
}

void MySDLPlayer::relayout() {
  // A quarter turn swaps the sides: 1920x1080 is laid out as 1080x1920.
  const bool turned = settings_.rotate == 90 || settings_.rotate == 270;
  rect_ = layoutPicture(w_, h_, turned ? c_h : c_w, turned ? c_w : c_h);
}

void MySDLPlayer::draw() {
  SDL_SetRenderDrawColor(renderer_, 0, 0, 0, 255);
  SDL_RenderClear(renderer_);
  if (haveFrame_ && texture_ != nullptr) {
    // SDL scales the picture into dst first and then turns it about the centre of dst, so rect_,
    // laid out for the turned picture, can't be passed directly.
    const LayoutRect d = drawRectForRotation(rect_, settings_.rotate);
    const SDL_Rect dst{d.x, d.y, d.w, d.h};
    int flip = SDL_FLIP_NONE;
    if (settings_.flip == 'h') flip = SDL_FLIP_HORIZONTAL;
    if (settings_.flip == 'v') flip = SDL_FLIP_VERTICAL;
    SDL_RenderCopyEx(renderer_, texture_, nullptr, &dst, settings_.rotate, nullptr,
                     static_cast<SDL_RendererFlip>(flip));
  }
  SDL_RenderPresent(renderer_);
}

void MySDLPlayer::onWindowEvent(const SDL_WindowEvent& e) {
  int w = 0;
  int h = 0;
  // Compared on every window event, whatever its type, so a size change is caught without relying
  // on the event's own numbers.
  SDL_GetRendererOutputSize(renderer_, &w, &h);
  if (w != w_ || h != h_) {
    w_ = w;
    h_ = h;
    relayout();
    info("SDL_WINDOWEVENT sdlRect x:%d y:%d w:%d h:%d w_:%d h_:%d c_w:%d c_h:%d", rect_.x, rect_.y,
         rect_.w, rect_.h, w_, h_, c_w, c_h);
    draw();
  } else if (e.event == SDL_WINDOWEVENT_EXPOSED) {
    draw();
  }
}

void MySDLPlayer::toggleFullscreen() {
  fullscreen_ = !fullscreen_;
  SDL_SetWindowFullscreen(window_, fullscreen_ ? SDL_WINDOW_FULLSCREEN_DESKTOP : 0);
}

void MySDLPlayer::updateTitle(int64_t nowUs) {
  const int64_t span = nowUs - lastTitleUs_;
  if (span < 1000000) return;
  const CastFigures f = player_->figures();
  // 45 more pictures over 1,500,000 us give 30 fps.
  const double fps = static_cast<double>(f.shown - shownAtTitle_) * 1e6 / static_cast<double>(span);
  PravikChannelStats net;
  const bool haveNet = player_->network(&net);
  std::string title = "pravik_demo: cast " + std::to_string(player_->sessionId());
  if (haveNet && net.senderAddress[0] != '\0') title += std::string(" from ") + net.senderAddress;
  if (c_w > 0) {
    char size[64];
    std::snprintf(size, sizeof(size), " - %dx%d - %.0f fps", c_w, c_h, fps);
    title += size;
  }
  // Frozen while the cast still arrives: the library withholds pictures
  // until the next key frame.
  const bool arriving =
      f.audioBlocks > audioAtTitle_ || (haveNet && net.rtpPacketsReceived > packetsAtTitle_);
  // Requiring sound or packets since the last refresh keeps a silent sender from being reported as
  // waiting.
  if (settings_.waitKeyFrame && arriving && nowUs - lastPictureUs_ > 500000) {
    title += " - waiting for a key frame";
  }
  if (title != title_) {
    title_ = title;
    SDL_SetWindowTitle(window_, title_.c_str());
  }
  lastTitleUs_ = nowUs;
  shownAtTitle_ = f.shown;
  audioAtTitle_ = f.audioBlocks;
  // Without network figures the old count stays as the base for the next comparison.
  if (haveNet) packetsAtTitle_ = net.rtpPacketsReceived;
}

}  // namespace demo
