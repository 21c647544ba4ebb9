/*
 * Turns the command line into a CastOptions and prints the help, both driven by the one table
 * kOptions. Parsing looks each spelling up in the table, then either switches on the entry's flag
 * or hands the text to its setter, which checks the range and stores the value. Rules that involve
 * several options are checked after the last argument, so the order of options does not matter to
 * them. The help walks the same table in order and reads the defaults it shows from a
 * default-constructed CastOptions.
 */
#include "sender/cast_options.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace sender {
namespace {

// Accepts a decimal number only if the whole string is used and it lies in lo..hi, both included.
// With the range 1..120, "30" passes, while "30x", "0" and "" fail. `out` is left alone on
// failure.
bool toInt(const std::string& s, long lo, long hi, long* out) {
  if (s.empty()) return false;
  char* end = nullptr;
  // strtol reports overflow only through errno and does not clear it on success, so an old value
  // has to be reset first.
  errno = 0;
  long v = std::strtol(s.c_str(), &end, 10);
  if (errno != 0 || *end != '\0' || v < lo || v > hi) return false;
  *out = v;
  return true;
}

bool toDouble(const std::string& s, double lo, double hi, double* out) {
  if (s.empty()) return false;
  char* end = nullptr;
  errno = 0;
  double v = std::strtod(s.c_str(), &end);
  // Written as a negated "inside the range" so that "nan", which strtod accepts, is refused: both
  // comparisons are false for it. The form v < lo || v > hi would let it through.
  if (errno != 0 || *end != '\0' || !(v >= lo && v <= hi)) return false;
  *out = v;
  return true;
}

bool toTransport(const std::string& s, Transport* out) {
  if (s == "udp")
    *out = Transport::kUdp;
  else if (s == "tcp")
    *out = Transport::kTcp;
  else
    return false;
  return true;
}

const char* transportName(Transport t) { return t == Transport::kTcp ? "tcp" : "udp"; }

// One command-line option: its section and spelling in the --help text, how
// it sets its field, and how the default it shows is read from a
// default-constructed CastOptions. A help text is one or more lines; "{}" in
// it stands for the default.
struct OptionSpec {
  const char* section;
  const char* name;
  const char* alias;    // another spelling, not shown in the help text
  const char* metavar;  // null: a flag, which takes no value
  const char* help;
  // Returns false to refuse the text. Must be set when metavar is set, because the parser calls it
  // without a null check; it is a plain function pointer, so a lambda here cannot capture
  // anything.
  bool (*set)(CastOptions* o, const std::string& value);  // value options
  // Must be set when metavar is null. The parser only ever stores true through it, so a flag can
  // be switched on but not off.
  bool CastOptions::*flag;                                // flags
  // Null when the help text has no "{}" to fill.
  std::string (*shownDefault)(const CastOptions& defaults);
};

std::string number(double v) {
  char text[32];
  // %g drops trailing zeros, so 2.0 shows as "2", and keeps six significant digits, enough for
  // defaults such as 8188 or 4000.
  std::snprintf(text, sizeof(text), "%g", v);
  return text;
}

// The field and its limits are template arguments, so each instance has the plain signature that
// OptionSpec::set needs. Lo and Hi have to fit an int, or the cast below would change the value.
template <int CastOptions::*Field, long Lo, long Hi>
bool setInt(CastOptions* o, const std::string& v) {
  long x;
  if (!toInt(v, Lo, Hi, &x)) return false;
  o->*Field = static_cast<int>(x);
  return true;
}

template <uint16_t CastOptions::*Field>
bool setPort(CastOptions* o, const std::string& v) {
  long x;
  // Port 0 is refused, and the upper limit keeps the cast to uint16_t exact.
  if (!toInt(v, 1, 65535, &x)) return false;
  o->*Field = static_cast<uint16_t>(x);
  return true;
}

// Any text is accepted, the empty one included, so "--name=" sets an empty name.
template <std::string CastOptions::*Field>
bool setText(CastOptions* o, const std::string& v) {
  o->*Field = v;
  return true;
}

// Written as a subtraction because 2147483648 does not fit a 32-bit long, and the minus sign is
// not part of the literal.
constexpr long kIntMin = -2147483647L - 1;
constexpr long kIntMax = 2147483647L;

const char* const kDiscovery = "Discovery";
const char* const kControl = "Control";
const char* const kMedia = "Media";
const char* const kPellor = "Pellor (--protocol pellor)";

// Every option, in the order of the help text.
const OptionSpec kOptions[] = {
    {kDiscovery, "--discover", nullptr, nullptr,
     "send the name-service request and print every answer\n"
     "(name, serial, base port and both control ports,\n"
     "version, mask); exit 0 if any came",
     nullptr, &CastOptions::discover, nullptr},
    {kDiscovery, "--protocol", nullptr, "P",
     "control protocol: pravik2 (default; name-service\n"
     "request type 2) or pellor (the base port; type 1)",
     [](CastOptions* o, const std::string& v) {
       // The value is stored before it is checked. A refused one stays in the struct, but parsing
       // then fails as a whole.
       o->protocol = v;
       return v == "pravik2" || v == "pellor";
     },
     nullptr, nullptr},
    {kDiscovery, "--timeout", nullptr, "SEC", "how long to wait for answers / control replies ({})",
     [](CastOptions* o, const std::string& v) { return toDouble(v, 0.01, 3600, &o->timeoutSec); },
     nullptr, [](const CastOptions& d) { return number(d.timeoutSec); }},
    {kDiscovery, "--ns-port", nullptr, "N", "UDP port of the name service ({})",
     &setPort<&CastOptions::nameServicePort>, nullptr,
     [](const CastOptions& d) { return number(d.nameServicePort); }},

    {kControl, "--port", nullptr, "N",
     "the receiver's base TCP port ({}), as --discover\n"
     "prints it: Pellor listens on N, Pravik2 on N+2",
     &setPort<&CastOptions::port>, nullptr, [](const CastOptions& d) { return number(d.port); }},
    {kControl, "--user", nullptr, "NAME", "login user ({})", &setText<&CastOptions::user>, nullptr,
     [](const CastOptions& d) { return d.user; }},
    {kControl, "--pass", nullptr, "TEXT", "login password", &setText<&CastOptions::pass>, nullptr,
     nullptr},
    {kControl, "--name", nullptr, "NAME", "sender name in the setup ({})",
     &setText<&CastOptions::name>, nullptr, [](const CastOptions& d) { return d.name; }},
    {kControl, "--pin", nullptr, "TEXT", "auth code, checked for device type 6",
     &setText<&CastOptions::pin>, nullptr, nullptr},
    {kControl, "--device-type", nullptr, "N", "setup device_type ({})",
     &setInt<&CastOptions::deviceType, kIntMin, kIntMax>, nullptr,
     [](const CastOptions& d) { return number(d.deviceType); }},
    {kControl, "--player-mode", nullptr, "N", "setup player_mode ({})",
     &setInt<&CastOptions::playerMode, kIntMin, kIntMax>, nullptr,
     [](const CastOptions& d) { return number(d.playerMode); }},
    {kControl, "--transport", nullptr, "udp|tcp", "media transport for video and audio ({})",
     [](CastOptions* o, const std::string& v) {
       // Sets both transports. Options apply in command-line order, so a later --audio-transport
       // tcp changes audio alone, while an earlier one is overwritten here.
       return toTransport(v, &o->videoTransport) && toTransport(v, &o->audioTransport);
     },
     nullptr, [](const CastOptions& d) { return std::string(transportName(d.videoTransport)); }},
    {kControl, "--video-transport", nullptr, "udp|tcp", "media transport for video alone",
     [](CastOptions* o, const std::string& v) { return toTransport(v, &o->videoTransport); },
     nullptr, nullptr},
    {kControl, "--audio-transport", nullptr, "udp|tcp", "media transport for audio alone",
     [](CastOptions* o, const std::string& v) { return toTransport(v, &o->audioTransport); },
     nullptr, nullptr},
    {kControl, "--duration", nullptr, "SEC",
     "stop after SEC seconds and hang up ({}: until Ctrl-C)",
     [](CastOptions* o, const std::string& v) { return toDouble(v, 0, 1e7, &o->durationSec); },
     nullptr, [](const CastOptions& d) { return number(d.durationSec); }},

    {kPellor, "--auth", nullptr, "TEXT", "login auth text (the receiver's auth code)",
     &setText<&CastOptions::auth>, nullptr, nullptr},
    {kPellor, "--no-heartbeat", nullptr, nullptr,
     "send one HeartbeatRqst after the connect and no more:\n"
     "the receiver's watchdog ends the call 6 s later",
     nullptr, &CastOptions::noHeartbeat, nullptr},
    {kPellor, "--cursor", nullptr, nullptr,
     "send a mouse pointer (RTP payload type 0, cursor port):\n"
     "a position with every picture, and every second a\n"
     "new image, in turn one message and several",
     nullptr, &CastOptions::cursor, nullptr},
    {kPellor, "--end", nullptr, "hangup|logout",
     "how the sender ends the call ({}): HangupCallRqst\n"
     "then LogoutRqst, or LogoutRqst alone",
     [](CastOptions* o, const std::string& v) {
       // Any text other than "logout" stores false; the line below then refuses what is neither of
       // the two words.
       o->endByLogout = v == "logout";
       return v == "hangup" || v == "logout";
     },
     nullptr,
     [](const CastOptions& d) { return std::string(d.endByLogout ? "logout" : "hangup"); }},

    {kMedia, "--input", nullptr, "FILE",
     "decode FILE (anything libavformat reads) and re-encode\n"
     "it with its own timing, its picture's shape and its\n"
     "sound (none if it has none); default: a moving test\n"
     "pattern with a frame counter and a tone",
     &setText<&CastOptions::input>, nullptr, nullptr},
    {kMedia, "--size", nullptr, "WxH", "picture size ({})",
     [](CastOptions* o, const std::string& v) {
       size_t x = v.find('x');
       long w, h;
       // Splits at the first 'x': "1280x720" gives 1280 and 720. In "1280x720x2" the second part
       // is "720x2", which toInt refuses. Both sides must also be even, so "1280x721" fails. The
       // order of the tests matters: w and h are read only after both toInt calls have set them.
       if (x == std::string::npos || !toInt(v.substr(0, x), 16, 7680, &w) ||
           !toInt(v.substr(x + 1), 16, 4320, &h) || (w % 2) || (h % 2)) {
         return false;
       }
       o->width = static_cast<int>(w);
       o->height = static_cast<int>(h);
       return true;
     },
     nullptr, [](const CastOptions& d) { return number(d.width) + "x" + number(d.height); }},
    {kMedia, "--fps", nullptr, "N",
     "pictures per second ({}); with --input the file's own\n"
     "timing unless given",
     [](CastOptions* o, const std::string& v) {
       // Records that the option was present, since "--fps 30" leaves fps equal to its default and
       // could not be told apart otherwise.
       o->fpsGiven = true;
       return setInt<&CastOptions::fps, 1, 120>(o, v);
     },
     nullptr, [](const CastOptions& d) { return number(d.fps); }},
    {kMedia, "--stretch", nullptr, nullptr,
     "with --input, fill --size whatever the picture's shape\n"
     "(default: keep it, with black bars)",
     nullptr, &CastOptions::stretch, nullptr},
    {kMedia, "--bitrate", nullptr, "KBPS", "video bitrate in kbit/s ({})",
     &setInt<&CastOptions::bitrateKbps, 16, 100000>, nullptr,
     [](const CastOptions& d) { return number(d.bitrateKbps); }},
    {kMedia, "--gop", nullptr, "SEC", "seconds between IDR pictures ({})",
     [](CastOptions* o, const std::string& v) { return toDouble(v, 0.05, 3600, &o->gopSec); },
     nullptr, [](const CastOptions& d) { return number(d.gopSec); }},
    {kMedia, "--no-audio", nullptr, nullptr, "send no audio", nullptr, &CastOptions::noAudio,
     nullptr},
    {kMedia, "--tone", nullptr, nullptr, "with --input, send the test tone instead of its sound",
     nullptr, &CastOptions::tone, nullptr},
    {kMedia, "--loss", nullptr, "PERCENT", "drop that share of media packets",
     [](CastOptions* o, const std::string& v) { return toDouble(v, 0, 100, &o->lossPercent); },
     nullptr, nullptr},
    {kMedia, "--reorder", nullptr, "PERCENT", "swap that share of media packets with the next one",
     [](CastOptions* o, const std::string& v) { return toDouble(v, 0, 100, &o->reorderPercent); },
     nullptr, nullptr},
    {kMedia, "--seed", nullptr, "N", "seed of --loss and --reorder ({})",
     [](CastOptions* o, const std::string& v) {
       long x;
       // The limit is the largest uint32_t, so the cast below loses nothing.
       if (!toInt(v, 0, 4294967295L, &x)) return false;
       o->seed = static_cast<uint32_t>(x);
       return true;
     },
     nullptr, [](const CastOptions& d) { return number(d.seed); }},
    {kMedia, "--stats", nullptr, nullptr,
     "print what was sent in each second, and the totals\n"
     "of the cast when it ends",
     nullptr, &CastOptions::stats, nullptr},
    {kMedia, "--verbose", nullptr, nullptr, "print every access unit and receiver message", nullptr,
     &CastOptions::verbose, nullptr},
    {kMedia, "--version", nullptr, nullptr, "the version of the program and of its protocols",
     nullptr, &CastOptions::version, nullptr},
    {kMedia, "--help", "-h", nullptr, "this text", nullptr, &CastOptions::help, nullptr},
};

// Matches whole spellings only; a shortened "--dur" finds nothing. Returns null for an unknown
// spelling, otherwise a pointer into the static table, which the caller need not free.
const OptionSpec* findOption(const std::string& spelling) {
  for (const OptionSpec& spec : kOptions) {
    if (spelling == spec.name || (spec.alias != nullptr && spelling == spec.alias)) return &spec;
  }
  return nullptr;
}

// Width of the option column, after its two-space indent.
constexpr size_t kOptionColumn = 24;

}  // namespace

