/*
 * Works out window and picture rectangles by integer geometry, without any state. layoutPicture()
 * gives the rectangle a turned picture covers; drawRectForRotation() turns that into the one to
 * draw into, and pictureToScreen() maps picture points onto it. tileAreas() and centredWindow()
 * place whole casts and windows.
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
  // Full height is tried first, then full width if that is too wide. A 1080x1920 picture in a
  // 1920x1080 window gets w = 607, made even as 606, and x = 657. The products are formed in
  // double and long long so that they cannot overflow int.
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
  // Keeps the centre while the sides swap: 606x1080 at (657, 0) becomes 1080x606 at (420, 237),
  // both centred on (960, 540).
  r.x = shown.x + (shown.w - shown.h) / 2;
  r.y = shown.y + (shown.h - shown.w) / 2;
  return r;
}

}  // namespace demo

namespace demo {

std::vector<LayoutRect> tileAreas(const LayoutRect& area, int count) {
  std::vector<LayoutRect> out;
  if (count <= 0) return out;
  if (count == 1) return {area};
  // Rounding down to even can leave a strip uncovered at the right or bottom: a width of 1366
  // gives halves of 682, and 2 pixels remain.
  const int halfW = (area.w / 2) & ~1;
  const int halfH = (area.h / 2) & ~1;
  if (count == 2) {
    out.push_back({area.x, area.y, halfW, area.h & ~1});
    out.push_back({area.x + halfW, area.y, halfW, area.h & ~1});
    return out;
  }
  for (int i = 0; i < count; ++i) {
    const int q = i < 4 ? i : 0;
    if (i >= 4) {
      out.push_back(area);
      continue;
    }
    out.push_back({area.x + (q % 2) * halfW, area.y + (q / 2) * halfH, halfW, halfH});
  }
  return out;
}

LayoutRect centredWindow(const LayoutRect& screen, int wantW, int wantH) {
  LayoutRect r{0, 0, wantW, wantH};
  // One side too large is enough to shrink both. The offsets below start from screen.x and
  // screen.y, which need not be 0.
  if (wantW > screen.w || wantH > screen.h) {
    const LayoutRect fit = layoutPicture(screen.w, screen.h, wantW, wantH);
    r.w = fit.w;
    r.h = fit.h;
  }
  r.x = screen.x + (screen.w - r.w) / 2;
  r.y = screen.y + (screen.h - r.h) / 2;
  return r;
}

void pictureToScreen(const LayoutRect& shown, int picW, int picH, int rotate, char flip, int x,
                     int y, int* sx, int* sy, double* scale) {
  if (picW <= 0 || picH <= 0) {
    *sx = shown.x;
    *sy = shown.y;
    if (scale != nullptr) *scale = 1.0;
    return;
  }
  // The point in the turned picture (its sides swapped at 90 and 270).
  double tx = x;
  double ty = y;
  double tw = picW;
  double th = picH;
  switch (rotate) {
    case 90:
      // With a 1920x1080 picture, the top left point (0, 0) goes to (1079, 0), the top right of
      // the turned 1080x1920 picture.
      tx = picH - 1 - y;
      ty = x;
      tw = picH;
      th = picW;
      break;
    case 180:
      tx = picW - 1 - x;
      ty = picH - 1 - y;
      break;
    case 270:
      tx = y;
      ty = picW - 1 - x;
      tw = picH;
      th = picW;
      break;
    default: break;
  }
  if (flip == 'h') tx = tw - 1 - tx;
  if (flip == 'v') ty = th - 1 - ty;
  // The horizontal scale, also the one reported. Rows use their own ratio above, because rounding
  // the sides to even can make the two differ slightly.
  const double k = static_cast<double>(shown.w) / tw;
  *sx = shown.x + static_cast<int>(tx * k);
  *sy = shown.y + static_cast<int>(ty * static_cast<double>(shown.h) / th);
  if (scale != nullptr) *scale = k;
}

bool overlaps(const LayoutRect& a, const LayoutRect& b) {
  // Strict comparisons: rectangles that only share an edge, as neighbouring tiles do, do not
  // overlap.
  return a.x < b.x + b.w && b.x < a.x + a.w && a.y < b.y + b.h && b.y < a.y + a.h;
}

bool inside(const LayoutRect& inner, const LayoutRect& outer) {
  return inner.x >= outer.x && inner.y >= outer.y && inner.x + inner.w <= outer.x + outer.w &&
         inner.y + inner.h <= outer.y + outer.h;
}

}  // namespace demo
