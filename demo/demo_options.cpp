/*
 * Fills a DemoOptions from the command line and an optional configuration file, and builds the
 * texts the program prints about itself. One static table drives this: each row pairs an option's
 * name and help with a function that checks and stores its value, and both parsers and the usage
 * text walk that table, so a new row reaches all three. Parsing stops at the first error with a
 * message, and what was applied before it stays in the output. The log level also decides which of
 * the library's trace lines are wanted.
 */
#include "demo_options.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>

#include "pravik/pravik.h"

#ifndef PRAVIK_VERSION
// Takes effect only when neither the build nor the headers above define a version.
#define PRAVIK_VERSION "unknown"
#endif

namespace demo {
namespace {

// The whole text must be one decimal number in lo..hi: "80x" is refused because strtol stops at
// the x. A number too large for long comes back as the largest long and fails the range check. On
// failure *out is left alone.
bool toInt(const std::string& text, int lo, int hi, int* out) {
  if (text.empty()) return false;
  char* end = nullptr;
  const long v = std::strtol(text.c_str(), &end, 10);
  if (*end != '\0' || v < lo || v > hi) return false;
  *out = static_cast<int>(v);
  return true;
}

// "WxH" or "MIN-MAX": two positive numbers around one separator.
bool toPair(const std::string& text, char sep, int lo, int hi, int* a, int* b) {
  // Splits at the first separator: "1280x720" gives 1280 and 720, while "1-2-3" leaves "2-3" for
  // the second number and is refused.
  const size_t at = text.find(sep);
  if (at == std::string::npos) return false;
  return toInt(text.substr(0, at), lo, hi, a) && toInt(text.substr(at + 1), lo, hi, b);
}

// One row of the table. Whether `value` is null decides the syntax: a flag refuses "=value" on the
// command line and takes yes or no in the configuration file, any other option requires a value.
struct Option {
  const char* name;
  const char* value;  // nullptr: a flag
  const char* help;
  // Applies the value; false when it is not acceptable.
  std::function<bool(DemoOptions*, const std::string&)> apply;
};

// Built on first use and then kept for the life of the program, so pointers to its rows stay
// valid. The order of rows is the order in the help text. Captureless lambdas get the target
// passed in, so the table holds no state of a parse. The upper bound 65533 of --port leaves room
// for the second protocol on port + 2.
const std::vector<Option>& optionTable() {
  static const std::vector<Option> table = {
      {"--port", "N", "base TCP port (8188): Pellor on N, Pravik2 on N+2",
       [](DemoOptions* o, const std::string& v) { return toInt(v, 1025, 65533, &o->port); }},
      {"--name", "NAME", "receiver name the name service announces (rivena0002)",
       [](DemoOptions* o, const std::string& v) {
         if (v.empty() || v.size() > 127) return false;
         o->name = v;
         return true;
       }},
      {"--auth-code", "TEXT", "code a sender of device type 6 must present",
       [](DemoOptions* o, const std::string& v) {
         o->authCode = v;
         return true;
       }},
      {"--auth-code-all", nullptr,
       "every Pravik2 sender must present the --auth-code as its pin, not only device type 6",
       [](DemoOptions* o, const std::string&) { return o->authCodeAll = true; }},
      {"--login-pass", "TEXT",
       "password every sender must log in with (Pravik2 pass, Pellor auth text)",
       [](DemoOptions* o, const std::string& v) {
         if (v.empty()) return false;
         o->loginPass = v;
         return true;
       }},
      {"--login-user", "NAME", "user a Pravik2 login must carry (mavel)",
       [](DemoOptions* o, const std::string& v) {
         if (v.empty()) return false;
         o->loginUser = v;
         return true;
       }},
      {"--ns-port", "N", "UDP port of the name service (8089)",
       [](DemoOptions* o, const std::string& v) {
         return toInt(v, 1, 65535, &o->nameServicePort);
       }},
      {"--media-ports", "MIN-MAX", "UDP/TCP range of the media receive ports (25000-30000)",
       [](DemoOptions* o, const std::string& v) {
         // The ends may not be closer than 4: 25000-25003 is refused and 25000-25004 accepted.
         // This runs after both numbers are stored, since it reads them back from the options.
         return toPair(v, '-', 1024, 65535, &o->mediaPortMin, &o->mediaPortMax) &&
                o->mediaPortMin + 4 <= o->mediaPortMax;
       }},
      {"--quiet", nullptr, "only errors on the console (--log-level error)",
       [](DemoOptions* o, const std::string&) {
         // Level and quiet flag are set together here and in --log-level, so the option given last
         // decides both.
         o->logLevel = LogLevel::kError;
         // The assignment yields true, so storing the flag also reports success; the other flags
         // use the same form.
         return o->quiet = true;
       }},
      {"--log-level", "LEVEL",
       "error, warning, info or debug (info): the player's lines\n"
       "and the library's from WARNING up; debug: every line",
       [](DemoOptions* o, const std::string& v) {
         static const struct {
           const char* name;
           LogLevel level;
         } levels[] = {{"error", LogLevel::kError},
                       {"warning", LogLevel::kWarning},
                       {"info", LogLevel::kInfo},
                       {"debug", LogLevel::kDebug}};
         for (const auto& l : levels) {
           if (v == l.name) {
             o->logLevel = l.level;
             o->quiet = l.level == LogLevel::kError;
             return true;
           }
         }
         return false;
       }},
      {"--config", "FILE",
       "read options from FILE first: key = value lines named like\n"
       "the long options (port = 8200); the command line wins",
       [](DemoOptions* o, const std::string& v) {
         // parseDemoOptions strips --config before the arguments are parsed and the file parser
         // refuses the key, so on those paths this row serves the help text alone.
         o->configFile = v;
         return !v.empty();
       }},
      {"--window", "WxH", "initial window size (1280x720)",
       [](DemoOptions* o, const std::string& v) {
         return toPair(v, 'x', 16, 16384, &o->windowWidth, &o->windowHeight);
       }},
      {"--rotate", "DEG", "turn the picture clockwise: 0, 90, 180 or 270 (0)",
       [](DemoOptions* o, const std::string& v) {
         int d = 0;
         // The range and the remainder together leave 0, 90, 180 and 270; 45 is in range but fails
         // the remainder.
         if (!toInt(v, 0, 270, &d) || d % 90 != 0) return false;
         o->rotate = d;
         return true;
       }},
      {"--flip", "h|v", "mirror the picture horizontally or vertically",
       [](DemoOptions* o, const std::string& v) {
         if (v != "h" && v != "v") return false;
         o->flip = v[0];
         return true;
       }},
      {"--audio-device", "NAME", "SDL output device to play on (the default device)",
       [](DemoOptions* o, const std::string& v) {
         o->audioDevice = v;
         return !v.empty();
       }},
      {"--no-audio", nullptr, "play no sound",
       [](DemoOptions* o, const std::string&) { return o->noAudio = true; }},
      {"--volume", "0-100", "sound volume in percent (100); + and - change it",
       [](DemoOptions* o, const std::string& v) { return toInt(v, 0, 100, &o->volume); }},
      {"--fullscreen", nullptr, "open windows fullscreen (the F key toggles)",
       [](DemoOptions* o, const std::string&) { return o->fullscreen = true; }},
      {"--grid", nullptr, "show every cast in one window, side by side",
       [](DemoOptions* o, const std::string&) { return o->grid = true; }},
      {"--no-idle-screen", nullptr,
       "no window while no cast is shown (by default one says\n"
       "the receiver's name, ports and addresses)",
       [](DemoOptions* o, const std::string&) { return o->noIdleScreen = true; }},
      {"--record", "DIR", "also write every cast to DIR/cast-<id>-<time>.mkv",
       [](DemoOptions* o, const std::string& v) {
         o->recordDir = v;
         return !v.empty();
       }},
      {"--headless", nullptr, "no window and no audio device (with --record: a recorder)",
       [](DemoOptions* o, const std::string&) { return o->headless = true; }},
      {"--stats", nullptr, "one line per second per cast: pictures, bit rate, audio, network",
       [](DemoOptions* o, const std::string&) { return o->stats = true; }},
      {"--wait-key-frame", nullptr, "after a loss freeze the picture until a key frame",
       [](DemoOptions* o, const std::string&) { return o->waitKeyFrame = true; }},
      {"--timing-log", "FILE", "write when each picture is shown and each audio block is played",
       [](DemoOptions* o, const std::string& v) {
         o->timingLog = v;
         return !v.empty();
       }},
      {"--version", nullptr, "the version of the program and of its protocols",
       [](DemoOptions* o, const std::string&) { return o->version = true; }},
      {"--help", nullptr, "this text",
       [](DemoOptions* o, const std::string&) { return o->help = true; }},
  };
  return table;
}

// Expects the name with its leading dashes. The result points into the static table and is not to
// be freed; null means no such option.
const Option* findOption(const std::string& name) {
  for (const Option& o : optionTable()) {
    if (name == o.name) return &o;
  }
  return nullptr;
}

// The return value says whether the word was understood, *out what it means: "off" returns true
// with *out false. Case matters, so "Yes" is not understood.
bool isTrue(const std::string& v, bool* out) {
  for (const char* t : {"1", "yes", "true", "on"}) {
    if (v == t) return *out = true;
  }
  for (const char* f : {"0", "no", "false", "off"}) {
    if (v == f) {
      *out = false;
      return true;
    }
  }
  return false;
}

std::string trimmed(const std::string& s) {
  // Counting the carriage return as blank lets files with Windows line ends parse like others.
  const size_t b = s.find_first_not_of(" \t\r");
  if (b == std::string::npos) return "";
  const size_t e = s.find_last_not_of(" \t\r");
  return s.substr(b, e - b + 1);
}

// The command line without its --config options; the file named last.
std::vector<std::string> withoutConfig(const std::vector<std::string>& args, std::string* file,
                                       std::string* error) {
  // Goes through the arguments before any is interpreted, so --config works at any position. When
  // it is given several times, the last file replaces the earlier ones and is the only one read.
  std::vector<std::string> rest;
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--config") {
      if (i + 1 >= args.size()) {
        *error = "--config needs a value (FILE)";
        return {};
      }
      *file = args[++i];
    } else if (args[i].rfind("--config=", 0) == 0) {
      *file = args[i].substr(9);
    } else {
      rest.push_back(args[i]);
    }
  }
  return rest;
}

