// What the player puts on the screen, without a window: tiles, the pointer's
// place, the idle screen's lines, the pointer's image, the sound clock and
// volume, and the command line and configuration file that set them.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "audio_fifo.h"
#include "cast_player.h"
#include "cursor_image.h"
#include "demo_options.h"
#include "idle_screen_text.h"
#include "player_layout.h"
#include "pravik/pravik.h"
#include "sender/cursor_messages.h"

namespace demo {
namespace {

// Compares the four fields exactly. A failed check prints just "false", so the loop over the tile
// cases adds the tile's index to its message.
bool same(const LayoutRect& a, const LayoutRect& b) {
  return a.x == b.x && a.y == b.y && a.w == b.w && a.h == b.h;
}

TEST(Tiles, HalvesAndQuartersThatDoNotOverlap) {
  const LayoutRect screen{0, 0, 1280, 720};
  const struct {
    int count;
    std::vector<LayoutRect> want;
  } cases[] = {
      {1, {{0, 0, 1280, 720}}},
      {2, {{0, 0, 640, 720}, {640, 0, 640, 720}}},
      {3, {{0, 0, 640, 360}, {640, 0, 640, 360}, {0, 360, 640, 360}}},
      {4, {{0, 0, 640, 360}, {640, 0, 640, 360}, {0, 360, 640, 360}, {640, 360, 640, 360}}},
  };
  // Three windows take quarter tiles and leave the bottom right free; the third does not stretch
  // over the lower half. Starting j at i + 1 compares each pair of tiles once and no tile with
  // itself.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.count);
    const std::vector<LayoutRect> got = tileAreas(screen, c.count);
    ASSERT_EQ(got.size(), c.want.size());
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_TRUE(same(got[i], c.want[i])) << i;
      EXPECT_TRUE(inside(got[i], screen));
      for (size_t j = i + 1; j < got.size(); ++j) EXPECT_FALSE(overlaps(got[i], got[j]));
    }
  }
  // An odd screen at an offset: even sides, still inside.
  const LayoutRect odd{10, 20, 1001, 601};
  // Half of 1001x601 is 500.5 by 300.5, so the exact halves are not whole numbers. The loop pins
  // evenness and containment, not the sizes, which leaves the choice of rounding open.
  for (const LayoutRect& t : tileAreas(odd, 4)) {
    EXPECT_TRUE(inside(t, odd));
    EXPECT_EQ(t.w % 2, 0);
    EXPECT_EQ(t.h % 2, 0);
  }
  // No windows is a valid count: the answer is an empty list, not one tile of the full screen.
  EXPECT_TRUE(tileAreas(screen, 0).empty());
}

TEST(Tiles, SingleWindowIsCentredAndFitsTheScreen) {
  const LayoutRect screen{0, 0, 1280, 720};
  // The margins are split evenly: (1280 - 640) / 2 = 320 and (720 - 360) / 2 = 180.
  EXPECT_TRUE(same(centredWindow(screen, 640, 360), {320, 180, 640, 360}));
  EXPECT_TRUE(same(centredWindow(screen, 1280, 720), screen));
  // Too large: made smaller with its shape kept.
  EXPECT_TRUE(same(centredWindow(screen, 2560, 1440), screen));
  // Here the height is the tighter limit: 1440 must shrink to 720, a factor of one half, so the
  // width becomes 360 and x is (1280 - 360) / 2 = 460.
  const LayoutRect tall = centredWindow(screen, 720, 1440);
  EXPECT_EQ(tall.h, 720);
  EXPECT_EQ(tall.w, 360);
  EXPECT_EQ(tall.x, 460);
}

