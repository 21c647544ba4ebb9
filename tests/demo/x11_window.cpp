/*
 * Finds a window by walking the display's window tree from the root and comparing name prefixes,
 * then sends it a close request over a connection opened for this one call.
 */
#include "x11_window.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstring>

namespace demo_test {

namespace {

// Searches depth first, testing a window before its children, and returns 0 when no name matches.
// Xlib allocates the name and the child list, so both are released with XFree.
Window findNamed(Display* d, Window w, const std::string& prefix) {
  char* name = nullptr;
  if (XFetchName(d, w, &name) != 0 && name != nullptr) {
    const bool match = std::strncmp(name, prefix.c_str(), prefix.size()) == 0;
    XFree(name);
    if (match) return w;
  }
  Window root = 0;
  Window parent = 0;
  Window* children = nullptr;
  unsigned n = 0;
  Window found = 0;
  if (XQueryTree(d, w, &root, &parent, &children, &n) != 0) {
    for (unsigned i = 0; i < n && found == 0; ++i) found = findNamed(d, children[i], prefix);
    if (children != nullptr) XFree(children);
  }
  return found;
}

}  // namespace

bool closeWindowNamed(const std::string& display, const std::string& namePrefix) {
  Display* d = XOpenDisplay(display.c_str());
  if (d == nullptr) return false;
  const Window w = findNamed(d, DefaultRootWindow(d), namePrefix);
  if (w != 0) {
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = w;
    e.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
    // Format 32 makes the data an array of longs, with the protocol atom first and the time
    // second.
    e.xclient.format = 32;
    e.xclient.data.l[0] = static_cast<long>(XInternAtom(d, "WM_DELETE_WINDOW", False));
    e.xclient.data.l[1] = CurrentTime;
    // With an empty event mask the event goes to the client that created the window.
    XSendEvent(d, w, False, NoEventMask, &e);
    XFlush(d);
  }
  XCloseDisplay(d);
  // True means the request was sent, not that the window has closed.
  return w != 0;
}

}  // namespace demo_test