// Applies the arguments left to right, so a repeated option takes its last value. Both "--port
// 8200" and "--port=8200" are accepted.
bool parseArguments(const std::vector<std::string>& args, DemoOptions* out, std::string* error) {
  for (size_t i = 0; i < args.size(); ++i) {
    std::string arg = args[i];
    std::string value;
    bool inlineValue = false;
    const size_t eq = arg.find('=');
    // Splits at the first '=' only, so "--name=a=b" gives the value "a=b". Arguments without
    // leading dashes are not split and fail the lookup below.
    if (arg.rfind("--", 0) == 0 && eq != std::string::npos) {
      value = arg.substr(eq + 1);
      arg = arg.substr(0, eq);
      inlineValue = true;
    }
    if (arg == "-h") arg = "--help";
    const Option* found = nullptr;
    for (const Option& o : optionTable()) {
      if (arg == o.name) found = &o;
    }
    if (found == nullptr) {
      *error = "unknown option " + args[i];
      return false;
    }
    // The next argument is taken as the value whatever it looks like, even when it starts with
    // dashes; the option's own check decides whether it will do.
    if (found->value != nullptr && !inlineValue) {
      if (i + 1 >= args.size()) {
        *error = arg + " needs a value (" + found->value + ")";
        return false;
      }
      value = args[++i];
    } else if (found->value == nullptr && inlineValue) {
      *error = arg + " takes no value";
      return false;
    }
    // The function of a flag must return true, because the message below appends found->value,
    // which is null for a flag.
    if (!found->apply(out, value)) {
      *error = "bad value '" + value + "' for " + arg + " (" + found->value + ")";
      return false;
    }
  }
  return true;
}

}  // namespace