// A 200x100 picture shown at twice its size at (10, 20): where its points go
// when turned and mirrored.
TEST(PointerPlace, FollowsTheTurnAndTheMirror) {
  // Mirroring works on pixel indexes: with 'h', column 0 becomes column 199, and 10 + 199 * 2 =
  // 408, not 410. The last case fixes the order of the two steps. Turning by 270 takes (0, 0) to
  // column 0, row 199 of the 100x200 result, and the mirror then moves it to column 99, which
  // gives 208, 418. Mirroring first would end at 10, 20.
  const struct {
    int rotate;
    char flip;
    int x, y;
    int sx, sy;
  } cases[] = {
      {0, 0, 0, 0, 10, 20},      {0, 0, 50, 25, 110, 70},  {0, 'h', 0, 0, 408, 20},
      {0, 'v', 0, 0, 10, 218},   {180, 0, 0, 0, 408, 218}, {90, 0, 0, 0, 208, 20},
      {90, 0, 199, 99, 10, 418}, {270, 0, 0, 0, 10, 418},  {270, 'h', 0, 0, 208, 418},
  };
  for (const auto& c : cases) {
    // A quarter turn swaps the sides, so the 200x100 picture is shown as 200x400 instead of
    // 400x200. The scale stays 2 in both shapes.
    const bool turned = c.rotate == 90 || c.rotate == 270;
    const LayoutRect shown{10, 20, turned ? 200 : 400, turned ? 400 : 200};
    int sx = 0, sy = 0;
    double scale = 0;
    pictureToScreen(shown, 200, 100, c.rotate, c.flip, c.x, c.y, &sx, &sy, &scale);
    EXPECT_EQ(sx, c.sx) << c.rotate << c.flip << " " << c.x << "," << c.y;
    EXPECT_EQ(sy, c.sy) << c.rotate << c.flip << " " << c.x << "," << c.y;
    EXPECT_DOUBLE_EQ(scale, 2.0);
  }
}

TEST(IdleScreen, NameWhereToConnectAndWhatIsAsked) {
  IdleFacts f;
  f.name = "Meeting Room";
  f.port = 9000;
  f.addresses = {"192.0.2.7", "198.51.100.3"};
  // Neither access flag has been set yet, so the last line also checks that both are off by
  // default. The second port in the text is the configured one plus 2.
  std::vector<IdleLine> l = idleScreenLines(f);
  ASSERT_EQ(l.size(), 5u);
  EXPECT_EQ(l[0].text, "Meeting Room");
  EXPECT_TRUE(l[0].large);
  EXPECT_EQ(l[1].text, "waiting for a cast");
  EXPECT_EQ(l[2].text, "ports 9000 (Pellor) and 9002 (Pravik2)");
  EXPECT_EQ(l[3].text, "addresses 192.0.2.7, 198.51.100.3");
  EXPECT_EQ(l[4].text, "no code is required");
  const struct {
    bool code, pass;
    const char* text;
  } access[] = {{true, false, "a code is required"},
                {false, true, "a password is required"},
                {true, true, "a code and a password are required"}};
  // The access line is read with back() because it comes last, however many lines stand above it.
  for (const auto& a : access) {
    f.codeRequired = a.code;
    f.passwordRequired = a.pass;
    EXPECT_EQ(idleScreenLines(f).back().text, a.text);
  }
  // An ended cast adds a line after the name and moves the later ones down by one: the addresses
  // go from index 3 to 4. With a single address the word is singular.
  f.endedSender = "Anna";
  f.addresses = {"192.0.2.7"};
  l = idleScreenLines(f);
  EXPECT_EQ(l[1].text, "cast from Anna ended");
  EXPECT_EQ(l[2].text, "waiting for a cast");
  EXPECT_EQ(l[4].text, "address 192.0.2.7");
  EXPECT_FALSE(machineIpv4Addresses().empty()) << "loopback at least";
}

// A BMP file of w x h pixels, 32 bits, bottom-up, all of one colour.
std::vector<uint8_t> bmpFile(int w, int h, uint8_t b, uint8_t g, uint8_t r, uint8_t a) {
  // 54 is the 14-byte file header plus the 40-byte info header. Rows of 32-bit pixels are
  // multiples of 4 bytes already, so no row padding is needed.
  std::vector<uint8_t> f(54 + w * h * 4, 0);
  // Writes by shifting, so the file is little-endian whatever the byte order of the machine.
  auto le32 = [&](size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) f[at + i] = static_cast<uint8_t>(v >> (8 * i));
  };
  f[0] = 'B';
  f[1] = 'M';
  le32(2, static_cast<uint32_t>(f.size()));
  // The pixels start at byte 54; the next value, 40, is the size of the info header. A positive
  // height is what marks the rows as bottom-up.
  le32(10, 54);
  le32(14, 40);
  le32(18, static_cast<uint32_t>(w));
  le32(22, static_cast<uint32_t>(h));
  f[26] = 1;
  f[28] = 32;
  for (int i = 0; i < w * h; ++i) {
    f[54 + i * 4] = b, f[55 + i * 4] = g, f[56 + i * 4] = r, f[57 + i * 4] = a;
  }
  return f;
}

