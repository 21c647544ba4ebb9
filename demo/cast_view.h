// The picture of one cast on the screen (main thread only): an IYUV
// streaming texture of the picture's size drawn into an area of a window
// with its aspect ratio kept (turned and mirrored as asked), the sender's
// pointer on it, and with S the figures of the cast. The window is the
// cast's own, or the one window of --grid shared by every cast. On a canvas
// that draws with the CPU the texture is RGB of the drawn size instead,
// converted and scaled from the picture (kept until the next) when drawn.
//
// Pictures are presented by the sound clock of the cast: a picture waits
// until its sound is heard, and one that is more than a picture's interval
// behind its sound is given up (counted as late) instead of shown late.
// Without sound a picture is shown as soon as it is decoded.
#pragma once

#include <SDL.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "cast_player.h"
#include "cursor_image.h"
#include "player_layout.h"
#include "sdl_canvas.h"
#include "timing_log.h"

struct SwsContext;

namespace demo {

struct ViewSettings {
  int windowWidth = 1280;
  int windowHeight = 720;
  int rotate = 0;
  char flip = 0;
  bool fullscreen = false;
  bool grid = false;
  bool idleScreen = true;
  std::string audioDevice;    // empty: SDL's default
  bool waitKeyFrame = false;  // say so in the title while the picture is frozen
  int volume = 100;
  TimingLog* timing = nullptr;
};

class CastView {
 public:
  CastView(std::shared_ptr<CastPlayer> player, const ViewSettings& settings);
  ~CastView();
  CastView(const CastView&) = delete;
  CastView& operator=(const CastView&) = delete;

  // With `shared` null the view opens a window of its own at `place`.
  bool open(SdlCanvas* shared, const LayoutRect& place);
  SdlCanvas& canvas() { return *canvas_; }
  bool ownsWindow() const { return own_ != nullptr; }
  CastPlayer& player() { return *player_; }
  const std::shared_ptr<CastPlayer>& playerRef() const { return player_; }

  // Takes the picture that is due at nowUs, if any, into the texture (true:
  // draw again); `nextDueUs` is lowered to when the next waiting picture is
  // due.
  bool takeDuePicture(int64_t nowUs, int64_t* nextDueUs);
  // Reads the pointer; true when it changed what is drawn.
  bool updateCursor();
  // Draws the picture, the pointer and (overlay) the figures into `area` of
  // the canvas. The caller clears and presents.
  void render(const LayoutRect& area, TextPainter* text, bool overlay);
  // The caller presented what render() drew at nowUs (the timing log's time
  // of the picture taken last).
  void presented(int64_t nowUs);
  // Once a second: title and figures.
  void updateFigures(int64_t nowUs);
  const std::string& title() const { return title_; }

 private:
  void upload(const FrameRef& frame);
  // The software canvas's texture: the held picture as RGB of w x h.
  bool convertHeld(int w, int h);
  // The software canvas unturned: the held picture converted straight into
  // the window's frame buffer at d, with no texture to copy it from. False
  // when the frame buffer does not take it that way.
  bool convertIntoFrameBuffer(const LayoutRect& d);
  // The held picture scaled to w x h as XRGB (BGR0) rows of `pitch` bytes at
  // `pixels`; false when the scaler cannot be made.
  bool scaleHeldInto(uint8_t* pixels, int pitch, int w, int h);

  std::shared_ptr<CastPlayer> player_;
  const ViewSettings settings_;
  std::unique_ptr<SdlCanvas> own_;
  SdlCanvas* canvas_ = nullptr;
  SDL_Texture* texture_ = nullptr;
  // Software canvas: the picture taken last, converted when drawn.
  FrameRef held_;
  bool heldConverted_ = false;
  int textureWidth_ = 0;
  int textureHeight_ = 0;
  SwsContext* scaler_ = nullptr;
  int pictureWidth_ = 0;  // size of the pictures
  int pictureHeight_ = 0;
  bool haveFrame_ = false;
  int64_t lastPictureUs_ = 0;
  int64_t lastTimestamp_ = 0;  // of the picture taken last
  int64_t frameInterval_ = 33333;
  int64_t avOffsetUs_ = 0;  // sound minus picture when it was taken
  bool haveOffset_ = false;
  // The picture taken last, for the timing log once it is presented.
  bool unpresented_ = false;
  int64_t unpresentedTimestamp_ = 0;
  int unpresentedLuma_ = 0;
  // The pointer.
  CursorState cursor_;
  SDL_Texture* cursorTexture_ = nullptr;
  RgbaImage cursorImage_;
  // Once a second.
  int64_t lastTitleUs_ = 0;
  uint64_t shownAtTitle_ = 0;
  uint64_t audioAtTitle_ = 0;
  uint64_t packetsAtTitle_ = 0;
  uint64_t lostAtTitle_ = 0;
  uint64_t bytesAtTitle_ = 0;
  std::string title_;
  std::vector<std::string> figures_;
};

}  // namespace demo
