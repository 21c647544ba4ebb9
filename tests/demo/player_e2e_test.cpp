// pravik_demo as a user runs it: a child process receiving casts from
// pravik_cast on loopback. The display tests run under Xvfb (skipped, saying
// why, only where Xvfb cannot start) with SDL's dummy audio driver; the
// screen is read back with FFmpeg's x11grab and the windows with xwininfo.
#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/codec_id.h>
}

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "player_layout.h"
#include "recording_reader.h"
#include "support/child_process.h"
#include "support/loopback.h"
#include "support/waiting.h"
#include "x11_window.h"

namespace {

using testing_support::ChildProcess;
using testing_support::ChildRun;

// Xvfb's screen, the x11grab size and the pixel arithmetic of the tests all come from these two
// numbers. A grab in 8-bit grey is therefore 1280 * 720 = 921600 bytes.
constexpr int kScreenW = 1280;
constexpr int kScreenH = 720;

// mkdtemp writes the chosen name over the XXXXXX, so the pattern has to be a writable array and
// not a string literal. The result is empty if no directory could be made.
std::string tempDir() {
  char pattern[] = "/tmp/pravik-player-XXXXXX";
  const char* d = mkdtemp(pattern);
  return d != nullptr ? d : "";
}

// Full paths of the entries, in whatever order readdir gives them. Skipping names with a leading
// dot also drops "." and "..". A directory that cannot be opened gives an empty list.
std::vector<std::string> filesIn(const std::string& dir) {
  std::vector<std::string> out;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d)) {
      if (e->d_name[0] != '.') out.push_back(dir + "/" + e->d_name);
    }
    closedir(d);
  }
  return out;
}

// Works on a flat directory only: unlink does not remove subdirectories, and rmdir succeeds only
// once the directory is empty.
void removeDir(const std::string& dir) {
  for (const std::string& f : filesIn(dir)) unlink(f.c_str());
  rmdir(dir.c_str());
}

// The command goes to sh as a single argument, so callers may use shell quoting in it, as the
// ffmpeg filter expressions further down do.
ChildRun shell(const std::string& command, int timeoutMs = 20000) {
  return testing_support::runChild("/bin/sh", {"-c", command}, timeoutMs);
}

// What pravik_cast says it sent, from its last line.
struct Sent {
  // -1 means the count was not found in the output, which keeps a line that did not match apart
  // from a true zero.
  int pictures = -1;
  int videoPackets = -1;
  int audioPackets = -1;
};
// The two patterns are searched separately, so each count is filled in on its own. With "90
// pictures," and "120 video and 141 audio packets sent" in the output, the result is 90, 120 and
// 141.
Sent sentBy(const std::string& castOutput) {
  Sent s;
  std::smatch m;
  if (std::regex_search(castOutput, m, std::regex("(\\d+) pictures,")))
    s.pictures = std::stoi(m[1]);
  if (std::regex_search(castOutput, m, std::regex("(\\d+) video and (\\d+) audio packets sent"))) {
    s.videoPackets = std::stoi(m[1]);
    s.audioPackets = std::stoi(m[2]);
  }
  return s;
}

// A private X server for one test, on a display number it picks itself.
class Xvfb {
 public:
  // Empty when it started; else why not.
  std::string start() {
    if (access("/usr/bin/Xvfb", X_OK) != 0)
      return "Xvfb is not installed (scripts/install_deps.sh)";
    // With -displayfd 1 the server takes a free display number and writes it to its standard
    // output, so tests running side by side do not fight over one. -noreset keeps the server from
    // resetting when its last client leaves, which matters because xwininfo and ffmpeg connect
    // only briefly.
    if (!proc_.start("/usr/bin/Xvfb",
                     {"-displayfd", "1", "-screen", "0",
                      std::to_string(kScreenW) + "x" + std::to_string(kScreenH) + "x24",
                      "-nolisten", "tcp", "-noreset"})) {
      return "Xvfb could not be run";
    }
    // The newline ends the display number, so waiting for it ensures that the number is complete
    // before it is read. The erase below relies on it too: "99\n" becomes "99", and the display
    // ":99".
    if (!proc_.waitForOutput("\n", 15000)) return "Xvfb did not start: " + proc_.output();
    std::string n = proc_.output();
    n.erase(n.find('\n'));
    display_ = ":" + n;
    return "";
  }
  // The fixture holds an Xvfb in every test, so this also runs where start() was never called;
  // interrupt() and wait() have to cope with a process that was not started.
  ~Xvfb() {
    proc_.interrupt();
    proc_.wait(5000);
  }
  const std::string& display() const { return display_; }

 private:
  ChildProcess proc_;
  std::string display_;
};

class PlayerEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    ports_ = testing_support::choosePortBlock();
    ASSERT_NE(ports_.base, 0);
    ASSERT_NE(ports_.nameService, 0);
    ASSERT_NE(ports_.mediaMin, 0);
    // No display unless a test brings one; sound through SDL's dummy driver,
    // which drains in real time.
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    unsetenv("SDL_VIDEODRIVER");
    unsetenv("SDL_RENDER_DRIVER");
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    unsetenv("LSAN_OPTIONS");
  }

  // Call this before starting the player, which takes DISPLAY from the environment. GTEST_SKIP
  // returns from this function only, not from the test, so every caller has to follow up with its
  // own IsSkipped() check.
  void useXvfb() {
    const std::string why = xvfb_.start();
    if (!why.empty()) GTEST_SKIP() << "display test skipped: " << why;
    setenv("DISPLAY", xvfb_.display().c_str(), 1);
    // Under LeakSanitizer (make asan): the X11 and GL driver libraries SDL
    // loads keep allocations that are reported only once SDL_Quit has
    // unloaded them, without symbols to suppress them by. Leaks of the
    // player's own code are still caught by the tests without a display.
    setenv("LSAN_OPTIONS", "detect_leaks=0", 1);
  }

  // The media range spans 41 ports, both ends included: a mediaMin of 20000 gives "20000-20040".
  std::vector<std::string> portArgs() const {
    return {"--port",
            std::to_string(ports_.base),
            "--ns-port",
            std::to_string(ports_.nameService),
            "--media-ports",
            std::to_string(ports_.mediaMin) + "-" + std::to_string(ports_.mediaMin + 40)};
  }

  // Starts pravik_demo with the test's ports; true once it runs.
  bool startDemo(ChildProcess* demo, std::vector<std::string> extra) {
    std::vector<std::string> args = portArgs();
    args.insert(args.end(), extra.begin(), extra.end());
    // The receiver line is the sign that start-up succeeded, and a cast should not be started
    // before it. If the process cannot be started at all, the && returns at once without the 15 s
    // wait.
    return demo->start(PRAVIK_DEMO_PATH, args, true) &&
           demo->waitForOutput("receiver rivena0002: Pellor ", 15000);
  }

  std::vector<std::string> castArgs(std::vector<std::string> extra) const {
    std::vector<std::string> a = {"127.0.0.1", "--port", std::to_string(ports_.base), "--bitrate",
                                  "800"};
    a.insert(a.end(), extra.begin(), extra.end());
    return a;
  }

  // Blocks until the sender has exited. Tests that must look at the player while a cast is under
  // way start their own ChildProcess with castArgs() instead.
  ChildRun cast(std::vector<std::string> extra, int timeoutMs = 30000) {
    return testing_support::runChild(PRAVIK_CAST_PATH, castArgs(std::move(extra)), timeoutMs);
  }

  // The windows on the test's display: name and place.
  struct Window {
    std::string name;
    int x = 0, y = 0, w = 0, h = 0;
  };
  std::vector<Window> windows() {
    const ChildRun r = shell("xwininfo -display " + xvfb_.display() + " -root -tree");
    std::vector<Window> out;
    const std::regex line("0x[0-9a-f]+ \"(.*)\": \\(.*\\)  (\\d+)x(\\d+)\\+(-?\\d+)\\+(-?\\d+)");
    std::smatch m;
    for (const std::string& l : testing_support::splitLines(r.output)) {
      if (!std::regex_search(l, m, line)) continue;
      out.push_back({m[1], std::stoi(m[4]), std::stoi(m[5]), std::stoi(m[2]), std::stoi(m[3])});
    }
    return out;
  }
  // Windows of casts: titled "NAME (address) ..." (the grid's and the idle
  // screen's begin with "pravik_demo: ").
  std::vector<Window> castWindowList() {
    std::vector<Window> out;
    const std::regex cast("^.+ \\(\\d+\\.\\d+\\.\\d+\\.\\d+\\)");
    for (const Window& w : windows()) {
      if (w.name.rfind("pravik_demo: ", 0) != 0 && std::regex_search(w.name, cast)) {
        out.push_back(w);
      }
    }
    return out;
  }
  int castWindows() { return static_cast<int>(castWindowList().size()); }

  // The whole screen in 8-bit grey.
  std::vector<uint8_t> grabScreen(const std::string& file) {
    const ChildRun r =
        shell("ffmpeg -loglevel error -y -f x11grab -video_size " + std::to_string(kScreenW) + "x" +
              std::to_string(kScreenH) + " -draw_mouse 0 -i " + xvfb_.display() +
              " -frames:v 1 -f rawvideo -pix_fmt gray " + file);
    EXPECT_EQ(r.status, 0) << r.output;
    std::ifstream in(file, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
  }

  // The screen's text as tesseract reads it.
  std::string readScreen(const std::string& dir) {
    const std::string png = dir + "/screen.png";
    const ChildRun grab =
        shell("ffmpeg -loglevel error -y -f x11grab -video_size " + std::to_string(kScreenW) + "x" +
              std::to_string(kScreenH) + " -i " + xvfb_.display() + " -frames:v 1 " + png);
    EXPECT_EQ(grab.status, 0) << grab.output;
    return shell("tesseract " + png + " stdout 2>/dev/null").output;
  }

  // Waits until the screen reads `text` (true) or the time is up.
  bool screenReads(const std::string& dir, const std::string& text, int timeoutMs,
                   std::string* last) {
    return testing_support::pollUntil(
        [&] {
          *last = readScreen(dir);
          return last->find(text) != std::string::npos;
        },
        testing_support::deadlineIn(timeoutMs), 200);
  }

  // Sends keys to the player, as a person at the screen presses them: the
  // pointer is moved over the window first (without a window manager the
  // keyboard goes to the window under the pointer).
  void pressKeys(const Window& w, const std::string& keys) {
    // (No --sync: it waits for a motion that never comes when the pointer
    // is already there.)
    const ChildRun r = shell("xdotool mousemove " + std::to_string(w.x + w.w / 2) + " " +
                             std::to_string(w.y + w.h / 2) + " key --delay 50 " + keys);
    EXPECT_EQ(r.status, 0) << r.output;
  }

  // The one cast window (or an empty one) once its place is `w`x`h`.
  bool castWindowIs(int w, int h, Window* out, int timeoutMs = 5000) {
    return testing_support::pollUntil(
        [&] {
          std::vector<Window> c = castWindowList();
          if (c.size() != 1) return false;
          *out = c[0];
          return c[0].w == w && c[0].h == h;
        },
        testing_support::deadlineIn(timeoutMs), 100);
  }

  testing_support::PortBlock ports_;
  // The child processes are locals of the test bodies, so they are destroyed before this member
  // is: the display outlives its clients.
  Xvfb xvfb_;
};

// The bounding box of the pixels brighter than `level` in a grey screen.
struct Lit {
  int left = kScreenW, right = -1, top = kScreenH, bottom = -1;
  int width() const { return right - left + 1; }
  int height() const { return bottom - top + 1; }
};
Lit litArea(const std::vector<uint8_t>& s, int level) {
  Lit l;
  if (s.size() != static_cast<size_t>(kScreenW * kScreenH)) return l;
  for (int y = 0; y < kScreenH; ++y) {
    for (int x = 0; x < kScreenW; ++x) {
      if (s[static_cast<size_t>(y) * kScreenW + x] <= level) continue;
      l.left = std::min(l.left, x), l.right = std::max(l.right, x);
      l.top = std::min(l.top, y), l.bottom = std::max(l.bottom, y);
    }
  }
  return l;
}

// Xvfb's OpenGL is Mesa's software rasterizer, where the player draws with
// SDL's software renderer and RGB pictures; asked for OpenGL by name it
// keeps OpenGL and YUV textures, the way it draws on a GPU.
class Renderers : public PlayerEndToEnd, public ::testing::WithParamInterface<const char*> {
 protected:
  void useRenderer() {
    if (*GetParam() != '\0') setenv("SDL_RENDER_DRIVER", GetParam(), 1);
  }
};

INSTANTIATE_TEST_SUITE_P(Player, Renderers, ::testing::Values("", "opengl"),
                         [](const ::testing::TestParamInfo<const char*>& i) {
                           return std::string(*i.param == '\0' ? "ChosenByThePlayer" : i.param);
                         });

TEST_P(Renderers, CastIsShownInAWindowThatChangesFromSecondToSecond) {
  useXvfb();
  if (IsSkipped()) return;
  useRenderer();
  ChildProcess demo;
  ASSERT_TRUE(startDemo(&demo, {"--quiet", "--window", "640x360"})) << demo.output();
  ChildProcess sender;
  ASSERT_TRUE(sender.start(PRAVIK_CAST_PATH, castArgs({"--size", "640x360", "--duration", "6"})));
  ASSERT_TRUE(testing_support::pollUntil([&] { return castWindows() == 1; },
                                         testing_support::deadlineIn(10000), 100))
      << demo.output();
  // The test pattern moves: two captures a second apart differ.
  const std::string dir = tempDir();
  ASSERT_TRUE(testing_support::pollUntil(
      [&] {
        const std::vector<uint8_t> s = grabScreen(dir + "/probe.gray");
        size_t lit = 0;
        for (uint8_t v : s) lit += v > 40;
        return lit > s.size() / 20;
      },
      testing_support::deadlineIn(5000), 200))
      << "the picture never appeared";
  const std::vector<uint8_t> first = grabScreen(dir + "/a.gray");
  usleep(1000 * 1000);
  const std::vector<uint8_t> second = grabScreen(dir + "/b.gray");
  removeDir(dir);
  ASSERT_EQ(first.size(), static_cast<size_t>(kScreenW * kScreenH));
  ASSERT_EQ(second.size(), first.size());
  size_t lit = 0;
  size_t changed = 0;
  std::vector<bool> levels(256, false);
  for (size_t i = 0; i < first.size(); ++i) {
    lit += first[i] > 40;
    levels[first[i]] = true;
    changed += std::abs(first[i] - second[i]) > 20;
  }
  EXPECT_GT(lit, first.size() / 20) << "not blank";
  EXPECT_GT(std::count(levels.begin(), levels.end(), true), 4) << "more than a flat colour";
  EXPECT_GT(changed, 200u) << "the picture moves";
  EXPECT_EQ(sender.wait(20000), 0);
  demo.interrupt();
  EXPECT_EQ(demo.wait(10000), 0) << demo.output();
}