// An ICO (type 1) or CUR (type 2) file with one image.
std::vector<uint8_t> iconFile(int type, int side, int hotX, int hotY,
                              const std::vector<uint8_t>& image) {
  // 22 bytes are the 6-byte directory header and one 16-byte entry. The fields set below are the
  // low bytes of little-endian values, and the rest stay zero.
  std::vector<uint8_t> f(22, 0);
  f[2] = static_cast<uint8_t>(type);
  f[4] = 1;
  // The entry has one byte each for width and height, so side must stay below 256.
  f[6] = static_cast<uint8_t>(side);
  f[7] = static_cast<uint8_t>(side);
  // In a CUR entry these two fields hold the hot spot; in an ICO they hold planes and bit depth,
  // so an ICO is built with zeros here.
  f[10] = static_cast<uint8_t>(hotX);
  f[12] = static_cast<uint8_t>(hotY);
  const uint32_t size = static_cast<uint32_t>(image.size());
  for (int i = 0; i < 4; ++i) f[14 + i] = static_cast<uint8_t>(size >> (8 * i));
  // The image follows directly after the 22 bytes of directory.
  f[18] = 22;
  f.insert(f.end(), image.begin(), image.end());
  return f;
}

TEST(PointerImage, PngBmpIcoAndCurAreRead) {
  RgbaImage img;
  // PNG, as pravik_cast --cursor sends it.
  const std::vector<uint8_t> png = sender::CursorAnimation::image(16, 3);
  ASSERT_TRUE(decodeCursorImage(png.data(), png.size(), &img));
  EXPECT_EQ(img.width, 16);
  EXPECT_EQ(img.height, 16);
  EXPECT_EQ(img.pixels, sender::CursorAnimation::pixels(16, 3));

  const std::vector<uint8_t> bmp = bmpFile(4, 3, 10, 20, 30, 255);
  ASSERT_TRUE(decodeCursorImage(bmp.data(), bmp.size(), &img));
  EXPECT_EQ(img.width, 4);
  EXPECT_EQ(img.height, 3);
  // The file stores blue first (10, 20, 30), so finding 30 first shows that the decoder swaps red
  // and blue.
  EXPECT_EQ(img.pixels[0], 30);  // R G B A
  EXPECT_EQ(img.pixels[1], 20);
  EXPECT_EQ(img.pixels[2], 10);

  // ICO with a PNG inside.
  const std::vector<uint8_t> ico = iconFile(1, 16, 0, 0, png);
  ASSERT_TRUE(decodeCursorImage(ico.data(), ico.size(), &img));
  EXPECT_EQ(img.width, 16);
  EXPECT_EQ(img.pixels, sender::CursorAnimation::pixels(16, 3));

  // CUR with a bitmap (its height counts the AND mask; no alpha: opaque)
  // and a hot spot.
  std::vector<uint8_t> dib(bmp.begin() + 14, bmp.end());
  // Byte 8 of the info header is the low byte of the height. An image inside an icon has no
  // 14-byte file header, which is why the copy starts at byte 14.
  dib[8] = 6;  // 3 rows of colour, 3 of mask
  // Clears the alpha byte of the 12 pixels. This must run before the mask is appended, as the loop
  // goes to the end of the buffer.
  for (size_t i = 40 + 3; i < dib.size(); i += 4) dib[i] = 0;
  dib.resize(dib.size() + 3 * 4, 0);  // the mask rows, 32-bit aligned
  const std::vector<uint8_t> cur = iconFile(2, 4, 2, 1, dib);
  ASSERT_TRUE(decodeCursorImage(cur.data(), cur.size(), &img));
  EXPECT_EQ(img.width, 4);
  // The directory entry claims 4x4, so a height of 3 can come only from the bitmap's own header,
  // as half of 6.
  EXPECT_EQ(img.height, 3);
  EXPECT_EQ(img.pixels[3], 255);
  EXPECT_EQ(img.hotX, 2);
  EXPECT_EQ(img.hotY, 1);

  // What no decoder reads: raw RGBA, a cut file, a directory pointing
  // outside the file, nothing.
  const std::vector<uint8_t> raw = sender::CursorAnimation::pixels(16, 3);
  EXPECT_FALSE(decodeCursorImage(raw.data(), raw.size(), &img));
  EXPECT_FALSE(decodeCursorImage(png.data(), png.size() / 2, &img));
  std::vector<uint8_t> broken = ico;
  // Byte 18 is the low byte of the image offset. With 255 instead of 22 the image would end 233
  // bytes past the end of the file, however large the PNG is.
  broken[18] = 0xFF;
  EXPECT_FALSE(decodeCursorImage(broken.data(), broken.size(), &img));
  EXPECT_FALSE(decodeCursorImage(nullptr, 0, &img));
  // img still held the CUR picture before the failing calls, so this also shows that a failure
  // does not leave an old image behind.
  EXPECT_TRUE(img.pixels.empty());

  const RgbaImage arrow = builtInArrow();
  EXPECT_GT(arrow.width, 8);
  EXPECT_EQ(arrow.pixels.size(), static_cast<size_t>(arrow.width * arrow.height * 4));
  EXPECT_EQ(arrow.pixels[3], 255) << "the tip is drawn";
}

