// pravik_demo as a user runs it: a child process receiving casts from
// pravik_cast on loopback. The display tests run under Xvfb (skipped, saying
// why, only where Xvfb cannot start) with SDL's dummy audio driver; the
// screen is read back with FFmpeg's x11grab and the windows with xwininfo.
#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/codec_id.h>
}

#include <dirent.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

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

// Googletest builds a new fixture for each test, so ports and X server are not shared between
// tests. The environment is: it belongs to the whole test process and is what the child processes
// start from, so SetUp has to put it back to a known state each time.
class PlayerEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    ports_ = testing_support::choosePortBlock();
    // A zero port means that no block was found. A fatal failure in SetUp keeps the test body from
    // running, so the tests need not check the ports again.
    ASSERT_NE(ports_.base, 0);
    ASSERT_NE(ports_.nameService, 0);
    ASSERT_NE(ports_.mediaMin, 0);
    // No display unless a test brings one; sound through SDL's dummy driver,
    // which drains in real time.
    unsetenv("DISPLAY");
    // These may come from the desktop the tests are started on or from an earlier test in the same
    // process: useXvfb() and the dummy video tests set some of them and do not restore them.
    unsetenv("WAYLAND_DISPLAY");
    unsetenv("SDL_VIDEODRIVER");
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

  // Windows of casts on the test's display.
  int castWindows() {
    // xwininfo prints window names in quotes. Including the opening quote in the search counts
    // only titles that begin with this text, one line for each window.
    const ChildRun r = shell("xwininfo -display " + xvfb_.display() + " -root -tree");
    int n = 0;
    for (const std::string& l : testing_support::splitLines(r.output)) {
      if (l.find("\"pravik_demo: cast ") != std::string::npos) ++n;
    }
    return n;
  }

  // The whole screen in 8-bit grey.
  std::vector<uint8_t> grabScreen(const std::string& file) {
    // Raw grey video has no header and one byte per pixel, row by row, so pixel (x, y) is at y *
    // 1280 + x. -y lets a polling caller overwrite the same file again and again.
    const ChildRun r = shell("ffmpeg -loglevel error -y -f x11grab -video_size " +
                             std::to_string(kScreenW) + "x" + std::to_string(kScreenH) + " -i " +
                             xvfb_.display() + " -frames:v 1 -f rawvideo -pix_fmt gray " + file);
    // ASSERT cannot be used in a function that returns a value, so a failed grab is recorded and
    // the test goes on. The result may then be empty or short, and callers check its size before
    // indexing.
    EXPECT_EQ(r.status, 0) << r.output;
    std::ifstream in(file, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
  }

  testing_support::PortBlock ports_;
  // The child processes are locals of the test bodies, so they are destroyed before this member
  // is: the display outlives its clients.
  Xvfb xvfb_;
};