TEST_F(PlayerEndToEnd, TwoCastsAtOnceGetAWindowEach) {
  useXvfb();
  if (IsSkipped()) return;
  ChildProcess demo;
  ASSERT_TRUE(startDemo(&demo, {"--quiet", "--window", "480x270", "--stats"})) << demo.output();
  ChildProcess a;
  ChildProcess b;
  ASSERT_TRUE(a.start(PRAVIK_CAST_PATH,
                      castArgs({"--size", "320x240", "--duration", "5", "--name", "first"})));
  ASSERT_TRUE(b.start(PRAVIK_CAST_PATH,
                      castArgs({"--size", "480x270", "--duration", "5", "--name", "second"})));
  EXPECT_TRUE(testing_support::pollUntil([&] { return castWindows() == 2; },
                                         testing_support::deadlineIn(10000), 100))
      << demo.output();
  EXPECT_EQ(a.wait(20000), 0) << a.output();
  EXPECT_EQ(b.wait(20000), 0) << b.output();
  // Each window closes with its cast.
  EXPECT_TRUE(testing_support::pollUntil([&] { return castWindows() == 0; },
                                         testing_support::deadlineIn(10000), 100));
  demo.interrupt();
  EXPECT_EQ(demo.wait(10000), 0) << demo.output();
  // Both were shown, each in its own window.
  const std::string out = demo.output();
  std::smatch m;
  int totals = 0;
  for (const std::string& l : testing_support::splitLines(out)) {
    if (std::regex_search(l, m, std::regex("total: decoded (\\d+) shown (\\d+)"))) {
      ++totals;
      // Five seconds at 30 pictures a second are about 150, so 60 leaves room for a slow start of
      // the window.
      EXPECT_GT(std::stoi(m[2]), 60) << l;
    }
  }
  EXPECT_EQ(totals, 2) << out;
}

TEST_F(PlayerEndToEnd, ClosingOneWindowEndsOnlyThatWindow) {
  useXvfb();
  if (IsSkipped()) return;
  ChildProcess demo;
  ASSERT_TRUE(startDemo(&demo, {"--window", "320x240", "--stats"})) << demo.output();
  ChildProcess a;
  ChildProcess b;
  ASSERT_TRUE(a.start(PRAVIK_CAST_PATH,
                      castArgs({"--size", "320x240", "--duration", "6", "--name", "first"})));
  ASSERT_TRUE(demo.waitForOutput("cast 1 from first", 10000)) << demo.output();
  ASSERT_TRUE(b.start(PRAVIK_CAST_PATH,
                      castArgs({"--size", "320x240", "--duration", "6", "--name", "second"})));
  ASSERT_TRUE(testing_support::pollUntil([&] { return castWindows() == 2; },
                                         testing_support::deadlineIn(10000), 100))
      << demo.output();
  ASSERT_TRUE(demo_test::closeWindowNamed(xvfb_.display(), "first ("));
  ASSERT_TRUE(demo.waitForOutput("window of cast 1 closed: the cast goes on without output", 5000))
      << demo.output();
  EXPECT_TRUE(testing_support::pollUntil([&] { return castWindows() == 1; },
                                         testing_support::deadlineIn(5000), 100));
  // Both casts run to their end: the closed one is still received and decoded.
  EXPECT_EQ(a.wait(20000), 0) << a.output();
  EXPECT_EQ(b.wait(20000), 0) << b.output();
  ASSERT_TRUE(demo.waitForOutput("stats cast 2 total: ", 10000)) << demo.output();
  demo.interrupt();
  EXPECT_EQ(demo.wait(10000), 0);
  std::smatch m;
  const std::string out = demo.output();
  ASSERT_TRUE(std::regex_search(out, m, std::regex("stats cast 1 total: decoded (\\d+)"))) << out;
  EXPECT_GT(std::stoi(m[1]), 150) << "decoding went on after the window closed";
}

TEST_F(PlayerEndToEnd, HeadlessRecorderWritesThePicturesAndTheSound) {
  const std::string dir = tempDir();
  ChildProcess demo;
  ASSERT_TRUE(startDemo(&demo, {"--headless", "--quiet", "--record", dir})) << demo.output();
  const ChildRun run = cast({"--size", "320x240", "--duration", "3"});
  ASSERT_EQ(run.status, 0) << run.output;
  const Sent sent = sentBy(run.output);
  ASSERT_GT(sent.pictures, 60) << run.output;
  // The sender's hangup ends the cast, which finishes its file.
  ASSERT_TRUE(demo.waitForOutput("recording finished: ", 10000)) << demo.output();
  demo.interrupt();
  EXPECT_EQ(demo.wait(10000), 0) << demo.output();
  const std::vector<std::string> files = filesIn(dir);
  ASSERT_EQ(files.size(), 1u);
  EXPECT_NE(files[0].find("/cast-"), std::string::npos);
  const demo_test::Recording r = demo_test::readRecording(files[0]);
  ASSERT_TRUE(r.opened);
  EXPECT_EQ(r.videoCodec, AV_CODEC_ID_H264);
  EXPECT_EQ(r.width, 320);
  EXPECT_EQ(r.height, 240);
  EXPECT_EQ(r.decodeErrors, 0);
  EXPECT_EQ(r.pictures, sent.pictures) << "every picture that was cast";
  // The span from the first picture to the last has one interval fewer than there are pictures: 90
  // pictures give 89 * 1000 / 30 = 2966 ms.
  EXPECT_NEAR(r.lastVideoMs - r.firstVideoMs, (sent.pictures - 1) * 1000 / 30, 100);
  EXPECT_EQ(r.audioCodec, AV_CODEC_ID_PCM_S16LE);
  EXPECT_EQ(r.sampleRate, 48000);
  EXPECT_EQ(r.channels, 2);
  // Two seconds of 48000 samples at 4 bytes each, for two channels of 16 bits: 384000 bytes.
  EXPECT_GT(r.audioBytes, 2 * 48000 * 4) << "more than two seconds of sound";
  EXPECT_GT(r.durationUs, 2500000);
  removeDir(dir);
}

TEST_F(PlayerEndToEnd, CtrlCEndsCleanlyWithTheRecordingFinished) {
  const std::string dir = tempDir();
  ChildProcess demo;
  // No display: it says so and runs headless, as `make run` does on a server.
  ASSERT_TRUE(startDemo(&demo, {"--quiet", "--record", dir})) << demo.output();
  EXPECT_NE(demo.output().find("no display (DISPLAY is not set): running headless"),
            std::string::npos)
      << demo.output();
  ChildProcess sender;
  // Thirty seconds is longer than the rest of the test can take, so the sender's clean exit below
  // has to come from the receiver hanging up and not from the cast running out.
  ASSERT_TRUE(sender.start(PRAVIK_CAST_PATH, castArgs({"--size", "320x240", "--duration", "30"})));
  ASSERT_TRUE(demo.waitForOutput("recording cast to ", 10000)) << demo.output();
  usleep(1500 * 1000);  // a cast under way
  demo.interrupt();
  EXPECT_EQ(demo.wait(10000), 0) << demo.output();
  EXPECT_NE(demo.output().find("recording finished: "), std::string::npos) << demo.output();
  EXPECT_EQ(sender.wait(10000), 0) << "the receiver hung up: " << sender.output();
  const std::vector<std::string> files = filesIn(dir);
  ASSERT_EQ(files.size(), 1u);
  const demo_test::Recording r = demo_test::readRecording(files[0]);
  ASSERT_TRUE(r.opened);
  EXPECT_GT(r.durationUs, 1000000) << "finished: the container knows its duration";
  EXPECT_GT(r.pictures, 30);
  EXPECT_EQ(r.decodeErrors, 0);
  removeDir(dir);
}