std::string castUsage() {
  std::string usage = R"(Usage: pravik_cast [options] HOST

Casts a screen-like H.264 + AAC stream to a Pravik receiver at HOST over the
Pravik2 protocol (or Pellor, with --protocol pellor), or with --discover asks
HOST (a broadcast address is fine) for receivers.
)";
  // Reading the defaults from a fresh struct keeps the help in step with the initialisers in
  // cast_options.h.
  const CastOptions defaults;
  const std::string indent(2 + kOptionColumn, ' ');
  const char* section = nullptr;
  for (const OptionSpec& spec : kOptions) {
    // A heading is printed whenever the section differs from the entry before, so entries of one
    // section must stay adjacent in kOptions or the heading would appear twice.
    if (section == nullptr || std::strcmp(section, spec.section) != 0) {
      section = spec.section;
      usage += "\n" + std::string(section) + ":\n";
    }
    std::string left = spec.name;
    if (spec.metavar != nullptr) left += std::string(" ") + spec.metavar;
    std::string help = spec.help;
    // Only the first "{}" of a help text is replaced.
    const size_t slot = help.find("{}");
    if (slot != std::string::npos && spec.shownDefault != nullptr)
      help.replace(slot, 2, spec.shownDefault(defaults));
    usage += "  " + left;
    // An option too long for its column has its help on the next line.
    if (left.size() + 2 > kOptionColumn) {
      // At least two spaces must separate option and help, so up to 22 characters fit on the line.
      // "--transport udp|tcp" has 19 and gets 5 spaces of padding; "--video-transport udp|tcp" has
      // 25 and moves its help to the next line, indented by 26.
      usage += "\n" + indent;
    } else {
      usage += std::string(kOptionColumn - left.size(), ' ');
    }
    size_t begin = 0;
    // Copies the help line by line and indents each line after the first. The last line has no
    // '\n' of its own; it gets one here before the loop ends.
    for (;;) {
      const size_t end = help.find('\n', begin);
      usage += help.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
      usage += '\n';
      if (end == std::string::npos) break;
      usage += indent;
      begin = end + 1;
    }
  }
  usage += R"(
