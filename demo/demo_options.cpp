#include "demo_options.h"

#include <cstdio>
#include <cstdlib>
#include <functional>

namespace demo {
namespace {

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
  const size_t at = text.find(sep);
  if (at == std::string::npos) return false;
  return toInt(text.substr(0, at), lo, hi, a) && toInt(text.substr(at + 1), lo, hi, b);
}

struct Option {
  const char* name;
  const char* value;  // nullptr: a flag
  const char* help;
  // Applies the value; false when it is not acceptable.
  std::function<bool(DemoOptions*, const std::string&)> apply;
};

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
         return toPair(v, '-', 1024, 65535, &o->mediaPortMin, &o->mediaPortMax) &&
                o->mediaPortMin + 4 <= o->mediaPortMax;
       }},
      {"--quiet", nullptr, "no trace lines on the console (errors are still shown)",
       [](DemoOptions* o, const std::string&) { return o->quiet = true; }},
      {"--window", "WxH", "initial window size (1280x720)",
       [](DemoOptions* o, const std::string& v) {
         return toPair(v, 'x', 16, 16384, &o->windowWidth, &o->windowHeight);
       }},
      {"--rotate", "DEG", "turn the picture clockwise: 0, 90, 180 or 270 (0)",
       [](DemoOptions* o, const std::string& v) {
         int d = 0;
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
      {"--fullscreen", nullptr, "open windows fullscreen (the F key toggles)",
       [](DemoOptions* o, const std::string&) { return o->fullscreen = true; }},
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
      {"--help", nullptr, "this text",
       [](DemoOptions* o, const std::string&) { return o->help = true; }},
  };
  return table;
}

}  // namespace

bool parseDemoOptions(const std::vector<std::string>& args, DemoOptions* out, std::string* error) {
  for (size_t i = 0; i < args.size(); ++i) {
    std::string arg = args[i];
    std::string value;
    bool inlineValue = false;
    const size_t eq = arg.find('=');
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
    if (!found->apply(out, value)) {
      *error = "bad value '" + value + "' for " + arg + " (" + found->value + ")";
      return false;
    }
  }
  return true;
}

std::string demoUsage() {
  std::string text =
      "Usage: pravik_demo [OPTION]...\n"
      "Receives screen casts and shows each in a window of its own, with its sound.\n"
      "Without options: a receiver named rivena0002 on port 8188 that prints its trace.\n"
      "Ctrl-C or SIGTERM ends it (exit status 0); a port held by another program\n"
      "gives exit status 1, a bad option 2.\n\nOptions:\n";
  for (const Option& o : optionTable()) {
    std::string left = std::string("  ") + o.name;
    if (o.value != nullptr) left += std::string(" ") + o.value;
    if (left.size() < 26)
      left.resize(26, ' ');
    else
      left += "\n" + std::string(26, ' ');
    text += left + o.help + "\n";
  }
  text +=
      "\nKeys: F toggles fullscreen. Closing a cast's window ends only its output; the\n"
      "cast goes on (and is still recorded) until the sender hangs up.\n";
  return text;
}

std::string startupLine(const DemoOptions& o) {
  char line[256];
  std::snprintf(line, sizeof(line), "receiver %s: Pellor %d, Pravik2 %d, name service %d",
                o.name.c_str(), o.port, o.port + 2,
                o.nameServicePort != 0 ? o.nameServicePort : 8089);
  return line;
}

}  // namespace demo
