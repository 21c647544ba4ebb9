// Command line of pravik_demo, parsed into DemoOptions. Without arguments the
// player starts a receiver on port 8188 named "rivena0002", prints every trace
// line and opens a window per cast.
#pragma once

#include <string>
#include <vector>

namespace demo {

// How much the console shows: the player's own lines and the library's trace.
enum class LogLevel { kError = 0, kWarning = 1, kInfo = 2, kDebug = 3 };

struct DemoOptions {
  bool help = false;
  bool version = false;
  int port = 8188;  // base TCP port: Pellor here, Pravik2 on port + 2
  std::string name = "rivena0002";
  std::string authCode;      // empty: the library's default
  std::string loginUser;     // empty: the library's default
  std::string loginPass;     // empty: no password asked for
  bool authCodeAll = false;  // every Pravik2 sender must present the auth code
  int nameServicePort = 0;   // 0: the library's default (8089)
  int mediaPortMin = 0;      // 0 with mediaPortMax 0: the library's range
  int mediaPortMax = 0;
  bool quiet = false;  // --quiet: the same as --log-level error
  LogLevel logLevel = LogLevel::kInfo;
  std::string configFile;  // --config: key = value lines read before the command line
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
  bool noIdleScreen = false;  // no window while no cast is shown
  bool grid = false;          // every cast in one window
  int volume = 100;           // 0 to 100 percent
};

// The library's trace levels the console shows at this level.
int traceFilterFor(LogLevel level);

// Whether a library trace line reaches the console at this level: below
// debug, the lines the library writes at ERROR or CRITICAL although nothing
// is wrong (its configuration at start-up, the mDNS start, the dump of an
// empty media description) are left out.
bool traceLineShown(const char* line, LogLevel level);

// Parses argv[1..]. "--opt value" and "--opt=value" are both accepted. A
// --config FILE among them is read first, so that the command line wins over
// it. On failure returns false with `error` set.
bool parseDemoOptions(const std::vector<std::string>& args, DemoOptions* out, std::string* error);

// Applies the lines of a configuration file: "key = value" with the keys
// named like the long options ("port = 8200", "fullscreen = yes"), blank
// lines and lines starting with '#' ignored. `where` names the file in the
// error ("FILE:3: ...").
bool parseConfigText(const std::string& text, const std::string& where, DemoOptions* out,
                     std::string* error);

// "pravik_demo 2.0.3 (Pellor protocol 1, Pravik2 protocol, name service 2.0.3)"
std::string versionLine(const char* program);

// The --help text, generated from the option table.
std::string demoUsage();

// "receiver rivena0002: Pellor 8188, Pravik2 8190, name service 8089"
std::string startupLine(const DemoOptions& o);

}  // namespace demo
