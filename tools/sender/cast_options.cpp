#include "sender/cast_options.h"

#include <cerrno>
#include <cstdlib>
#include <functional>
#include <map>

namespace sender {
namespace {

bool toInt(const std::string& s, long lo, long hi, long* out) {
  if (s.empty()) return false;
  char* end = nullptr;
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

}  // namespace

std::string castUsage() {
  return R"(Usage: pravik_cast [options] HOST

Casts a screen-like H.264 + AAC stream to a Pravik receiver at HOST over the
Pravik2 protocol, or with --discover asks HOST (a broadcast address is fine)
for receivers.

Discovery:
  --discover              send the name-service request and print every answer
                          (name, serial, port, version, mask); exit 0 if any came
  --protocol P            pravik2 (request type 2, default) or pellor (type 1)
  --timeout SEC           how long to wait for answers / control replies (2)
  --ns-port N             UDP port of the name service (8089)

Control:
  --port N                the receiver's base TCP port (8188); Pravik2 uses N+2
  --user NAME             login user (mavel)
  --pass TEXT             login password
  --name NAME             sender name in the setup (pravik_cast)
  --pin TEXT              auth code, checked for device type 6
  --device-type N         setup device_type (0)
  --player-mode N         setup player_mode (0)
  --transport udp|tcp     media transport for video and audio (udp)
  --video-transport udp|tcp, --audio-transport udp|tcp
  --duration SEC          stop after SEC seconds and hang up (0: until Ctrl-C)

Media:
  --input FILE            decode FILE (anything libavformat reads) and re-encode;
                          default: a moving test pattern with a frame counter
                          and a tone
  --size WxH              picture size (1280x720)
  --fps N                 pictures per second (30)
  --bitrate KBPS          video bitrate in kbit/s (4000)
  --gop SEC               seconds between IDR pictures (2)
  --no-audio              send no audio
  --loss PERCENT          drop that share of media packets
  --reorder PERCENT       swap that share of media packets with the next one
  --seed N                seed of --loss and --reorder (1)
  --stats                 print what was sent each second
  --verbose               print every access unit and receiver message
  --help                  this text

The receiver's "update" ctrl 2 makes the next picture an IDR; its "hangup"
ends the cast with status 0. A refused login or setup prints the code and its
meaning and exits with status 1.
)";
}

bool parseCastOptions(const std::vector<std::string>& args, CastOptions* o, std::string* error) {
  using Setter = std::function<bool(const std::string&)>;
  auto integer = [](int* field, long lo, long hi) {
    return Setter([field, lo, hi](const std::string& v) {
      long x;
      if (!toInt(v, lo, hi, &x)) return false;
      *field = static_cast<int>(x);
      return true;
    });
  };
  auto port = [](uint16_t* field) {
    return Setter([field](const std::string& v) {
      long x;
      if (!toInt(v, 1, 65535, &x)) return false;
      *field = static_cast<uint16_t>(x);
      return true;
    });
  };
  auto real = [](double* field, double lo, double hi) {
    return Setter([field, lo, hi](const std::string& v) { return toDouble(v, lo, hi, field); });
  };
  auto text = [](std::string* field) {
    return Setter([field](const std::string& v) {
      *field = v;
      return true;
    });
  };
  const std::map<std::string, Setter> withValue = {
      {"--protocol",
       [o](const std::string& v) {
         o->protocol = v;
         return v == "pravik2" || v == "pellor";
       }},
      {"--timeout", real(&o->timeoutSec, 0.01, 3600)},
      {"--port", port(&o->port)},
      {"--ns-port", port(&o->nameServicePort)},
      {"--user", text(&o->user)},
      {"--pass", text(&o->pass)},
      {"--name", text(&o->name)},
      {"--pin", text(&o->pin)},
      {"--device-type", integer(&o->deviceType, -2147483647L - 1, 2147483647L)},
      {"--player-mode", integer(&o->playerMode, -2147483647L - 1, 2147483647L)},
      {"--transport",
       [o](const std::string& v) {
         return toTransport(v, &o->videoTransport) && toTransport(v, &o->audioTransport);
       }},
      {"--video-transport",
       [o](const std::string& v) { return toTransport(v, &o->videoTransport); }},
      {"--audio-transport",
       [o](const std::string& v) { return toTransport(v, &o->audioTransport); }},
      {"--duration", real(&o->durationSec, 0, 1e7)},
      {"--input", text(&o->input)},
      {"--size",
       [o](const std::string& v) {
         size_t x = v.find('x');
         long w, h;
         if (x == std::string::npos || !toInt(v.substr(0, x), 16, 7680, &w) ||
             !toInt(v.substr(x + 1), 16, 4320, &h) || (w % 2) || (h % 2)) {
           return false;
         }
         o->width = static_cast<int>(w);
         o->height = static_cast<int>(h);
         return true;
       }},
      {"--fps", integer(&o->fps, 1, 120)},
      {"--bitrate", integer(&o->bitrateKbps, 16, 100000)},
      {"--gop", real(&o->gopSec, 0.05, 3600)},
      {"--loss", real(&o->lossPercent, 0, 100)},
      {"--reorder", real(&o->reorderPercent, 0, 100)},
      {"--seed",
       [o](const std::string& v) {
         long x;
         if (!toInt(v, 0, 4294967295L, &x)) return false;
         o->seed = static_cast<uint32_t>(x);
         return true;
       }},
  };
  const std::map<std::string, bool*> flags = {
      {"--help", &o->help},        {"-h", &o->help},       {"--discover", &o->discover},
      {"--no-audio", &o->noAudio}, {"--stats", &o->stats}, {"--verbose", &o->verbose},
  };
  for (size_t i = 0; i < args.size(); ++i) {
    std::string a = args[i];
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
    size_t eq = a.find('=');
    if (eq != std::string::npos) {
      value = a.substr(eq + 1);
      a = a.substr(0, eq);
      inlineValue = true;
    }
    auto f = flags.find(a);
    if (f != flags.end() && !inlineValue) {
      *f->second = true;
      continue;
    }
    auto s = withValue.find(a);
    if (s == withValue.end()) {
      *error = "unknown option " + a;
      return false;
    }
    if (!inlineValue) {
      if (i + 1 >= args.size()) {
        *error = a + " needs a value";
        return false;
      }
      value = args[++i];
    }
    if (!s->second(value)) {
      *error = "invalid value for " + a + ": " + value;
      return false;
    }
  }
  if (!o->help && o->host.empty()) {
    *error = "HOST is missing";
    return false;
  }
  return true;
}

bool parseCastOptions(int argc, const char* const* argv, CastOptions* out, std::string* error) {
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  return parseCastOptions(args, out, error);
}

}  // namespace sender
