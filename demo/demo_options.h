// Command line of pravik_demo, parsed into DemoOptions. Without arguments the
// player starts a receiver on port 8188 named "rivena0002", prints every trace
// line and opens a window per cast.
#pragma once

#include <string>
#include <vector>

namespace demo {

struct DemoOptions {
  bool help = false;
  int port = 8188;  // base TCP port: Pellor here, Pravik2 on port + 2
  std::string name = "rivena0002";
  std::string authCode;      // empty: the library's default
  std::string loginUser;     // empty: the library's default
  std::string loginPass;     // empty: no password asked for
  bool authCodeAll = false;  // every Pravik2 sender must present the auth code
  int nameServicePort = 0;   // 0: the library's default (8089)
  int mediaPortMin = 0;      // 0 with mediaPortMax 0: the library's range
  int mediaPortMax = 0;
  bool quiet = false;  // no trace lines on the console, errors still shown
  int windowWidth = 1280;
  int windowHeight = 720;
  int rotate = 0;           // 0, 90, 180 or 270 degrees clockwise
  char flip = 0;            // 0, 'h' or 'v'
  std::string audioDevice;  // empty: SDL's default output
  bool noAudio = false;
  bool fullscreen = false;
  std::string recordDir;      // empty: no recording
  bool headless = false;      // no window, no audio device
  bool stats = false;         // one line per second per cast
  bool waitKeyFrame = false;  // library default: no pictures after a loss until a key frame
  std::string timingLog;      // file of presentation times, for sync measurements
};

// Parses argv[1..]. "--opt value" and "--opt=value" are both accepted. On
// failure returns false with `error` set.
bool parseDemoOptions(const std::vector<std::string>& args, DemoOptions* out, std::string* error);

// The --help text, generated from the option table.
std::string demoUsage();

// "receiver rivena0002: Pellor 8188, Pravik2 8190, name service 8089"
std::string startupLine(const DemoOptions& o);

}  // namespace demo
