/*
 * Shows one cast's pictures in time with its sound, with pointer and figures drawn on top.
 * takeDuePicture() picks a picture from the player's pool and upload() makes it drawable: on an
 * accelerated canvas as a YUV texture, on a software canvas by keeping its size while held_ keeps
 * the picture, to be scaled as render() needs it. updateCursor() and updateFigures() refresh the
 * state that render() draws, and presented() reports the timing once the picture is out. open()
 * must have succeeded first, since upload() and render() use canvas_.
 */
#include "cast_view.h"

extern "C" {
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cstdio>

#include "console.h"

namespace demo {

namespace {

// A picture this much ahead of the sound clock is not waited for: the
// clocks disagree (a new cast, a sender's jump) and waiting would freeze it.
constexpr int64_t kMaxWaitUs = 500000;
// A picture due within this much is shown now.
constexpr int64_t kEarlyUs = 4000;

}  // namespace

CastView::CastView(std::shared_ptr<CastPlayer> player, const ViewSettings& settings)
    : player_(std::move(player)), settings_(settings) {}

// held_ goes back while player_ still keeps the pool alive. Textures go before own_, because
// destroying a renderer frees its textures too; a shared canvas must therefore outlive the view.
CastView::~CastView() {
  sws_freeContext(scaler_);
  if (held_ != nullptr) player_->pool().putFree(std::move(held_));
  if (texture_ != nullptr) SDL_DestroyTexture(texture_);
  if (cursorTexture_ != nullptr) SDL_DestroyTexture(cursorTexture_);
  own_.reset();
  // Pictures still waiting go back to the pool with the player.
  while (FrameRef f = player_->pool().popReady()) player_->pool().putFree(std::move(f));
}

bool CastView::open(SdlCanvas* shared, const LayoutRect& place) {
  title_ = player_->senderName() + " (" + player_->senderAddress() + ")";
  lastTitleUs_ = monotonicUs();
  if (shared != nullptr) {
    canvas_ = shared;
    return true;
  }
  own_ = std::make_unique<SdlCanvas>();
  std::string why;
  if (!own_->open(title_, place, settings_.fullscreen, &why)) {
    error("cannot open a window for cast %d: %s", player_->sessionId(), why.c_str());
    own_.reset();
    return false;
  }
  canvas_ = own_.get();
  return true;
}

// nextDueUs is only ever lowered, so the caller must set it beforehand and can pass it through
// several views.
bool CastView::takeDuePicture(int64_t nowUs, int64_t* nextDueUs) {
  // Before looking into the pool, so a picture that arrives during the loop signals again.
  player_->picturesTaken();
  PicturePool& pool = player_->pool();
  int64_t clock = 0;
  const bool timed = player_->audioClock(nowUs, &clock);
  FrameRef take;
  uint64_t skipped = 0;
  // With the clock at 1,000,000 us and an interval of 33,333, a picture stamped 960,000 is late
  // and dropped, 1,003,000 is near enough to take, 1,020,000 stays in the pool for 20,000 us more,
  // and 1,600,000 is taken at once because a wait of half a second or more is ruled out. Without a
  // clock, each waiting picture is taken in turn and the last one wins.
  while (FrameRef f = pool.frontReady()) {
    if (timed && clock - f->timestamp > frameInterval_) {
      // Behind its sound by more than a picture: never shown late.
      pool.putFree(pool.popReady());
      player_->countLate();
      continue;
    }
    if (timed && f->timestamp - clock > kEarlyUs && f->timestamp - clock < kMaxWaitUs) {
      *nextDueUs = std::min(*nextDueUs, nowUs + (f->timestamp - clock));
      break;
    }
    // A later picture is due as well, so the earlier one is given back unshown and counted as
    // dropped.
    if (take != nullptr) {
      pool.putFree(std::move(take));
      ++skipped;
    }
    take = pool.popReady();
  }
  if (skipped > 0) pool.countDropped(skipped);
  if (take == nullptr) return false;
  if (timed) {
    // Positive when the picture trails the sound: clock 1,000,000 and timestamp 990,000 give
    // 10,000.
    avOffsetUs_ = clock - take->timestamp;
    haveOffset_ = true;
  } else {
    haveOffset_ = false;
  }
  if (lastTimestamp_ != 0) {
    const int64_t step = take->timestamp - lastTimestamp_;
    // Only steps of 8 to 100 ms, 125 to 10 pictures a second, count as a picture interval; a pause
    // or a jump in the timestamps would otherwise distort the limit for late pictures.
    if (step >= 8000 && step <= 100000) frameInterval_ = step;
  }
  lastTimestamp_ = take->timestamp;
  upload(take);
  if (canvas_->software()) {
    // Kept: it is converted when drawn, at the size it is drawn.
    if (held_ != nullptr) pool.putFree(std::move(held_));
    held_ = std::move(take);
    heldConverted_ = false;
  } else {
    pool.putFree(std::move(take));
  }
  return haveFrame_;
}

void CastView::upload(const FrameRef& frame) {
  const int w = frame->width;
  const int h = frame->height;
  SDL_Renderer* r = canvas_->renderer();
  if (canvas_->software()) {
    if (w != pictureWidth_ || h != pictureHeight_) {
      debug("cast %d: pictures of %dx%d", player_->sessionId(), w, h);
    }
    pictureWidth_ = w;
    pictureHeight_ = h;
  } else if (texture_ == nullptr || w != pictureWidth_ || h != pictureHeight_) {
    if (texture_ != nullptr) SDL_DestroyTexture(texture_);
    texture_ = SDL_CreateTexture(r, SDL_PIXELFORMAT_IYUV, SDL_TEXTUREACCESS_STREAMING, w, h);
    pictureWidth_ = w;
    pictureHeight_ = h;
    debug("cast %d: pictures of %dx%d", player_->sessionId(), pictureWidth_, pictureHeight_);
  }
  if (!canvas_->software()) {
    if (texture_ == nullptr) return;
    // Straight from the planes the decoder wrote, whatever their padding.
    SDL_UpdateYUVTexture(texture_, nullptr, frame->planes[0], frame->pitches[0], frame->planes[1],
                         frame->pitches[1], frame->planes[2], frame->pitches[2]);
  }
  haveFrame_ = true;
  player_->countShown();
  lastPictureUs_ = monotonicUs();
  if (settings_.timing != nullptr && settings_.timing->enabled()) {
    unpresented_ = true;
    unpresentedTimestamp_ = frame->timestamp;
    unpresentedLuma_ = meanLuma(frame->planes[0], frame->pitches[0], w, h);
  }
}

void CastView::presented(int64_t nowUs) {
  if (!unpresented_) return;
  unpresented_ = false;
  settings_.timing->video(player_->sessionId(), nowUs, unpresentedTimestamp_, unpresentedLuma_);
}

// Returns whether the pointer needs drawing again. Sending the serial held here means the image
// bytes come only when they are new; otherwise c.image is empty and cursorImage_ is kept.
bool CastView::updateCursor() {
  CursorState c = player_->cursor(cursor_.imageSerial);
  bool changed = c.known != cursor_.known || c.hidden != cursor_.hidden || c.x != cursor_.x ||
                 c.y != cursor_.y;
  if (c.imageSerial != cursor_.imageSerial) {
    changed = true;
    if (!decodeCursorImage(c.image.data(), c.image.size(), &cursorImage_)) {
      debug("cast %d: pointer image of %zu bytes not read, an arrow instead", player_->sessionId(),
            c.image.size());
      cursorImage_ = builtInArrow();
    }
    if (cursorTexture_ != nullptr) SDL_DestroyTexture(cursorTexture_);
    cursorTexture_ = nullptr;
  }
  c.image.clear();
  cursor_ = std::move(c);
  return changed;
}

bool CastView::convertHeld(int w, int h) {
  if (held_ == nullptr || w <= 0 || h <= 0) return texture_ != nullptr;
  SDL_Renderer* r = canvas_->renderer();
  if (texture_ == nullptr || w != textureWidth_ || h != textureHeight_) {
    if (texture_ != nullptr) SDL_DestroyTexture(texture_);
    // XRGB, the window surface's own format: drawing it is a copy.
    texture_ = SDL_CreateTexture(r, SDL_PIXELFORMAT_RGB888, SDL_TEXTUREACCESS_STREAMING, w, h);
    textureWidth_ = w;
    textureHeight_ = h;
    heldConverted_ = false;
    if (texture_ == nullptr) return false;
    SDL_SetTextureBlendMode(texture_, SDL_BLENDMODE_NONE);
  }
  // A redraw at the same size reuses the converted pixels; a new picture or a new size clears the
  // flag.
  if (heldConverted_) return true;
  void* pixels = nullptr;
  int pitch = 0;
  if (SDL_LockTexture(texture_, nullptr, &pixels, &pitch) != 0) return false;
  heldConverted_ = scaleHeldInto(static_cast<uint8_t*>(pixels), pitch, w, h);
  SDL_UnlockTexture(texture_);
  return heldConverted_;
}

bool CastView::scaleHeldInto(uint8_t* pixels, int pitch, int w, int h) {
  // The call frees the old context when sizes have changed and returns another, so its result must
  // replace scaler_.
  scaler_ = sws_getCachedContext(scaler_, held_->width, held_->height, AV_PIX_FMT_YUV420P, w, h,
                                 AV_PIX_FMT_BGR0, SWS_BILINEAR, nullptr, nullptr, nullptr);
  if (scaler_ == nullptr) return false;
  uint8_t* dst[4] = {pixels, nullptr, nullptr, nullptr};
  int dstPitch[4] = {pitch, 0, 0, 0};
  sws_scale(scaler_, held_->planes, held_->pitches, 0, held_->height, dst, dstPitch);
  return true;
}

// The scaler writes without clipping, so a rectangle reaching outside the surface is refused and
// render() falls back to the texture.
bool CastView::convertIntoFrameBuffer(const LayoutRect& d) {
  if (held_ == nullptr || d.w <= 0 || d.h <= 0) return false;
  SDL_Surface* s = canvas_->drawnSurface();
  // The X frame buffer is XRGB, what the scaler writes as BGR0.
  if (s == nullptr || s->format->format != SDL_PIXELFORMAT_RGB888 || d.x < 0 || d.y < 0 ||
      d.x + d.w > s->w || d.y + d.h > s->h || SDL_MUSTLOCK(s)) {
    return false;
  }
  uint8_t* at = static_cast<uint8_t*>(s->pixels) + static_cast<size_t>(d.y) * s->pitch +
                static_cast<size_t>(d.x) * 4;
  return scaleHeldInto(at, s->pitch, d.w, d.h);
}

void CastView::render(const LayoutRect& area, TextPainter* text, bool overlay) {
  SDL_Renderer* r = canvas_->renderer();
  if (!haveFrame_) return;
  const bool turned = settings_.rotate == 90 || settings_.rotate == 270;
  // A quarter turn swaps width and height for the fit: 1920x1080 is laid out as 1080x1920.
  LayoutRect shown = layoutPicture(area.w, area.h, turned ? pictureHeight_ : pictureWidth_,
                                   turned ? pictureWidth_ : pictureHeight_);
  shown.x += area.x;
  shown.y += area.y;
  // SDL_RenderCopyEx() turns the target about its centre, so a picture on its side needs a
  // rectangle other than the one seen; `shown` is kept for the pointer.
  const LayoutRect d = drawRectForRotation(shown, settings_.rotate);
  // The direct way skips the texture but cannot turn or mirror. It scales the held picture at each
  // call, as heldConverted_ covers the texture only.
  if (!(canvas_->software() && settings_.rotate == 0 && settings_.flip == 0 &&
        convertIntoFrameBuffer(d))) {
    if (canvas_->software() && !convertHeld(d.w, d.h)) return;
    if (texture_ == nullptr) return;
    const SDL_Rect dst{d.x, d.y, d.w, d.h};
    int flip = SDL_FLIP_NONE;
    if (settings_.flip == 'h') flip = SDL_FLIP_HORIZONTAL;
    if (settings_.flip == 'v') flip = SDL_FLIP_VERTICAL;
    SDL_RenderCopyEx(r, texture_, nullptr, &dst, settings_.rotate, nullptr,
                     static_cast<SDL_RendererFlip>(flip));
  }

  if (cursor_.known && !cursor_.hidden) {
    if (cursorImage_.pixels.empty()) cursorImage_ = builtInArrow();
    if (cursorTexture_ == nullptr) {
      cursorTexture_ = SDL_CreateTexture(r, SDL_PIXELFORMAT_RGBA32, SDL_TEXTUREACCESS_STATIC,
                                         cursorImage_.width, cursorImage_.height);
      if (cursorTexture_ != nullptr) {
        SDL_UpdateTexture(cursorTexture_, nullptr, cursorImage_.pixels.data(),
                          cursorImage_.width * 4);
        SDL_SetTextureBlendMode(cursorTexture_, SDL_BLENDMODE_BLEND);
      }
    }
    if (cursorTexture_ != nullptr) {
      int sx = 0;
      int sy = 0;
      double scale = 1.0;
      pictureToScreen(shown, pictureWidth_, pictureHeight_, settings_.rotate, settings_.flip,
                      cursor_.x, cursor_.y, &sx, &sy, &scale);
      // Rounded to the nearest pixel and at least 1, so a small pointer does not vanish: width 1
      // at scale 0.3 would round to 0.
      const int w = std::max(1, static_cast<int>(cursorImage_.width * scale + 0.5));
      const int h = std::max(1, static_cast<int>(cursorImage_.height * scale + 0.5));
      // The image is moved so that its hot spot lies on the pointer position: hotX 10 at scale 0.5
      // shifts it 5 pixels left. It stays upright even when the picture is turned.
      const SDL_Rect at{sx - static_cast<int>(cursorImage_.hotX * scale),
                        sy - static_cast<int>(cursorImage_.hotY * scale), w, h};
      SDL_RenderCopy(r, cursorTexture_, nullptr, &at);
    }
  }

  if (overlay && text != nullptr && text->ready() && !figures_.empty()) {
    // A height of 720 gives 30 pixels, 1080 gives 45 and is held to 32, 240 gives 10 and is raised
    // to 14.
    const int px = std::clamp(area.h / 24, 14, 32);
    int y = area.y + px / 2;
    int widest = 0;
    for (const std::string& l : figures_) {
      int w = 0;
      int h = 0;
      if (text->measure(l, px, false, &w, &h)) widest = std::max(widest, w);
    }
    SDL_SetRenderDrawBlendMode(r, SDL_BLENDMODE_BLEND);
    SDL_SetRenderDrawColor(r, 0, 0, 0, 170);
    // About half a text size of margin at the sides: at px 30 five lines take 5 * 40 + 15 = 215
    // pixels of height.
    const SDL_Rect back{area.x + px / 4, y - px / 4, widest + px,
                        static_cast<int>(figures_.size()) * (px + px / 3) + px / 2};
    SDL_RenderFillRect(r, &back);
    for (const std::string& l : figures_) {
      text->draw(r, l, px, false, area.x + px * 3 / 4, y, SDL_Color{255, 255, 255, 255});
      y += px + px / 3;
    }
  }
}

void CastView::updateFigures(int64_t nowUs) {
  const int64_t span = nowUs - lastTitleUs_;
  // Rates below divide by the real span, which may exceed a second: 30 pictures in 1,200,000 us
  // are 25 a second.
  if (span < 1000000) return;
  const CastFigures f = player_->figures();
  const double fps = static_cast<double>(f.shown - shownAtTitle_) * 1e6 / static_cast<double>(span);
  PravikChannelStats net;
  const bool haveNet = player_->network(&net);
  std::string title = player_->senderName() + " (" + player_->senderAddress() + ")";
  if (pictureWidth_ > 0) {
    char size[64];
    std::snprintf(size, sizeof(size), " - %dx%d - %.0f fps", pictureWidth_, pictureHeight_, fps);
    title += size;
  }
  // Frozen while the cast still arrives: the library withholds pictures
  // until the next key frame.
  const bool arriving =
      f.audioBlocks > audioAtTitle_ || (haveNet && net.rtpPacketsReceived > packetsAtTitle_);
  if (settings_.waitKeyFrame && arriving && nowUs - lastPictureUs_ > 500000) {
    title += " - waiting for a key frame";
  }
  title_ = title;
  if (own_ != nullptr) own_->setTitle(title_);

  char line[160];
  figures_.clear();
  figures_.push_back(title_);
  const double kbits =
      static_cast<double>(f.videoBytes - bytesAtTitle_) * 8.0 * 1000.0 / static_cast<double>(span);
  std::snprintf(line, sizeof(line), "%.0f pictures/s, %.0f kbit/s", fps, kbits);
  figures_.push_back(line);
  if (haveNet) {
    const uint64_t got = net.rtpPacketsReceived - packetsAtTitle_;
    const uint64_t lost = net.rtpPacketsLost - lostAtTitle_;
    // 98 received and 2 lost give 2.0%; the test covers a span without packets.
    const double share = got + lost > 0 ? 100.0 * static_cast<double>(lost) / (got + lost) : 0;
    std::snprintf(line, sizeof(line), "loss %.1f%% (%llu packets), jitter %.1f ms", share,
                  static_cast<unsigned long long>(lost), net.videoJitterUs / 1000.0);
    figures_.push_back(line);
    // Moved on only when figures came, so after a gap the next loss covers the whole time since
    // the last sample.
    packetsAtTitle_ = net.rtpPacketsReceived;
    lostAtTitle_ = net.rtpPacketsLost;
  }
  std::snprintf(line, sizeof(line), "decode %.1f ms", player_->decodeTimeUs() / 1000.0);
  figures_.push_back(line);
  if (haveOffset_) {
    std::snprintf(line, sizeof(line), "picture %+.0f ms behind the sound, %llu late dropped",
                  avOffsetUs_ / 1000.0, static_cast<unsigned long long>(f.late));
  } else {
    std::snprintf(line, sizeof(line), "no sound clock, %llu late dropped",
                  static_cast<unsigned long long>(f.late));
  }
  figures_.push_back(line);

  // Last, because the differences above need the previous values.
  lastTitleUs_ = nowUs;
  shownAtTitle_ = f.shown;
  audioAtTitle_ = f.audioBlocks;
  bytesAtTitle_ = f.videoBytes;
}

}  // namespace demo
