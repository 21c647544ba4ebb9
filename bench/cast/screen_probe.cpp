/*
 * Times the pictures a player shows by polling one row of its window's pixels on a separate
 * thread. start() opens the display and launches run(), which finds the window, samples the marker
 * cells as brightness values and has readFrameMarker() turn them into a number. Each change of
 * number goes into seen_, which needs no lock because the thread has it to itself until stop() has
 * joined.
 */
#include "screen_probe.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <time.h>

#include <cmath>

#include "frame_marker.h"

namespace bench {
namespace {

constexpr int64_t kPollNs = 1000000;
// Unreadable for this many polls: the window is looked up again.
constexpr int kLookAgainAfter = 50;

int64_t nowNs() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

// Windows go away under the probe (a player closing one to open another):
// Xlib's default handler would end the process.
int ignoreXError(Display*, XErrorEvent*) { return 0; }

struct Target {
  Window window = 0;
  int x = 0, y = 0, w = 0, h = 0;  // the picture inside the window
};

// The topmost viewable top-level window of a useful size, with the
// picture's place in it (centred, aspect kept, as every player draws it).
Target findTarget(Display* d, double aspect) {
  Target t;
  Window root = 0, parent = 0;
  Window* children = nullptr;
  unsigned n = 0;
  if (XQueryTree(d, DefaultRootWindow(d), &root, &parent, &children, &n) == 0) return t;
  // XQueryTree lists children from bottom to top, so walking backwards meets the topmost window
  // first.
  for (unsigned i = n; i-- > 0;) {
    XWindowAttributes a{};
    if (XGetWindowAttributes(d, children[i], &a) == 0 || a.map_state != IsViewable ||
        a.c_class != InputOutput || a.width < 64 || a.height < 36) {
      continue;
    }
    t.window = children[i];
    // A window wider than the picture gets bars at the sides, otherwise above and below: 1280x800
    // at 16:9 gives a 1280x720 picture with y = 40.
    if (a.width > a.height * aspect) {
      t.h = a.height;
      t.w = static_cast<int>(std::lround(a.height * aspect));
    } else {
      t.w = a.width;
      t.h = static_cast<int>(std::lround(a.width / aspect));
    }
    t.x = (a.width - t.w) / 2;
    t.y = (a.height - t.h) / 2;
    break;
  }
  if (children != nullptr) XFree(children);
  return t;
}

// Scales one colour field to 0..255 whatever its width: under mask 0xF800 a field value of 16
// becomes 16 * 255 / 31 = 131. An empty mask has to return early, or the shift loop would find no
// set bit.
int channel(unsigned long pixel, unsigned long mask) {
  if (mask == 0) return 0;
  int shift = 0;
  while (((mask >> shift) & 1u) == 0) ++shift;
  const unsigned long v = (pixel & mask) >> shift;
  const unsigned long max = mask >> shift;
  return static_cast<int>(v * 255 / max);
}

}  // namespace

ScreenProbe::~ScreenProbe() { stop(); }

bool ScreenProbe::start(const std::string& display, double aspect, std::string* error) {
  XSetErrorHandler(ignoreXError);
  Display* d = XOpenDisplay(display.c_str());
  if (d == nullptr) {
    *error = "screen probe: cannot open display " + display;
    return false;
  }
  display_ = d;
  aspect_ = aspect;
  stop_ = false;
  seen_.clear();
  thread_ = std::thread([this] { run(); });
  return true;
}

std::vector<ScreenSighting> ScreenProbe::stop() {
  stop_ = true;
  // The join comes before XCloseDisplay and the move of seen_, since run() uses both until it
  // returns.
  if (thread_.joinable()) thread_.join();
  if (display_ != nullptr) XCloseDisplay(static_cast<Display*>(display_));
  display_ = nullptr;
  return std::move(seen_);
}

void ScreenProbe::run() {
  Display* d = static_cast<Display*>(display_);
  Target target;
  // Starting at the limit makes the first pass look the window up.
  int unreadable = kLookAgainAfter;
  int last = -1;
  int64_t next = nowNs();
  while (!stop_) {
    if (unreadable >= kLookAgainAfter) {
      target = findTarget(d, aspect_);
      unreadable = 0;
    }
    const int64_t at = nowNs();
    int number = -1;
    if (target.window != 0) {
      const int row = target.y + static_cast<int>(kMarkerRow * target.h);
      XImage* img = XGetImage(d, target.window, target.x, row, static_cast<unsigned>(target.w), 1,
                              AllPlanes, ZPixmap);
      if (img != nullptr) {
        int brightness[kMarkerCells];
        for (int i = 0; i < kMarkerCells; ++i) {
          const unsigned long p = XGetPixel(img, static_cast<int>(markerColumn(i) * target.w), 0);
          const int r = channel(p, img->red_mask);
          const int g = channel(p, img->green_mask);
          const int b = channel(p, img->blue_mask);
          // The weights add up to 256, so the shift by 8 keeps white at 255.
          brightness[i] = (77 * r + 150 * g + 29 * b) >> 8;
        }
        XDestroyImage(img);
        number = readFrameMarker(brightness);
      }
    }
    if (number < 0) {
      ++unreadable;
    } else {
      unreadable = 0;
      // last survives unreadable polls, so a picture that reappears with the same number after a
      // gap is not noted twice.
      if (number != last) seen_.push_back({at, number});
      last = number;
    }
    next += kPollNs;
    const int64_t now = nowNs();
    // After a slow poll the missed beats are dropped instead of being made up in a burst.
    if (next < now) next = now;
    const timespec until{static_cast<time_t>(next / 1000000000),
                         static_cast<long>(next % 1000000000)};
    clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr);
  }
}

}  // namespace bench
