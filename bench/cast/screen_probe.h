// Which picture a player shows, read from the screen of an X display (the
// bench's Xvfb): a thread polls the pixels of the frame marker
// (frame_marker.h) in the player's window about once a millisecond and
// notes the time each new picture number was first seen. It measures
// every player alike, with no help from the player: the time runs to the
// moment the picture is in the display's frame buffer.
//
// Error: a picture is seen by the first poll after the X server put it in
// the frame buffer, up to one poll period (about 1.1 ms) late, plus the
// poll request's trip to the server (tens of microseconds). The polls
// share the single-threaded X server with the player, which they may delay
// by about as much.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

namespace bench {

struct ScreenSighting {
  int64_t ns = 0;  // CLOCK_MONOTONIC just before the poll that saw it
  int number = 0;  // the picture's number in its loop
};

class ScreenProbe {
 public:
  ScreenProbe() = default;
  ~ScreenProbe();
  ScreenProbe(const ScreenProbe&) = delete;
  ScreenProbe& operator=(const ScreenProbe&) = delete;

  // Starts polling `display`; the pictures have `aspect` (width over
  // height) and are fitted into the player's window keeping it. The window
  // is the topmost viewable top-level window, looked up again whenever the
  // marker cannot be read for a while.
  bool start(const std::string& display, double aspect, std::string* error);
  // Stops and returns every change of the picture number seen.
  std::vector<ScreenSighting> stop();

 private:
  void run();

  void* display_ = nullptr;  // Display*
  double aspect_ = 16.0 / 9.0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::vector<ScreenSighting> seen_;
};

}  // namespace bench