TEST_F(PlayerEndToEnd, StatsAgreeWithWhatWasCast) {
  ChildProcess demo;
  ASSERT_TRUE(startDemo(&demo, {"--headless", "--quiet", "--stats"})) << demo.output();
  const ChildRun run = cast({"--size", "320x240", "--duration", "3"});
  ASSERT_EQ(run.status, 0) << run.output;
  const Sent sent = sentBy(run.output);
  ASSERT_TRUE(demo.waitForOutput(" total: ", 10000)) << demo.output();
  demo.interrupt();
  EXPECT_EQ(demo.wait(10000), 0) << demo.output();
  const std::string out = demo.output();
  uint64_t decoded = 0;
  uint64_t blocks = 0;
  int perSecond = 0;
  std::string total;
  std::smatch m;
  for (const std::string& l : testing_support::splitLines(out)) {
    // The total line and the per-second lines are kept apart here. "stats cast 1: decoded 30 shown
    // 0 dropped 0 video 800 kbit/s audio 47" adds 30 pictures and 47 blocks to the sums.
    if (l.find(" total: ") != std::string::npos) {
      total = l;
    } else if (std::regex_search(l, m,
                                 std::regex("^stats cast \\d+: decoded (\\d+) shown 0 "
                                            "dropped 0 video (\\d+) kbit/s audio (\\d+)"))) {
      ++perSecond;
      decoded += std::stoull(m[1]);
      blocks += std::stoull(m[3]);
      EXPECT_LE(std::stoi(m[1]), 31) << l;
    }
  }
  EXPECT_GE(perSecond, 2) << out;
  ASSERT_TRUE(std::regex_search(total, m,
                                std::regex("decoded (\\d+) shown 0 dropped 0 video (\\d+) kB "
                                           "audio (\\d+) blocks")))
      << out;
  EXPECT_EQ(std::stoi(m[1]), sent.pictures) << "every picture cast was decoded";
  // Each AAC packet of 1024 samples gives one PCM block.
  EXPECT_NEAR(std::stoi(m[3]), sent.audioPackets, 3);
  // Not an equality: what arrives after the last per-second line appears in the total only.
  EXPECT_LE(decoded, static_cast<uint64_t>(sent.pictures)) << "seconds add up to the total";
  EXPECT_LE(blocks, static_cast<uint64_t>(sent.audioPackets) + 3);
  // The library's network figures: every packet of both media, none lost.
  ASSERT_TRUE(std::regex_search(total, m, std::regex("\\| rtp (\\d+) lost (\\d+)"))) << total;
  EXPECT_EQ(std::stoi(m[2]), 0) << "nothing lost on loopback";
  // A picture takes at least one packet, so pictures plus audio packets is the lower bound, and
  // everything the sender counted is the upper one.
  EXPECT_GE(std::stoi(m[1]), sent.audioPackets + sent.pictures) << total;
  EXPECT_LE(std::stoi(m[1]), sent.audioPackets + sent.videoPackets) << total;
}

TEST_P(Renderers, FullscreenWindowShowsTheTurnedPictureUpright) {
  useXvfb();
  if (IsSkipped()) return;
  useRenderer();
  ChildProcess demo;
  ASSERT_TRUE(startDemo(&demo, {"--quiet", "--fullscreen", "--rotate", "90"})) << demo.output();
  ChildProcess sender;
  ASSERT_TRUE(sender.start(PRAVIK_CAST_PATH, castArgs({"--size", "640x360", "--duration", "4"})));
  // A 640x360 picture turned a quarter: 360x640, in the 1280x720 screen
  // 404x720 (even sides), centred. (Read once the cast's window has taken
  // the idle screen's place.)
  ASSERT_TRUE(testing_support::pollUntil([&] { return castWindows() == 1; },
                                         testing_support::deadlineIn(10000), 100))
      << demo.output();
  const std::string dir = tempDir();
  int left = 0, right = 0, top = 0, bottom = 0;
  const bool upright = testing_support::pollUntil(
      [&] {
        const std::vector<uint8_t> s = grabScreen(dir + "/s.gray");
        if (s.size() != static_cast<size_t>(kScreenW * kScreenH)) return false;
        left = kScreenW, right = -1, top = kScreenH, bottom = -1;
        for (int y = 0; y < kScreenH; ++y) {
          for (int x = 0; x < kScreenW; ++x) {
            if (s[static_cast<size_t>(y) * kScreenW + x] <= 15) continue;
            left = std::min(left, x), right = std::max(right, x);
            top = std::min(top, y), bottom = std::max(bottom, y);
          }
        }
        // The portrait picture (what was on the screen before its window
        // was first drawn is not it).
        return right - left > 350 && right - left < 500 && bottom - top > 600;
      },
      testing_support::deadlineIn(15000), 200);
  removeDir(dir);
  const ChildRun info = shell("xwininfo -display " + xvfb_.display() + " -root -tree");
  ASSERT_TRUE(upright) << "lit " << left << "-" << right << " x " << top << "-" << bottom << "\n"
                       << info.output << demo.output();
  EXPECT_NEAR(right - left + 1, 404, 8);
  EXPECT_NEAR(left, 438, 8);
  // Upright and portrait (unturned it would fill the 1280 columns); the
  // pattern's darkest parts may leave a few rows unlit.
  EXPECT_GE(bottom - top + 1, 600);
  EXPECT_LE(bottom - top + 1, 720);
  EXPECT_NE(info.output.find("1280x720+0+0"), std::string::npos) << info.output;
  EXPECT_EQ(sender.wait(20000), 0);
  demo.interrupt();
  EXPECT_EQ(demo.wait(10000), 0) << demo.output();
}

TEST_F(PlayerEndToEnd, FrozenPictureSaysItWaitsForAKeyFrame) {
  useXvfb();
  if (IsSkipped()) return;
  ChildProcess demo;
  ASSERT_TRUE(startDemo(&demo, {"--quiet", "--window", "320x240", "--wait-key-frame"}))
      << demo.output();
  // Heavy loss and rare key frames: the library withholds the picture after
  // a loss until the key frame it asks for (at most one request per 3 s).
  ChildProcess sender;
  ASSERT_TRUE(sender.start(PRAVIK_CAST_PATH, castArgs({"--size", "320x240", "--duration", "12",
                                                       "--loss", "10", "--gop", "20"})));
  EXPECT_TRUE(testing_support::pollUntil(
      [&] {
        // The notice is looked for in the window titles. It goes away again when a key frame
        // arrives, hence the short polling interval.
        return shell("xwininfo -display " + xvfb_.display() + " -root -tree")
                   .output.find("waiting for a key frame") != std::string::npos;
      },
      testing_support::deadlineIn(12000), 200));
  demo.interrupt();
  EXPECT_EQ(demo.wait(10000), 0) << demo.output();
  // The exit status is left unchecked, since the player may hang up in the middle of this cast.
  sender.wait(10000);
}

TEST_F(PlayerEndToEnd, ByDefaultPicturesKeepComingAfterALoss) {
  // The same lossy cast (seeded), to the player as it starts by default and
  // with --wait-key-frame: pictures decoded of those cast.
  auto decodedWith = [&](const std::vector<std::string>& mode, int* sent) {
    ChildProcess demo;
    std::vector<std::string> args = {"--headless", "--quiet", "--stats"};
    args.insert(args.end(), mode.begin(), mode.end());
    // The lambda returns a number, so only EXPECT can be used in it; if no total is found, it
    // returns -1.
    EXPECT_TRUE(startDemo(&demo, args)) << demo.output();
    const ChildRun run = cast({"--size", "320x240", "--duration", "4", "--no-audio", "--loss", "3",
                               "--seed", "5", "--gop", "20"});
    EXPECT_EQ(run.status, 0) << run.output;
    *sent = sentBy(run.output).pictures;
    EXPECT_TRUE(demo.waitForOutput(" total: ", 10000)) << demo.output();
    demo.interrupt();
    EXPECT_EQ(demo.wait(10000), 0);
    std::smatch m;
    const std::string out = demo.output();
    return std::regex_search(out, m, std::regex("total: decoded (\\d+)")) ? std::stoi(m[1]) : -1;
  };
  int sent = 0;
  const int deliver = decodedWith({}, &sent);
  // For 120 pictures cast, at least 108 have to be decoded.
  EXPECT_GE(deliver, sent * 9 / 10) << "damaged units are decoded, the picture goes on";
  const int waiting = decodedWith({"--wait-key-frame"}, &sent);
  EXPECT_LT(waiting, deliver) << "the library withholds the units up to the next key frame";
}