TEST_F(PlayerEndToEnd, CastIsShownInAWindowThatChangesFromSecondToSecond) {
  useXvfb();
  if (IsSkipped()) return;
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
        // The window can be there before its first picture, so this waits for light on the screen.
        // A twentieth of 921600 pixels is 46080, or a fifth of the 640x360 window. An empty grab
        // gives 0 > 0 and is simply tried again.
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
  // Removed before the assertions, because a failing ASSERT leaves the test at once and would
  // leave the directory behind.
  removeDir(dir);
  ASSERT_EQ(first.size(), static_cast<size_t>(kScreenW * kScreenH));
  // The loop below uses one index for both captures, so their sizes have to agree first.
  ASSERT_EQ(second.size(), first.size());
  size_t lit = 0;
  size_t changed = 0;
  // One flag for each possible grey value; counting the set flags afterwards gives the number of
  // different levels on the screen.
  std::vector<bool> levels(256, false);
  for (size_t i = 0; i < first.size(); ++i) {
    lit += first[i] > 40;
    levels[first[i]] = true;
    // Both bytes are promoted to int before the subtraction, so the difference may be negative: 10
    // - 200 gives -190 and counts as 190. The margin of 20 ignores slight differences in level.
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
  // The two casts have the same arguments because starting a first does not guarantee that it
  // becomes cast 1. Whichever window is closed, the checks below hold.
  ASSERT_TRUE(a.start(PRAVIK_CAST_PATH, castArgs({"--size", "320x240", "--duration", "6"})));
  ASSERT_TRUE(b.start(PRAVIK_CAST_PATH, castArgs({"--size", "320x240", "--duration", "6"})));
  ASSERT_TRUE(testing_support::pollUntil([&] { return castWindows() == 2; },
                                         testing_support::deadlineIn(10000), 100))
      << demo.output();
  ASSERT_TRUE(demo_test::closeWindowNamed(xvfb_.display(), "pravik_demo: cast 1"));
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
  // The match results point into the searched string, and std::regex_search refuses a temporary
  // for that reason, so the output needs a named copy.
  const std::string out = demo.output();
  ASSERT_TRUE(std::regex_search(out, m, std::regex("stats cast 1 total: decoded (\\d+)"))) << out;
  // Six seconds at 30 pictures a second are about 180. More than 150 cannot be reached if decoding
  // stops when the window closes early in the cast.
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

TEST_F(PlayerEndToEnd, FullscreenWindowShowsTheTurnedPictureUpright) {
  useXvfb();
  if (IsSkipped()) return;
  ChildProcess demo;
  ASSERT_TRUE(startDemo(&demo, {"--quiet", "--fullscreen", "--rotate", "90"})) << demo.output();
  ChildProcess sender;
  ASSERT_TRUE(sender.start(PRAVIK_CAST_PATH, castArgs({"--size", "640x360", "--duration", "4"})));
  // A 640x360 picture turned a quarter: 360x640, in the 1280x720 screen
  // 404x720 (even sides), centred.
  const std::string dir = tempDir();
  int left = 0, right = 0, top = 0, bottom = 0;
  const bool upright = testing_support::pollUntil(
      [&] {
        const std::vector<uint8_t> s = grabScreen(dir + "/s.gray");
        if (s.size() != static_cast<size_t>(kScreenW * kScreenH)) return false;
        // The bounds start inside out, so the first lit pixel sets all four. With no lit pixel
        // right - left is -1281, and the poll goes on. They are captured by reference so that the
        // last values remain for the checks and the failure message.
        left = kScreenW, right = -1, top = kScreenH, bottom = -1;
        for (int y = 0; y < kScreenH; ++y) {
          for (int x = 0; x < kScreenW; ++x) {
            if (s[static_cast<size_t>(y) * kScreenW + x] <= 15) continue;
            left = std::min(left, x), right = std::max(right, x);
            top = std::min(top, y), bottom = std::max(bottom, y);
          }
        }
        return right - left > 350 && bottom - top > 600;
      },
      testing_support::deadlineIn(15000), 200);
  removeDir(dir);
  const ChildRun info = shell("xwininfo -display " + xvfb_.display() + " -root -tree");
  ASSERT_TRUE(upright) << "lit " << left << "-" << right << " x " << top << "-" << bottom << "\n"
                       << info.output << demo.output();
  // 360 * 720 / 640 is 405, brought down to the even 404. Centred, that leaves (1280 - 404) / 2 =
  // 438 columns on the left.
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

TEST_F(PlayerEndToEnd, FlashAndBeepReachTheViewerTogether) {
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
  ChildProcess demo;
  ASSERT_TRUE(startDemo(&demo, {"--quiet", "--window", "320x240", "--timing-log", timing}))
      << demo.output();
  const ChildRun run = cast({"--input", file, "--size", "320x240"}, 30000);
  ASSERT_EQ(run.status, 0) << run.output;
  demo.interrupt();
  EXPECT_EQ(demo.wait(10000), 0) << demo.output();
  // Read only after the player has exited, when the log is complete, and before its directory is
  // removed.
  const Events e = readTiming(timing);
  removeDir(dir);
  ASSERT_GE(e.flashes.size(), 4u) << "flashes shown";
  ASSERT_GE(e.beeps.size(), 4u) << "beeps played";
  int matched = 0;
  int64_t worst = 0;
  for (int64_t flash : e.flashes) {
    int64_t best = INT64_MAX;
    // Finds the nearest beep on either side. For a flash at 2000000 us and beeps at 1040000 and
    // 2030000 the result is 30000 us. Beeps are a second apart in the source, so the 100 ms limit
    // does not confuse neighbours.
    for (int64_t beep : e.beeps) best = std::min<int64_t>(best, std::llabs(beep - flash));
    EXPECT_LT(best, 100000) << "the beep of the flash at " << flash << " us is " << best / 1000
                            << " ms away";
    if (best < 100000) ++matched;
    // Kept for the printed summary only; the limit is checked for each flash above.
    worst = std::max(worst, best);
  }
  EXPECT_GE(matched, 4);
  std::printf("%zu flashes, %zu beeps, largest offset %lld ms\n", e.flashes.size(), e.beeps.size(),
              static_cast<long long>(worst / 1000));
}

}  // namespace