The receiver's key-frame request (Pravik2 "update" ctrl 2, Pellor IFrameRqst)
makes the next picture an IDR; its hangup ("hangup", HangupCallRqst) ends the
cast. Over Pellor video (pt 96) and audio (pt 37) both go to the answer's
video port, over UDP, and a HeartbeatRqst every 2 s. Errors and warnings go
to standard error, with their reason.

Exit status:
  0  the cast finished (--duration, the end of --input, Ctrl-C) or the
     receiver hung up; --discover: a receiver answered
  1  the receiver refused the login or the setup (the code and its meaning
     are printed); --discover: no receiver answered
  2  bad options or input: an unknown option or value, an --input that
     cannot be read, settings the encoders refuse
  3  network failure: no connection to the receiver, no answer to the
     login or setup, or the receiver vanished mid-cast (its connection
     closed without a hangup)
)";
  return usage;
}

// Fills `o` on top of what it already holds and stops at the first error, so after a failure it
// may be partly changed. A repeated option overwrites the earlier value, but a second HOST is an
// error.
bool parseCastOptions(const std::vector<std::string>& args, CastOptions* o, std::string* error) {
  for (size_t i = 0; i < args.size(); ++i) {
    std::string a = args[i];
    // A lone "-" counts as a HOST, not as an option.
    if (a.size() < 2 || a[0] != '-') {
      if (!o->host.empty()) {
        *error = "more than one HOST: " + a;
        return false;
      }
      o->host = a;
      continue;
    }
    std::string value;
    bool inlineValue = false;
    // Only the first '=' splits, so "--pass=a=b" gives the value "a=b".
    size_t eq = a.find('=');
    if (eq != std::string::npos) {
      value = a.substr(eq + 1);
      a = a.substr(0, eq);
      // Needed besides `value`, because "--name=" has an inline value that is empty and must not
      // take the next argument instead.
      inlineValue = true;
    }
    const OptionSpec* spec = findOption(a);
    if (spec != nullptr && spec->metavar == nullptr && !inlineValue) {
      o->*(spec->flag) = true;
      continue;
    }
    // Also reached by a flag written with a value, such as "--stats=1", which is refused.
    if (spec == nullptr || spec->metavar == nullptr) {
      *error = "unknown option " + a;
      return false;
    }
    if (!inlineValue) {
      if (i + 1 >= args.size()) {
        *error = a + " needs a value";
        return false;
      }
      // The next argument is taken as it stands, even with a leading '-'. That lets "--device-type
      // -1" work, but also makes "--name --stats" set the name to "--stats".
      value = args[++i];
    }
    if (!spec->set(o, value)) {
      *error = "invalid value for " + a + ": " + value;
      return false;
    }
  }
  // --discover needs a HOST too, as the address to ask; only --help and --version do without.
  if (!o->help && !o->version && o->host.empty()) {
    *error = "HOST is missing";
    return false;
  }
  // These modes start no cast, so the protocol rules below do not apply to them.
  if (o->help || o->version || o->discover) return true;
  const bool pellor = o->protocol == "pellor";
  // Looks at the resulting values, not at which options were typed: "--end hangup" leaves
  // endByLogout false and so passes without --protocol pellor.
  if (!pellor && (o->cursor || o->noHeartbeat || o->endByLogout || !o->auth.empty())) {
    *error = "--auth, --no-heartbeat, --cursor and --end need --protocol pellor";
    return false;
  }
  if (pellor && (o->videoTransport == Transport::kTcp || o->audioTransport == Transport::kTcp)) {
    *error = "--protocol pellor sends its media over UDP only";
    return false;
  }
  return true;
}

bool parseCastOptions(int argc, const char* const* argv, CastOptions* out, std::string* error) {
  std::vector<std::string> args;
  // Starts at 1 to skip the program name.
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  return parseCastOptions(args, out, error);
}

}  // namespace sender