TEST_F(PlayerEndToEnd, PicturesLargerThan1080pAreShown) {
  // With the dummy driver the player still has a window to present to, so its shown count rises;
  // in a headless run it stays 0. SetUp of the next test clears the variable.
  setenv("SDL_VIDEODRIVER", "dummy", 1);
  ChildProcess demo;
  ASSERT_TRUE(startDemo(&demo, {"--quiet", "--stats", "--no-audio"})) << demo.output();
  const ChildRun run = cast({"--size", "2560x1440", "--duration", "2", "--no-audio"}, 60000);
  ASSERT_EQ(run.status, 0) << run.output;
  ASSERT_TRUE(demo.waitForOutput(" total: ", 10000)) << demo.output();
  demo.interrupt();
  EXPECT_EQ(demo.wait(10000), 0) << demo.output();
  std::smatch m;
  const std::string out = demo.output();
  ASSERT_TRUE(std::regex_search(out, m, std::regex("total: decoded (\\d+) shown (\\d+)"))) << out;
  EXPECT_GT(std::stoi(m[1]), 10) << out;
  EXPECT_GT(std::stoi(m[2]), 10) << "2560x1440 pictures reach the window";
}

TEST_F(PlayerEndToEnd, SecondPlayerOnTheSamePortsSaysWhichIsTaken) {
  ChildProcess first;
  ASSERT_TRUE(startDemo(&first, {"--headless", "--quiet"})) << first.output();
  ChildProcess second;
  // startDemo() does not fit here: it waits for the receiver line, which this process must not
  // print.
  ASSERT_TRUE(second.start(
      PRAVIK_DEMO_PATH,
      [&] {
        std::vector<std::string> a = portArgs();
        a.push_back("--headless");
        a.push_back("--quiet");
        return a;
      }(),
      true));
  EXPECT_EQ(second.wait(15000), 1);
  const std::string msg = second.output();
  EXPECT_NE(msg.find("TCP port " + std::to_string(ports_.base) + " (Pellor) is in use"),
            std::string::npos)
      << msg;
  EXPECT_EQ(msg.find("receiver rivena0002: Pellor"), std::string::npos) << "it never ran";
  first.interrupt();
  EXPECT_EQ(first.wait(10000), 0);
}

// Times of the flashes (mean luma crossing up) and beeps (peak crossing up) in
// the player's timing log.
struct Events {
  std::vector<int64_t> flashes;
  std::vector<int64_t> beeps;
};
// Only the change from dark to bright, or from quiet to loud, is recorded: video levels 0, 235,
// 235, 0 give one flash, at the time of the second row. Pictures and sound keep separate states,
// so their rows may be mixed. Reading stops at the first row that does not parse.
Events readTiming(const std::string& path) {
  Events e;
  std::ifstream in(path);
  std::string kind;
  int cast = 0;
  long long at = 0;
  long long ts = 0;
  int level = 0;
  bool bright = false;
  bool loud = false;
  while (in >> kind >> cast >> at >> ts >> level) {
    if (kind == "video") {
      const bool now = level > 128;
      if (now && !bright) e.flashes.push_back(at);
      bright = now;
    } else if (kind == "audio") {
      const bool now = level > 4000;
      if (now && !loud) e.beeps.push_back(at);
      loud = now;
    }
  }
  return e;
}

// The player alone, and held to two cores beside four busy processes on
// the same cores: pictures follow the sound clock (a late one is dropped,
// never shown late), so each flash is shown within 100 ms of its beep.
class FlashAndBeep : public PlayerEndToEnd, public ::testing::WithParamInterface<bool> {};

TEST_P(FlashAndBeep, ReachTheViewerTogether) {
  const bool loaded = GetParam();
  cpu_set_t cpus;
  CPU_ZERO(&cpus);
  ASSERT_EQ(sched_getaffinity(0, sizeof(cpus), &cpus), 0);
  std::vector<int> allowed;
  for (int c = 0; c < CPU_SETSIZE && allowed.size() < 2; ++c) {
    if (CPU_ISSET(c, &cpus)) allowed.push_back(c);
  }
  if (loaded && allowed.size() < 2) GTEST_SKIP() << "fewer than two cores to share";
  // SDL's dummy video driver: pictures are presented without an X server.
  setenv("SDL_VIDEODRIVER", "dummy", 1);
  const std::string dir = tempDir();
  const std::string file = dir + "/flash.mkv";
  // Six seconds; each second begins with 0.1 s of white picture and of a 1 kHz tone.
  const ChildRun made = shell(
      "ffmpeg -loglevel error -y -f lavfi -i "
      "\"color=c=black:s=320x240:r=30:d=6,drawbox=x=0:y=0:w=320:h=240:color=white:t=fill:"
      "enable='lt(mod(t,1),0.1)'\" -f lavfi -i "
      "\"aevalsrc='if(lt(mod(t,1),0.1),0.8*sin(2*PI*1000*t),0)|if(lt(mod(t,1),0.1),0.8*sin(2*PI*"
      "1000*t),0)':s=48000:d=6\" -c:v libx264 -pix_fmt yuv420p -g 30 -c:a pcm_s16le " +
      file);
  ASSERT_EQ(made.status, 0) << made.output;
  const std::string timing = dir + "/timing.log";
  const std::string cores = std::to_string(allowed[0]) + "," + std::to_string(allowed[1]);
  std::vector<std::unique_ptr<ChildProcess>> busy;
  if (loaded) {
    for (int i = 0; i < 4; ++i) {
      busy.push_back(std::make_unique<ChildProcess>());
      ASSERT_TRUE(busy.back()->start("/usr/bin/taskset",
                                     {"-c", cores, "/bin/sh", "-c", "while :; do :; done"}));
    }
  }
  ChildProcess demo;
  std::vector<std::string> args = {"--quiet",      "--window", "320x240",
                                   "--timing-log", timing,     "--stats"};
  if (loaded) {
    std::vector<std::string> pinned = {"-c", cores, PRAVIK_DEMO_PATH};
    std::vector<std::string> a = portArgs();
    pinned.insert(pinned.end(), a.begin(), a.end());
    pinned.insert(pinned.end(), args.begin(), args.end());
    ASSERT_TRUE(demo.start("/usr/bin/taskset", pinned, true));
    ASSERT_TRUE(demo.waitForOutput("receiver rivena0002: Pellor ", 15000)) << demo.output();
  } else {
    ASSERT_TRUE(startDemo(&demo, args)) << demo.output();
  }
  const ChildRun run = cast({"--input", file, "--size", "320x240"}, 30000);
  ASSERT_EQ(run.status, 0) << run.output;
  ASSERT_TRUE(demo.waitForOutput(" total: ", 10000)) << demo.output();
  demo.interrupt();
  EXPECT_EQ(demo.wait(10000), 0) << demo.output();
  busy.clear();  // killed
  const Events e = readTiming(timing);
  removeDir(dir);
  ASSERT_GE(e.flashes.size(), 4u) << "flashes shown";
  ASSERT_GE(e.beeps.size(), 4u) << "beeps played";
  int matched = 0;
  int64_t worst = 0;
  for (int64_t flash : e.flashes) {
    int64_t best = INT64_MAX;
    for (int64_t beep : e.beeps) best = std::min<int64_t>(best, std::llabs(beep - flash));
    EXPECT_LT(best, 100000) << "the beep of the flash at " << flash << " us is " << best / 1000
                            << " ms away";
    if (best < 100000) ++matched;
    worst = std::max(worst, best);
  }
  EXPECT_GE(matched, 4);
  std::smatch m;
  const std::string out = demo.output();
  const std::string late =
      std::regex_search(out, m, std::regex("total: .* late (\\d+)")) ? m[1].str() : "?";
  std::printf("%s: %zu flashes, %zu beeps, largest offset %lld ms, %s pictures dropped late\n",
              loaded ? "2 busy cores" : "quiet", e.flashes.size(), e.beeps.size(),
              static_cast<long long>(worst / 1000), late.c_str());
}