// Applies the lines in order, so a repeated key takes its last value. `where` only labels errors,
// as in "demo.conf:3: ", with lines counted from 1, blank ones and comments included.
bool parseConfigText(const std::string& text, const std::string& where, DemoOptions* out,
                     std::string* error) {
  std::istringstream in(text);
  std::string line;
  for (int number = 1; std::getline(in, line); ++number) {
    const std::string t = trimmed(line);
    // A comment needs a line of its own: a '#' after a value becomes part of that value.
    if (t.empty() || t[0] == '#') continue;
    const std::string at = where + ":" + std::to_string(number) + ": ";
    const size_t eq = t.find('=');
    if (eq == std::string::npos) {
      *error = at + "not a 'key = value' line";
      return false;
    }
    const std::string key = trimmed(t.substr(0, eq));
    const std::string value = trimmed(t.substr(eq + 1));
    const Option* o = findOption("--" + key);
    // Refusing "config" keeps one file from naming another; help and version are requests for a
    // single run and belong on the command line. All three get the same message as a key that does
    // not exist.
    if (o == nullptr || key == "config" || key == "help" || key == "version") {
      *error = at + "unknown key '" + key + "'";
      return false;
    }
    if (o->value == nullptr) {
      bool on = false;
      if (!isTrue(value, &on)) {
        *error = at + "'" + key + "' takes yes or no, not '" + value + "'";
        return false;
      }
      // "no" leaves the field as it is instead of clearing it.
      if (on) o->apply(out, "");
      continue;
    }
    if (!o->apply(out, value)) {
      *error = at + "bad value '" + value + "' for " + key + " (" + o->value + ")";
      return false;
    }
  }
  return true;
}