// What the display reads of the sender's pointer: its place, its image
// once per change (bytes only when new to the reader), hidden until the next
// image; the display is told once until it has looked.
TEST(PointerState, ImageOncePerChangeAndHiddenUntilTheNext) {
  struct Output : PlayerOutput {
    void pictureReady(int) override {}
    void audioWanted(int) override {}
    void playerEnded(int) override {}
    void cursorChanged(int) override { ++told; }
    int told = 0;
  } out;
  PlayerSettings settings;
  // The player gets a pointer to out, which is declared before p and so is destroyed after it.
  settings.output = &out;
  CastPlayer p(4, "0.0.0.0", settings);
  p.setSender("", "127.0.0.1");
  // With an empty sender name the player falls back to its number.
  EXPECT_EQ(p.senderName(), "cast 4");
  EXPECT_FALSE(p.cursor(0).known);
  const uint8_t image[3] = {1, 2, 3};
  p.cursorImage(image, 3);
  p.cursorPosition(10, 20);
  EXPECT_EQ(out.told, 1) << "once until the display looks";
  // Reading is what arms the next notice, so this call matters for the count of 2 below. Serial 0
  // stands for a reader that has no image yet and gets the bytes.
  CursorState c = p.cursor(0);
  EXPECT_TRUE(c.known && !c.hidden);
  EXPECT_EQ(c.x, 10);
  EXPECT_EQ(c.y, 20);
  EXPECT_EQ(c.image, (std::vector<uint8_t>{1, 2, 3}));
  EXPECT_TRUE(p.cursor(c.imageSerial).image.empty()) << "the bytes only when new";
  p.cursorHidden();
  EXPECT_EQ(out.told, 2);
  EXPECT_TRUE(p.cursor(c.imageSerial).hidden);
  p.cursorPosition(11, 21);
  EXPECT_TRUE(p.cursor(c.imageSerial).hidden) << "a move does not show it";
  // The same buffer with a shorter length counts as another image and gets another serial, so a
  // reader holding the old serial receives the bytes again.
  p.cursorImage(image, 2);
  const CursorState d = p.cursor(c.imageSerial);
  EXPECT_FALSE(d.hidden) << "a new image does";
  EXPECT_NE(d.imageSerial, c.imageSerial);
  EXPECT_EQ(d.image.size(), 2u);
}