INSTANTIATE_TEST_SUITE_P(Load, FlashAndBeep, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& i) {
                           return std::string(i.param ? "BesideBusyProcessesOnTwoCores" : "Quiet");
                         });

// The idle screen, read back by OCR: the receiver's name, both ports, that
// a code is asked for (never the code), that it waits; after a cast, whose
// cast ended, for 3 s.
TEST_F(PlayerEndToEnd, IdleScreenSaysWhereToCastAndWhoseCastEnded) {
  useXvfb();
  if (IsSkipped()) return;
  const std::string dir = tempDir();
  ChildProcess demo;
  ASSERT_TRUE(demo.start(
      PRAVIK_DEMO_PATH,
      [&] {
        std::vector<std::string> a = portArgs();
        a.insert(a.end(), {"--name", "Meeting Room", "--auth-code", "4711"});
        return a;
      }(),
      true));
  ASSERT_TRUE(demo.waitForOutput("receiver Meeting Room: Pellor ", 15000)) << demo.output();
  std::string text;
  ASSERT_TRUE(screenReads(dir, "waiting for a cast", 10000, &text)) << text;
  EXPECT_NE(text.find("Meeting Room"), std::string::npos) << text;
  EXPECT_NE(text.find(std::to_string(ports_.base) + " (Pellor)"), std::string::npos) << text;
  EXPECT_NE(text.find(std::to_string(ports_.base + 2) + " (Pravik2)"), std::string::npos) << text;
  EXPECT_NE(text.find("a code is required"), std::string::npos) << text;
  EXPECT_NE(text.find("address"), std::string::npos) << text;
  EXPECT_EQ(text.find("4711"), std::string::npos) << "the secret is never shown";
  std::vector<Window> idle = windows();
  ASSERT_EQ(idle.size(), 1u);
  EXPECT_EQ(idle[0].name, "pravik_demo: Meeting Room - waiting for a cast");

  // Over Pravik2 no code is asked for (device type 0).
  const ChildRun run = cast({"--size", "320x240", "--duration", "1.5", "--name", "Anna"});
  ASSERT_EQ(run.status, 0) << run.output;
  ASSERT_TRUE(demo.waitForOutput("cast 1 from Anna ended", 10000)) << demo.output();
  ASSERT_TRUE(screenReads(dir, "cast from Anna ended", 3000, &text)) << text;
  EXPECT_NE(text.find("waiting for a cast"), std::string::npos) << text;
  // Shown for 3 s, then the idle screen as before.
  EXPECT_TRUE(
      testing_support::pollUntil([&] { return readScreen(dir).find("ended") == std::string::npos; },
                                 testing_support::deadlineIn(6000), 300));
  demo.interrupt();
  EXPECT_EQ(demo.wait(10000), 0) << demo.output();
  removeDir(dir);
}

TEST_F(PlayerEndToEnd, NoIdleScreenOpensAWindowOnlyForACast) {
  useXvfb();
  if (IsSkipped()) return;
  ChildProcess demo;
  ASSERT_TRUE(startDemo(&demo, {"--no-idle-screen"})) << demo.output();
  usleep(500 * 1000);
  EXPECT_TRUE(windows().empty());
  ChildProcess sender;
  ASSERT_TRUE(sender.start(PRAVIK_CAST_PATH, castArgs({"--size", "320x240", "--duration", "2"})));
  EXPECT_TRUE(testing_support::pollUntil([&] { return castWindows() == 1; },
                                         testing_support::deadlineIn(10000), 100));
  EXPECT_EQ(sender.wait(20000), 0);
  EXPECT_TRUE(testing_support::pollUntil([&] { return windows().empty(); },
                                         testing_support::deadlineIn(10000), 100));
  demo.interrupt();
  EXPECT_EQ(demo.wait(10000), 0) << demo.output();
}

// Two casts take the screen's halves, four its quarters: every window
// inside the screen, none over another, each titled "NAME (address) - WxH
// - N fps" with its sender's name.
class PlayerTiling : public PlayerEndToEnd, public ::testing::WithParamInterface<int> {};

TEST_P(PlayerTiling, CastWindowsDoNotOverlap) {
  useXvfb();
  if (IsSkipped()) return;
  const int n = GetParam();
  ChildProcess demo;
  ASSERT_TRUE(startDemo(&demo, {"--no-audio"})) << demo.output();
  std::vector<std::unique_ptr<ChildProcess>> casts;
  for (int i = 0; i < n; ++i) {
    casts.push_back(std::make_unique<ChildProcess>());
    ASSERT_TRUE(casts.back()->start(
        PRAVIK_CAST_PATH, castArgs({"--size", "320x180", "--duration", "6", "--no-audio",
                                    "--bitrate", "300", "--name", "sender" + std::to_string(i)})));
  }
  std::vector<Window> w;
  const std::regex title("^sender(\\d) \\(127\\.0\\.0\\.1\\) - 320x180 - \\d+ fps$");
  const bool placed = testing_support::pollUntil(
      [&] {
        w = castWindowList();
        if (static_cast<int>(w.size()) != n) return false;
        for (const Window& x : w) {
          if (!std::regex_match(x.name, title)) return false;
        }
        return true;
      },
      testing_support::deadlineIn(15000), 200);
  std::string listing;
  for (const Window& x : w) {
    listing += x.name + " " + std::to_string(x.w) + "x" + std::to_string(x.h) + "+" +
               std::to_string(x.x) + "+" + std::to_string(x.y) + "\n";
  }
  ASSERT_TRUE(placed) << listing << demo.output();
  std::set<std::string> names;
  const demo::LayoutRect screen{0, 0, kScreenW, kScreenH};
  for (size_t i = 0; i < w.size(); ++i) {
    names.insert(w[i].name.substr(0, 7));
    const demo::LayoutRect a{w[i].x, w[i].y, w[i].w, w[i].h};
    EXPECT_TRUE(demo::inside(a, screen)) << listing;
    EXPECT_GE(a.w * a.h * n, kScreenW * kScreenH * 9 / 10) << "the screen is used: " << listing;
    for (size_t j = i + 1; j < w.size(); ++j) {
      EXPECT_FALSE(demo::overlaps(a, {w[j].x, w[j].y, w[j].w, w[j].h})) << listing;
    }
  }
  EXPECT_EQ(names.size(), static_cast<size_t>(n)) << listing;
  for (auto& c : casts) EXPECT_EQ(c->wait(20000), 0);
  demo.interrupt();
  EXPECT_EQ(demo.wait(10000), 0) << demo.output();
}