// The order matters: the file is applied first and the arguments after it, so with port = 8200 in
// the file and --port 8300 on the command line the port is 8300. Fields named in neither keep what
// the caller put in *out.
bool parseDemoOptions(const std::vector<std::string>& args, DemoOptions* out, std::string* error) {
  std::string file;
  error->clear();
  const std::vector<std::string> rest = withoutConfig(args, &file, error);
  // withoutConfig returns an empty list on error, which looks the same as no arguments, so the
  // message is what tells them apart.
  if (!error->empty()) return false;
  if (!file.empty()) {
    std::ifstream in(file);
    if (!in) {
      *error = "cannot read the configuration file " + file;
      return false;
    }
    std::stringstream text;
    text << in.rdbuf();
    if (!parseConfigText(text.str(), file, out, error)) return false;
    out->configFile = file;
  }
  return parseArguments(rest, out, error);
}

// Warning and info give the same mask, since they differ only in the program's own lines. The
// return after the switch serves a value outside the enumeration.
int traceFilterFor(LogLevel level) {
  switch (level) {
    case LogLevel::kError: return PRAVIK_TRACE_ERROR | PRAVIK_TRACE_CRITICAL;
    case LogLevel::kWarning:
    case LogLevel::kInfo: return PRAVIK_TRACE_WARNING | PRAVIK_TRACE_ERROR | PRAVIK_TRACE_CRITICAL;
    case LogLevel::kDebug: return PRAVIK_TRACE_ALL;
  }
  return PRAVIK_TRACE_ALL;
}

// Below debug, hides lines that contain one of these fragments anywhere, whatever their severity.
// A null line counts as empty text, matches nothing and is shown.
bool traceLineShown(const char* line, LogLevel level) {
  if (level == LogLevel::kDebug) return true;
  static const char* const kRoutine[] = {
      "; cfg->portRange.",
      "; cfg->net.ipAddr = ",
      "; *-----",
      "; initMediaTypeAndCodecType",
      "[   mDNS] start MDNS daemon err:0",
      "; incalid MediaDesp",
  };
  const std::string text = line != nullptr ? line : "";
  for (const char* r : kRoutine) {
    if (text.find(r) != std::string::npos) return false;
  }
  return true;
}

std::string versionLine(const char* program) {
  return std::string(program) + " " + PRAVIK_VERSION +
         " (control protocols: Pellor 1, Pravik2; name service " + PRAVIK_VERSION + ")";
}

std::string demoUsage() {
  std::string text =
      "Usage: pravik_demo [OPTION]...\n"
      "Receives screen casts and shows each in a window of its own, with its sound.\n"
      "Without options: a receiver named rivena0002 on port 8188; while no cast is shown\n"
      "its idle screen says its name, ports and addresses.\n"
      "Ctrl-C or SIGTERM ends it (exit status 0); a port held by another program\n"
      "gives exit status 1, a bad option 2.\n\nOptions:\n";
  for (const Option& o : optionTable()) {
    // The help starts in column 26: "  --port N" is 10 characters and gets 16 blanks. At 26 or
    // more no gap would remain, so the help moves to the next line under the same column.
    std::string left = std::string("  ") + o.name;
    if (o.value != nullptr) left += std::string(" ") + o.value;
    if (left.size() < 26)
      left.resize(26, ' ');
    else
      left += "\n" + std::string(26, ' ');
    text += left + o.help + "\n";
  }
  text +=
      "\nKeys (in a window):\n"
      "  F        fullscreen on and off\n"
      "  Esc      leave fullscreen\n"
      "  M        sound off and on\n"
      "  + and -  volume up and down by 10%\n"
      "  S        figures on the picture: pictures a second, bit rate, loss, jitter,\n"
      "           decode time, sound-to-picture offset, late pictures dropped\n"
      "  Q        quit (as Ctrl-C)\n"
      "Closing a cast's window ends only its output; the cast goes on (and is still\n"
      "recorded) until the sender hangs up.\n";
  return text;
}

// Shows the second protocol's port as port + 2, and 8089 when the name service port is 0. A --name
// of at most 127 bytes fits the buffer with the rest of the line; a longer name set elsewhere
// would be cut by snprintf, not overrun it.
std::string startupLine(const DemoOptions& o) {
  char line[256];
  std::snprintf(line, sizeof(line), "receiver %s: Pellor %d, Pravik2 %d, name service %d",
                o.name.c_str(), o.port, o.port + 2,
                o.nameServicePort != 0 ? o.nameServicePort : 8089);
  return line;
}

}  // namespace demo
