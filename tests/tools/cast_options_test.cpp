/*
 * Checks how the cast tool's command line is parsed and what its help text says, without starting
 * a cast. Argument lists go through parseCastOptions, which fills a CastOptions and returns true,
 * or returns false and leaves a message in the error string. The parsing tests give each list a
 * fresh options object, so no value carries over from the case before. The help tests search the
 * string from castUsage for option names and exact lines, so a changed default or column width has
 * to be changed here too.
 */
#include "sender/cast_options.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace sender {
namespace {

// Only the host is given, so the other values checked here are the ones a user gets without
// asking. A new default must be updated here and, where the help shows it, in
// UsageShowsTheDefaultsInColumns.
TEST(CastOptions, DefaultsFollowTheTool) {
  CastOptions o;
  std::string error;
  ASSERT_TRUE(parseCastOptions(std::vector<std::string>{"127.0.0.1"}, &o, &error)) << error;
  EXPECT_EQ(o.host, "127.0.0.1");
  EXPECT_EQ(o.user, "mavel");
  EXPECT_EQ(o.port, 8188);
  EXPECT_EQ(o.nameServicePort, 8089);
  EXPECT_EQ(o.width, 1280);
  EXPECT_EQ(o.height, 720);
  EXPECT_EQ(o.fps, 30);
  EXPECT_EQ(o.bitrateKbps, 4000);
  EXPECT_EQ(o.gopSec, 2);
  EXPECT_EQ(o.videoTransport, Transport::kUdp);
  EXPECT_EQ(o.audioTransport, Transport::kUdp);
  EXPECT_FALSE(o.noAudio);
  EXPECT_FALSE(o.discover);
}

// Pairs an accepted argument list with a check of the fields it should set. The --help case is the
// one without a host: it must parse all the same and leave host empty.
TEST(CastOptions, ParsesEveryOption) {
  struct Case {
    std::vector<std::string> args;
    std::function<bool(const CastOptions&)> check;
  } cases[] = {
      {{"--discover", "--protocol", "pellor", "--timeout=0.5", "10.0.0.255"},
       [](const CastOptions& o) {
         // This case covers a value joined with an equals sign and a host that comes after the
         // options. 0.5 is exact in binary, so comparing with == works.
         return o.discover && o.protocol == "pellor" && o.timeoutSec == 0.5 &&
                o.host == "10.0.0.255";
       }},
      {{"h", "--user", "u", "--pass", "p", "--name", "n", "--pin", "1234", "--device-type", "6",
        "--player-mode", "2"},
       [](const CastOptions& o) {
         return o.user == "u" && o.pass == "p" && o.name == "n" && o.pin == "1234" &&
                o.deviceType == 6 && o.playerMode == 2;
       }},
      {{"h", "--transport", "tcp"},
       [](const CastOptions& o) {
         // --transport alone moves both media streams to TCP; the next case shows that a later
         // --audio-transport changes audio and leaves video as it was.
         return o.videoTransport == Transport::kTcp && o.audioTransport == Transport::kTcp;
       }},
      {{"h", "--transport", "tcp", "--audio-transport", "udp"},
       [](const CastOptions& o) {
         return o.videoTransport == Transport::kTcp && o.audioTransport == Transport::kUdp;
       }},
      {{"h", "--size", "640x360", "--fps", "25", "--bitrate", "900", "--gop", "0.5"},
       [](const CastOptions& o) {
         return o.width == 640 && o.height == 360 && o.fps == 25 && o.bitrateKbps == 900 &&
                o.gopSec == 0.5;
       }},
      {{"h", "--loss", "5", "--reorder=2.5", "--seed", "42", "--stats", "--no-audio", "--verbose",
        "--duration", "3", "--input", "a.mkv", "--port", "9000", "--ns-port", "9001"},
       [](const CastOptions& o) {
         // Flags stand directly before other options here. If --stats took the next argument as
         // its value, --no-audio would be swallowed and noAudio would stay false.
         return o.lossPercent == 5 && o.reorderPercent == 2.5 && o.seed == 42 && o.stats &&
                o.noAudio && o.verbose && o.durationSec == 3 && o.input == "a.mkv" &&
                o.port == 9000 && o.nameServicePort == 9001;
       }},
      {{"h", "--protocol", "pellor", "--auth", "code", "--no-heartbeat", "--cursor", "--end",
        "logout"},
       [](const CastOptions& o) {
         return o.protocol == "pellor" && o.auth == "code" && o.noHeartbeat && o.cursor &&
                o.endByLogout;
       }},
      {{"h", "--protocol", "pellor", "--end", "hangup"},
       [](const CastOptions& o) { return !o.endByLogout && !o.cursor && !o.noHeartbeat; }},
      {{"--help"}, [](const CastOptions& o) { return o.help && o.host.empty(); }},
  };
  for (const Case& c : cases) {
    // Labels a failure with the first and last argument, such as "h ... tcp". front() and back()
    // need a list that is not empty, so a case added here must have at least one argument.
    SCOPED_TRACE(c.args.front() + " ... " + c.args.back());
    CastOptions o;
    std::string error;
    // A refused list ends the whole test, since its fields would mean nothing; a failed check
    // below lets the remaining cases run.
    ASSERT_TRUE(parseCastOptions(c.args, &o, &error)) << error;
    EXPECT_TRUE(c.check(o));
  }
}

TEST(CastOptions, RefusesBadInput) {
  // Several entries sit just beyond an accepted form: 641x360 is one pixel wider than the valid
  // 640x360, and 12ab starts with a usable port, so the parser has to consume the whole value.
  // "nan" matters because it compares false with both ends of a range, so a plain "below 0 or
  // above 100" test would let it through. --cursor is refused here without --protocol but accepted
  // above with pellor, so the default protocol must not be Pellor.
  const std::vector<std::vector<std::string>> cases = {
      {},                    // no HOST
      {"a", "b"},            // two hosts
      {"h", "--bogus"},      // unknown option
      {"h", "--port"},       // missing value
      {"h", "--port", "0"},  // out of range
      {"h", "--port", "70000"},
      {"h", "--port", "12ab"},  // trailing garbage
      {"h", "--transport", "sctp"},
      {"h", "--protocol", "rtsp"},
      {"h", "--size", "640"},      // no x
      {"h", "--size", "641x360"},  // odd width
      {"h", "--size", "8x8"},      // too small
      {"h", "--fps", "0"},
      {"h", "--loss", "101"},
      {"h", "--loss", "nan"},
      {"h", "--reorder", "-1"},
      {"h", "--gop", "0"},
      {"h", "--seed", "-3"},
      {"h", "--stats=1"},  // flags take no value
      // Pellor options need Pellor, and Pellor media goes over UDP.
      {"h", "--cursor"},
      {"h", "--auth", "x"},
      {"h", "--protocol", "pravik2", "--end", "logout"},
      {"h", "--protocol", "pellor", "--end", "bye"},
      {"h", "--protocol", "pellor", "--transport", "tcp"},
      {"h", "--protocol", "pellor", "--audio-transport", "tcp"},
  };
  for (const auto& args : cases) {
    CastOptions o;
    std::string error;
    // The empty list has no last argument to print, hence the test before back().
    EXPECT_FALSE(parseCastOptions(args, &o, &error)) << (args.empty() ? "" : args.back());
    // A refusal must also say why, whichever rule was broken.
    EXPECT_FALSE(error.empty());
  }
}

TEST(CastOptions, UsageNamesEveryOption) {
  std::string usage = castUsage();
  for (const char* opt : {"--discover",
                          "--protocol",
                          "--timeout",
                          "--user",
                          "--pass",
                          "--name",
                          "--pin",
                          "--device-type",
                          "--player-mode",
                          "--transport",
                          "--video-transport",
                          "--audio-transport",
                          "--duration",
                          "--input",
                          "--size",
                          "--fps",
                          "--bitrate",
                          "--gop",
                          "--no-audio",
                          "--loss",
                          "--reorder",
                          "--seed",
                          "--stats",
                          "--help",
                          "--port",
                          "--ns-port",
                          "--auth",
                          "--no-heartbeat",
                          "--cursor",
                          "--end"}) {
    EXPECT_NE(usage.find(opt), std::string::npos) << opt;
  }
}

// The help text is generated from the option table: every default it shows
// is read from a default-constructed CastOptions, and every option line keeps
// the two-column layout.
TEST(CastOptions, UsageShowsTheDefaultsInColumns) {
  const std::string usage = castUsage();
  // A {} left in the text would be a placeholder that no default had replaced.
  EXPECT_EQ(usage.find("{}"), std::string::npos);
  // Spaces and line ends count in these matches. Descriptions start after 26 characters: "
  // --transport udp|tcp" takes 21 and gets 5 spaces, while "  --video-transport udp|tcp" takes 27,
  // so its description moves to the next line, indented by 26.
  for (const char* line :
       {"  --port N                the receiver's base TCP port (8188), as --discover\n"
        "                          prints it: Pellor listens on N, Pravik2 on N+2\n",
        "  --user NAME             login user (mavel)\n",
        "  --ns-port N             UDP port of the name service (8089)\n",
        "  --timeout SEC           how long to wait for answers / control replies (2)\n",
        "  --size WxH              picture size (1280x720)\n",
        "  --transport udp|tcp     media transport for video and audio (udp)\n",
        "  --duration SEC          stop after SEC seconds and hang up (0: until Ctrl-C)\n",
        "  --seed N                seed of --loss and --reorder (1)\n",
        "  --discover              send the name-service request and print every answer\n"
        "                          (name, serial, base port and both control ports,\n"
        "                          version, mask); exit 0 if any came\n",
        "  --fps N                 pictures per second (30); with --input the file's own\n"
        "                          timing unless given\n",
        "  --video-transport udp|tcp\n"
        "                          media transport for video alone\n"}) {
    EXPECT_NE(usage.find(line), std::string::npos) << line;
  }
}

}  // namespace
}  // namespace sender
