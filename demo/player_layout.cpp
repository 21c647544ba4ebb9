/*
 * Fits a picture into a window and finds the draw rectangle for a turned one.
 */
#include "player_layout.h"

namespace demo {

LayoutRect layoutPicture(int winW, int winH, int contentW, int contentH) {
  LayoutRect r;
  if (winW <= 0 || winH <= 0 || contentW <= 0 || contentH <= 0) return r;
  if (contentW == winW && contentH == winH) {
    r.w = winW;
    r.h = winH;
    return r;
  }
  // Tries full height, then full width: 1920 x 1080 in 1000 x 1000 gives width 1777, so 1000 x
  // 562.
  int w = static_cast<int>(static_cast<double>(contentW) * winH / contentH);
  int h = winH;
  if (w > winW) {
    w = winW;
    h = static_cast<int>(static_cast<long long>(contentH) * winW / contentW);
  }
  w &= ~1;
  h &= ~1;
  r.w = w;
  r.h = h;
  // Floor division: both differences are non-negative here.
  r.x = (winW - w) / 2;
  r.y = (winH - h) / 2;
  return r;
}

LayoutRect drawRectForRotation(const LayoutRect& shown, int rotate) {
  if (rotate != 90 && rotate != 270) return shown;
  LayoutRect r;
  r.w = shown.h;
  r.h = shown.w;
  // Keeps the centre: 400 x 300 at 0,0 becomes 300 x 400 at 50,-50.
  r.x = shown.x + (shown.w - shown.h) / 2;
  r.y = shown.y + (shown.h - shown.w) / 2;
  return r;
}

}  // namespace demo
