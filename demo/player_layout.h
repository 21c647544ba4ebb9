// Where a cast's picture goes in its window: the largest rectangle of the
// picture's aspect ratio inside the window, centred, with even sides.
#pragma once

#include <vector>

namespace demo {

struct LayoutRect {
  int x = 0;
  int y = 0;
  int w = 0;
  int h = 0;
};

// Window winW x winH, picture contentW x contentH (after rotation). A
// picture of the window's size fills it; an empty one gives an empty rect.
LayoutRect layoutPicture(int winW, int winH, int contentW, int contentH);

// The rectangle to draw an unrotated picture into so that, turned by
// `rotate` degrees about its centre, it covers `shown`.
LayoutRect drawRectForRotation(const LayoutRect& shown, int rotate);

}  // namespace demo

namespace demo {

// The places of `count` casts on a screen (or in one window) of this size,
// in order, none overlapping: one cast the whole area, two the left and
// right halves, three or four the quarters (left to right, top to bottom).
// Sides are even; a count above four gives quarters for the first four and
// the whole area for the rest.
std::vector<LayoutRect> tileAreas(const LayoutRect& area, int count);

// A window of wantW x wantH centred on the screen, made smaller (aspect
// kept) when it does not fit.
LayoutRect centredWindow(const LayoutRect& screen, int wantW, int wantH);

// Where the point (x, y) of a picW x picH picture lands on the screen when
// the picture is shown in `shown` (the rectangle layoutPicture gave, which
// is the turned picture's), turned `rotate` degrees clockwise and then
// mirrored ('h', 'v' or 0). `scale` (optional) receives screen pixels per
// picture pixel.
void pictureToScreen(const LayoutRect& shown, int picW, int picH, int rotate, char flip, int x,
                     int y, int* sx, int* sy, double* scale = nullptr);

bool overlaps(const LayoutRect& a, const LayoutRect& b);
bool inside(const LayoutRect& inner, const LayoutRect& outer);

}  // namespace demo