TEST(SoundClock, FollowsThePulledSoundAndLapses) {
  AudioFifo fifo(1 << 20);
  std::vector<uint8_t> block(2048, 0);  // 512 samples: 10666 us
  fifo.push(block.data(), block.size(), 1000000);
  fifo.push(block.data(), block.size(), 1010666);
  int64_t ts = 0;
  EXPECT_FALSE(fifo.clock(5000000, &ts)) << "nothing pulled yet";
  std::vector<uint8_t> out(1024);
  // Takes half of the first block. The clock ties the time of the first byte pulled, 1000000, to
  // the time of the pull, 5000000, and runs on from there: 4000 us later it reads 1004000.
  fifo.pull(out.data(), out.size(), nullptr, 5000000);
  ASSERT_TRUE(fifo.clock(5000000, &ts));
  EXPECT_EQ(ts, 1000000);
  ASSERT_TRUE(fifo.clock(5004000, &ts));
  EXPECT_EQ(ts, 1004000);
  // The second pull starts half-way into the first block.
  fifo.pull(out.data(), out.size(), nullptr, 5005333);
  ASSERT_TRUE(fifo.clock(5005333, &ts));
  // 1024 bytes are half a block, 5333 us, so the clock reads 1005333. It must follow the position
  // inside a block, not the block's own start.
  EXPECT_EQ(ts, 1000000 + 1024 * 1000 / kAudioBytesPerMs);
  EXPECT_FALSE(fifo.clock(5005333 + AudioFifo::kClockValidUs + 1, &ts)) << "no sound lately";
}

TEST(SoundLevel, ScalesSamples) {
  // The two extremes show the rounding and the range: half of 32767 is cut to 16383, and -32768
  // has no positive counterpart in 16 bits.
  const int16_t in[] = {1000, -1000, 32767, -32768};
  const struct {
    int percent;
    int16_t out[4];
  } cases[] = {
      {100, {1000, -1000, 32767, -32768}}, {50, {500, -500, 16383, -16384}}, {0, {0, 0, 0, 0}}};
  for (const auto& c : cases) {
    int16_t pcm[4];
    // scaleS16 changes the samples in place, so every case starts from a fresh copy. Its length is
    // in bytes, not samples.
    std::memcpy(pcm, in, sizeof(in));
    scaleS16(reinterpret_cast<uint8_t*>(pcm), sizeof(pcm), c.percent);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(pcm[i], c.out[i]) << c.percent << " " << i;
  }
}

TEST(PlayerOptions, ScreenSoundAndConsoleOptions) {
  DemoOptions o;
  std::string error;
  ASSERT_TRUE(parseDemoOptions(
      {"--volume", "30", "--grid", "--no-idle-screen", "--log-level", "debug"}, &o, &error))
      << error;
  EXPECT_EQ(o.volume, 30);
  EXPECT_TRUE(o.grid && o.noIdleScreen);
  EXPECT_EQ(o.logLevel, LogLevel::kDebug);
  DemoOptions q;
  ASSERT_TRUE(parseDemoOptions({"--quiet"}, &q, &error));
  EXPECT_EQ(q.logLevel, LogLevel::kError);
  DemoOptions v;
  ASSERT_TRUE(parseDemoOptions({"--version"}, &v, &error));
  EXPECT_TRUE(v.version);
  // The last entry is an option that lacks its value.
  for (const std::vector<std::string>& bad : std::vector<std::vector<std::string>>{
           {"--volume", "101"}, {"--volume", "-1"}, {"--log-level", "verbose"}, {"--config"}}) {
    DemoOptions b;
    EXPECT_FALSE(parseDemoOptions(bad, &b, &error)) << bad[0];
  }
  const std::string usage = demoUsage();
  // The spaces around each key match the key's column in the usage text; a bare "F" or "S" would
  // be found in ordinary words.
  for (const char* key : {"  F ", "  Esc ", "  M ", "  + and - ", "  S ", "  Q "}) {
    EXPECT_NE(usage.find(key), std::string::npos) << key;
  }
  // The version is joined to the literals at compile time, so the macro must be a string literal.
  // The " (" after it keeps a longer version from passing as a match.
  EXPECT_NE(versionLine("pravik_demo").find("pravik_demo " PRAVIK_TEST_VERSION " ("),
            std::string::npos)
      << versionLine("pravik_demo");
}