INSTANTIATE_TEST_SUITE_P(Casts, PlayerTiling, ::testing::Values(2, 4));

// --grid: one window, every cast in its tile of it.
TEST_F(PlayerEndToEnd, GridShowsEveryCastInOneWindow) {
  useXvfb();
  if (IsSkipped()) return;
  ChildProcess demo;
  ASSERT_TRUE(startDemo(&demo, {"--grid", "--no-audio"})) << demo.output();
  ChildProcess a;
  ChildProcess b;
  ASSERT_TRUE(a.start(PRAVIK_CAST_PATH, castArgs({"--size", "320x180", "--duration", "5",
                                                  "--no-audio", "--name", "left"})));
  ASSERT_TRUE(demo.waitForOutput("cast 1 from left", 10000)) << demo.output();
  ASSERT_TRUE(b.start(PRAVIK_CAST_PATH, castArgs({"--size", "320x180", "--duration", "5",
                                                  "--no-audio", "--name", "right"})));
  const std::string dir = tempDir();
  bool both = false;
  const bool one = testing_support::pollUntil(
      [&] {
        const std::vector<Window> w = windows();
        if (w.size() != 1 || w[0].name.find("left (") == std::string::npos ||
            w[0].name.find("right (") == std::string::npos) {
          return false;
        }
        // Both halves of the window show a picture.
        const std::vector<uint8_t> s = grabScreen(dir + "/g.gray");
        if (s.size() != static_cast<size_t>(kScreenW * kScreenH)) return false;
        size_t leftLit = 0, rightLit = 0;
        for (int y = 0; y < kScreenH; ++y) {
          for (int x = 0; x < kScreenW; ++x) {
            if (s[static_cast<size_t>(y) * kScreenW + x] > 40)
              ++(x < kScreenW / 2 ? leftLit : rightLit);
          }
        }
        both = leftLit > 20000 && rightLit > 20000;
        return both;
      },
      testing_support::deadlineIn(15000), 200);
  removeDir(dir);
  EXPECT_TRUE(one) << demo.output();
  EXPECT_TRUE(both);
  EXPECT_EQ(castWindows(), 0) << "no window of its own per cast";
  EXPECT_EQ(a.wait(20000), 0);
  EXPECT_EQ(b.wait(20000), 0);
  demo.interrupt();
  EXPECT_EQ(demo.wait(10000), 0) << demo.output();
}

// Without a window manager: --fullscreen gives a window of the screen's
// size whose picture fills it (aspect kept); F leaves and enters it, Esc
// leaves it.
TEST_F(PlayerEndToEnd, FullscreenCoversTheScreenWithoutAWindowManager) {
  useXvfb();
  if (IsSkipped()) return;
  ChildProcess demo;
  ASSERT_TRUE(startDemo(&demo, {"--window", "640x360", "--fullscreen", "--no-audio"}))
      << demo.output();
  ChildProcess sender;
  ASSERT_TRUE(sender.start(PRAVIK_CAST_PATH,
                           castArgs({"--size", "320x240", "--duration", "12", "--no-audio"})));
  Window w;
  ASSERT_TRUE(castWindowIs(kScreenW, kScreenH, &w, 10000)) << demo.output();
  EXPECT_EQ(w.x, 0);
  EXPECT_EQ(w.y, 0);
  // A 4:3 picture in the 16:9 screen: 960x720, centred (the test pattern's
  // last stripe is black: the lit part ends before 1120).
  const std::string dir = tempDir();
  Lit lit;
  EXPECT_TRUE(testing_support::pollUntil(
      [&] {
        lit = litArea(grabScreen(dir + "/f.gray"), 15);
        // The 4:3 picture (a screen still lit all across by what was there
        // before the window was first drawn is not it).
        return lit.height() >= kScreenH - 2 && lit.width() > 800 && lit.width() <= 964;
      },
      testing_support::deadlineIn(10000), 200))
      << lit.left << "-" << lit.right << " x " << lit.top << "-" << lit.bottom;
  EXPECT_NEAR(lit.left, 160, 4);
  EXPECT_LE(lit.right, 1120);
  EXPECT_GE(lit.right, 1120 - 960 / 8 - 4);
  removeDir(dir);

  pressKeys(w, "f");
  ASSERT_TRUE(castWindowIs(640, 360, &w)) << "F leaves fullscreen";
  EXPECT_EQ(w.x, (kScreenW - 640) / 2);
  pressKeys(w, "f");
  ASSERT_TRUE(castWindowIs(kScreenW, kScreenH, &w)) << "F enters it again";
  pressKeys(w, "Escape");
  ASSERT_TRUE(castWindowIs(640, 360, &w)) << "Esc leaves it";
  demo.interrupt();
  EXPECT_EQ(demo.wait(10000), 0) << demo.output();
  sender.wait(10000);
}

// M, + and -, S and Q as a person presses them.
TEST_F(PlayerEndToEnd, KeysMuteChangeTheVolumeShowTheFiguresAndQuit) {
  useXvfb();
  if (IsSkipped()) return;
  ChildProcess demo;
  ASSERT_TRUE(startDemo(&demo, {"--window", "1280x720", "--volume", "50"})) << demo.output();
  ChildProcess sender;
  ASSERT_TRUE(sender.start(PRAVIK_CAST_PATH, castArgs({"--size", "640x360", "--duration", "20"})));
  Window w;
  ASSERT_TRUE(castWindowIs(kScreenW, kScreenH, &w, 10000)) << demo.output();
  pressKeys(w, "m");
  EXPECT_TRUE(demo.waitForOutput("sound off", 5000)) << demo.output();
  pressKeys(w, "m plus plus");
  EXPECT_TRUE(demo.waitForOutput("volume 70%", 5000)) << demo.output();
  pressKeys(w, "minus");
  EXPECT_TRUE(demo.waitForOutput("volume 60%", 5000)) << demo.output();
  pressKeys(w, "s");
  const std::string dir = tempDir();
  std::string text;
  EXPECT_TRUE(screenReads(dir, "pictures/s", 8000, &text)) << text;
  EXPECT_NE(text.find("decode"), std::string::npos) << text;
  EXPECT_NE(text.find("jitter"), std::string::npos) << text;
  EXPECT_NE(text.find("behind the sound"), std::string::npos) << text;
  removeDir(dir);
  pressKeys(w, "q");
  EXPECT_EQ(demo.wait(10000), 0) << demo.output();
  EXPECT_NE(demo.output().find("pravik_demo stopped"), std::string::npos);
  EXPECT_EQ(sender.wait(10000), 0) << "the receiver hung up: " << sender.output();
}

