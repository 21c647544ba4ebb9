// Where a cast's picture goes in its window: the largest rectangle of the
// picture's aspect ratio inside the window, centred, with even sides.
#pragma once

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