TEST(PlayerOptions, ConfigurationLines) {
  DemoOptions o;
  std::string error;
  // One text covers a comment, an empty line, spaces around key and value, no spaces at all, a
  // space inside a value and a CRLF ending. "f" is the file name used in messages.
  ASSERT_TRUE(
      parseConfigText("# a comment\n\n  port = 9000  \nname=Room 2\nfullscreen = yes\n"
                      "grid = no\nvolume = 40\r\n",
                      "f", &o, &error))
      << error;
  EXPECT_EQ(o.port, 9000);
  EXPECT_EQ(o.name, "Room 2");
  EXPECT_TRUE(o.fullscreen);
  EXPECT_FALSE(o.grid);
  EXPECT_EQ(o.volume, 40);
  const struct {
    const char* text;
    const char* error;
  } bad[] = {
      {"port 9000\n", "f:1: not a 'key = value' line"},
      {"\nbogus = 1\n", "f:2: unknown key 'bogus'"},
      {"--port = 9000\n", "f:1: unknown key '--port'"},
      {"config = other\n", "f:1: unknown key 'config'"},
      {"headless = maybe\n", "f:1: 'headless' takes yes or no, not 'maybe'"},
      {"port = 80\n", "f:1: bad value '80' for port (N)"},
  };
  // Messages are compared whole. Line numbers start at 1 and count empty lines, so the unknown key
  // after one is reported at f:2. A file cannot name another file, as "config" is no key there.
  for (const auto& b : bad) {
    DemoOptions x;
    EXPECT_FALSE(parseConfigText(b.text, "f", &x, &error)) << b.text;
    EXPECT_EQ(error, b.error);
  }
  // The command line wins over the file, wherever --config stands.
  char path[] = "/tmp/pravik-config-XXXXXX";
  // mkstemp writes the final name into path, so that must be a writable array. It also creates the
  // file, and the descriptor can be closed because the text is written by name.
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  close(fd);
  // The stream is a temporary that closes, and so flushes, at the end of this statement, before
  // the parser opens the file.
  std::ofstream(path) << "port = 9000\nname = from the file\nstats = yes\n";
  DemoOptions c;
  // --name stands before --config here, so applying the options strictly from left to right would
  // let the file overwrite the name.
  ASSERT_TRUE(parseDemoOptions({"--name", "from the line", "--config", path}, &c, &error)) << error;
  EXPECT_EQ(c.port, 9000);
  EXPECT_EQ(c.name, "from the line");
  EXPECT_TRUE(c.stats);
  std::remove(path);
}

TEST(PlayerConsole, LevelsOfTheLibraryTrace) {
  // The info level lets warnings through but not the library's own informational messages, which
  // need the debug level.
  EXPECT_EQ(traceFilterFor(LogLevel::kInfo),
            PRAVIK_TRACE_WARNING | PRAVIK_TRACE_ERROR | PRAVIK_TRACE_CRITICAL);
  EXPECT_EQ(traceFilterFor(LogLevel::kError), PRAVIK_TRACE_ERROR | PRAVIK_TRACE_CRITICAL);
  EXPECT_EQ(traceFilterFor(LogLevel::kDebug), PRAVIK_TRACE_ALL);
  const struct {
    const char* line;
    bool shownAtInfo;
  } lines[] = {
      {"ERROR     : ( 0: 5: 2:800 |    0)    VIDEO        1006; [   mDNS] start MDNS daemon err:0",
       false},
      {"CRITICAL  : (t)    VIDEO   1; cfg->portRange.maxUDP = 30000, cfg->portRange.minUDP = 1",
       false},
      {"CRITICAL  : (t)    VIDEO   1; cfg->net.ipAddr = 192.0.2.1", false},
      {"ERROR     : (t)    VIDEO   1; incalid MediaDesp", false},
      {"ERROR     : (t)    VIDEO   1; name service: cannot open UDP port 8089: Address already "
       "in use; running without discovery",
       true},
      {"WARNING   : (t)    VIDEO   1; destroyChannel failed", true},
  };
  // At the info level the text of a line decides too, not just its severity: two CRITICAL lines
  // are hidden while a WARNING is shown. The debug level hides none of them.
  for (const auto& l : lines) {
    EXPECT_EQ(traceLineShown(l.line, LogLevel::kInfo), l.shownAtInfo) << l.line;
    EXPECT_TRUE(traceLineShown(l.line, LogLevel::kDebug)) << l.line;
  }
}

}  // namespace
}  // namespace demo