// pravik_cast --cursor over a black picture: its pointer (PNG images) is
// drawn on the circle the sender moves it along, scaled with the picture.
TEST_P(Renderers, PointerIsDrawnWhereTheSenderPutsIt) {
  useXvfb();
  if (IsSkipped()) return;
  useRenderer();
  const std::string dir = tempDir();
  const std::string file = dir + "/black.mkv";
  const ChildRun made = shell(
      "ffmpeg -loglevel error -y -f lavfi -i color=c=black:s=640x360:r=30:d=8 "
      "-c:v libx264 -pix_fmt yuv420p " +
      file);
  ASSERT_EQ(made.status, 0) << made.output;
  ChildProcess demo;
  ASSERT_TRUE(startDemo(&demo, {"--no-audio"})) << demo.output();
  ChildProcess sender;
  ASSERT_TRUE(sender.start(PRAVIK_CAST_PATH, castArgs({"--protocol", "pellor", "--cursor",
                                                       "--input", file, "--size", "640x360"})));
  ASSERT_TRUE(testing_support::pollUntil([&] { return castWindows() == 1; },
                                         testing_support::deadlineIn(10000), 100))
      << demo.output();
  // The picture is drawn at twice its size (1280x720); the pointer circles
  // around the centre at a third of the height (120 picture pixels).
  int seen = 0;
  double worst = 0;
  EXPECT_TRUE(testing_support::pollUntil(
      [&] {
        const std::vector<uint8_t> s = grabScreen(dir + "/p.gray");
        if (s.size() != static_cast<size_t>(kScreenW * kScreenH)) return false;
        const Lit lit = litArea(s, 60);
        // Nothing lit yet, or more than a pointer (the picture not there).
        if (lit.right < 0 || lit.width() > 120 || lit.height() > 120) return false;
        // The image's top-left pixel is where the sender put the pointer.
        const double side = lit.width();
        const double px = lit.left, py = lit.top;
        const double r = std::hypot(px - kScreenW / 2.0, py - kScreenH / 2.0);
        worst = std::max(worst, std::abs(r - 240));
        EXPECT_NEAR(r, 240, 12) << "pointer at " << px << "," << py;
        EXPECT_TRUE(std::abs(side - 32) <= 4 || std::abs(side - 96) <= 6)
            << "16 or 48 pixels wide, doubled: " << side;
        return ++seen >= 5;
      },
      testing_support::deadlineIn(10000), 150));
  demo.interrupt();
  EXPECT_EQ(demo.wait(10000), 0) << demo.output();
  sender.wait(10000);
  removeDir(dir);
  std::printf("pointer seen %d times, at most %.1f px off its circle\n", seen, worst);
}

TEST_F(PlayerEndToEnd, VersionOfBothPrograms) {
  for (const char* program : {PRAVIK_DEMO_PATH, PRAVIK_CAST_PATH}) {
    const ChildRun r = testing_support::runChild(program, {"--version"}, 10000);
    EXPECT_EQ(r.status, 0) << program;
    EXPECT_TRUE(std::regex_search(r.output, std::regex("^pravik_(demo|cast) \\d+\\.\\d+\\.\\d+ "
                                                       "\\(control protocols: Pellor 1, Pravik2; "
                                                       "name service \\d+\\.\\d+\\.\\d+\\)\n$")))
        << r.output;
  }
}

// --config: key = value lines named like the long options; the command line
// wins; a bad line says where.
TEST_F(PlayerEndToEnd, ConfigFileGivesOptionsTheCommandLineOverrides) {
  const std::string dir = tempDir();
  const std::string conf = dir + "/player.conf";
  {
    std::ofstream out(conf);
    out << "# the meeting room\nname = Room from the file\nheadless = yes\nport = " << ports_.base
        << "\nns-port = " << ports_.nameService << "\nmedia-ports = " << ports_.mediaMin << "-"
        << ports_.mediaMin + 40 << "\nlog-level = warning\n";
  }
  ChildProcess demo;
  ASSERT_TRUE(
      demo.start(PRAVIK_DEMO_PATH, {"--config", conf, "--name", "Room from the line"}, true));
  ASSERT_TRUE(demo.waitForOutput(
      "receiver Room from the line: Pellor " + std::to_string(ports_.base), 15000))
      << demo.output();
  demo.interrupt();
  EXPECT_EQ(demo.wait(10000), 0) << demo.output();

  {
    std::ofstream out(conf);
    out << "port = 9000\nvolume = loud\n";
  }
  ChildRun bad = testing_support::runChild(PRAVIK_DEMO_PATH, {"--config", conf}, 10000);
  EXPECT_EQ(bad.status, 2);
  EXPECT_NE(bad.errors.find(conf + ":2: bad value 'loud' for volume"), std::string::npos)
      << bad.errors;
  bad = testing_support::runChild(PRAVIK_DEMO_PATH, {"--config", dir + "/missing.conf"}, 10000);
  EXPECT_EQ(bad.status, 2);
  EXPECT_NE(bad.errors.find("cannot read the configuration file"), std::string::npos);
  removeDir(dir);
}

// --log-level: by default the player's lines and the library's from WARNING
// up, without the ones that are normal; debug shows everything, error only
// errors.
TEST_F(PlayerEndToEnd, LogLevelSetsWhatTheConsoleShows) {
  struct Case {
    const char* level;  // null: the default
    bool castLines;     // "cast 1 from ... started"
    bool debugLines;    // library DEBUG lines and the mDNS start line
  };
  for (const Case& c :
       {Case{nullptr, true, false}, Case{"debug", true, true}, Case{"error", false, false}}) {
    SCOPED_TRACE(c.level != nullptr ? c.level : "default");
    ChildProcess demo;
    std::vector<std::string> extra = {"--headless"};
    if (c.level != nullptr) extra.insert(extra.end(), {"--log-level", c.level});
    ASSERT_TRUE(startDemo(&demo, extra)) << demo.output();
    const ChildRun run = cast({"--size", "160x96", "--duration", "1", "--name", "Anna"});
    ASSERT_EQ(run.status, 0) << run.output;
    ASSERT_TRUE(testing_support::pollUntil(
        [&] {
          return demo.output().find("cast 1 from Anna ended") != std::string::npos || !c.castLines;
        },
        testing_support::deadlineIn(10000), 100));
    usleep(300 * 1000);
    demo.interrupt();
    EXPECT_EQ(demo.wait(10000), 0);
    const std::string out = demo.output();
    EXPECT_EQ(c.castLines, out.find("cast 1 from Anna (127.0.0.1) started") != std::string::npos)
        << out;
    EXPECT_EQ(c.debugLines, out.find("DEBUG") != std::string::npos) << out;
    EXPECT_EQ(c.debugLines, out.find("start MDNS daemon") != std::string::npos) << out;
  }
  EXPECT_EQ(2, testing_support::runChild(PRAVIK_DEMO_PATH, {"--log-level", "loud"}, 10000).status);
}

// A display that cannot be opened: exit 1 with SDL's reason and the way out.
TEST_F(PlayerEndToEnd, DisplayThatCannotBeOpenedSaysWhyAndExits) {
  setenv("DISPLAY", ":93.7", 1);
  ChildProcess demo;
  std::vector<std::string> args = portArgs();
  ASSERT_TRUE(demo.start(PRAVIK_DEMO_PATH, args));
  EXPECT_EQ(demo.wait(15000), 1);
  EXPECT_NE(demo.errors().find("cannot open the display :93.7: "), std::string::npos)
      << demo.errors();
  EXPECT_NE(demo.errors().find("--headless"), std::string::npos) << demo.errors();
  EXPECT_EQ(demo.output().find("receiver rivena0002"), std::string::npos) << "it never ran";
}

// A name-service port another program holds: the trace names it with the
// reason, on the console, and the player takes casts without discovery.
TEST_F(PlayerEndToEnd, NameServicePortInUseIsNamedAndThePlayerGoesOn) {
  const int fd = socket(AF_INET, SOCK_DGRAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(ports_.nameService);
  a.sin_addr.s_addr = htonl(INADDR_ANY);
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)), 0);
  ChildProcess demo;
  ASSERT_TRUE(startDemo(&demo, {"--headless", "--stats"})) << demo.output();
  EXPECT_TRUE(demo.waitForOutput("name service: cannot open UDP port " +
                                     std::to_string(ports_.nameService) +
                                     ": Address already in use; running without discovery",
                                 5000))
      << demo.output();
  const ChildRun run = cast({"--size", "160x96", "--duration", "1"});
  EXPECT_EQ(run.status, 0) << run.output;
  EXPECT_TRUE(demo.waitForOutput(" total: decoded ", 10000)) << demo.output();
  demo.interrupt();
  EXPECT_EQ(demo.wait(10000), 0);
  close(fd);
}

}  // namespace
