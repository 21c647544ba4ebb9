// pravik_bench: the receive-path comparison behind `make bench`.
//
//   pravik_bench run [--lib libpravik.so] [--data DIR] [--bitrates 20000,8000]
//                    [--receivers recvmsg,recvmmsg,pravik0,pravik1,gst,gstjb,ffmpeg]
//                    [--rates LIST] [--scale F] [--repeat N] [--csv FILE] [--smoke] [--base-port P]
//                    [--udp-port P]
//   pravik_bench capture --bitrate KBPS --out FILE [--seconds S] [--size WxH]
//
// The receivers it starts itself run as subcommands of the same program:
//   pravik_bench floor --ports V,A --batch N --shared FILE
//   pravik_bench host --lib FILE --base-port P --media-port-min P --shared FILE
// See bench/README.md for what each figure means.
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "capture.h"
#include "driver.h"
#include "receivers.h"

namespace {

// Cuts at commas and drops empty pieces: "a,,b," gives a and b, and an empty string gives an empty
// list, which the driver takes as "all" for receivers and rates. The last piece ends at the
// string's size, so start moves past it and the loop stops.
std::vector<std::string> splitList(const std::string& s) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start < s.size()) {
    size_t end = s.find(',', start);
    if (end == std::string::npos) end = s.size();
    if (end > start) out.push_back(s.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

// Order is kept, which matters for --ports, where video comes before audio. Text that atoi cannot
// read becomes 0.
std::vector<int> intList(const std::string& s) {
  std::vector<int> out;
  for (const auto& v : splitList(s)) out.push_back(std::atoi(v.c_str()));
  return out;
}

// The driver starts the receiver subcommands from this path, so the kernel's link is preferred:
// unlike argv[0], it does not depend on how the shell found the program. argv[0] is only the
// fallback when the link cannot be read.
std::string selfPath(const char* argv0) {
  char buf[PATH_MAX];
  // readlink writes no terminating null, so one byte is held back for it and buf[n] stays in range
  // even when the path fills the buffer.
  const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return argv0;
  buf[n] = '\0';
  return buf;
}

// Returns the exit status, so that main can leave with `return usage()`; 2 keeps a bad command
// line apart from the 1 of a failed capture.
int usage() {
  std::fprintf(stderr,
               "usage: pravik_bench run [--lib FILE] [--data DIR] [--bitrates K,K] "
               "[--receivers LIST] [--rates LIST] [--no-players] [--scale F] [--repeat N] [--csv "
               "FILE] [--smoke]\n"
               "       pravik_bench capture --bitrate KBPS --out FILE [--seconds S] [--size WxH]\n"
               "       pravik_bench floor --ports V,A --batch N --shared FILE\n"
               "       pravik_bench host --lib FILE --base-port P --media-port-min P "
               "--shared FILE\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return usage();
  const std::string cmd = argv[1];
  std::string lib = PRAVIK_BENCH_DEFAULT_LIB, shared, out, ports, data = ".";
  int batch = 1, basePort = 47188, mediaMin = 47400, bitrate = 20000, udpPort = 47300;
  bench::DriverOptions o;
  bench::CaptureSpec spec;
  // One loop parses the options of every subcommand before cmd is looked at, so an option the
  // chosen command does not use is accepted and ignored. A repeated option overwrites its earlier
  // value.
  for (int i = 2; i < argc; ++i) {
    const std::string a = argv[i];
    const bool hasValue = i + 1 < argc;
    // Moves i on to the value, and the loop's own ++i then steps past it. Call it once for each
    // option, and only where hasValue is true, or it reads beyond the last argument.
    auto value = [&]() { return std::string(argv[++i]); };
    if (a == "--smoke") {
      o.smoke = true;
    } else if (!hasValue) {
      return usage();
    } else if (a == "--lib") {
      lib = value();
    } else if (a == "--data") {
      data = value();
    } else if (a == "--shared") {
      shared = value();
    } else if (a == "--out") {
      out = value();
    } else if (a == "--ports") {
      ports = value();
    } else if (a == "--batch") {
      batch = std::atoi(value().c_str());
    } else if (a == "--base-port") {
      basePort = std::atoi(value().c_str());
    } else if (a == "--media-port-min") {
      mediaMin = std::atoi(value().c_str());
    } else if (a == "--udp-port") {
      udpPort = std::atoi(value().c_str());
    } else if (a == "--bitrate") {
      bitrate = std::atoi(value().c_str());
    } else if (a == "--bitrates") {
      o.bitratesKbps = intList(value());
    } else if (a == "--receivers") {
      o.receivers = splitList(value());
    } else if (a == "--rates") {
      o.rates = splitList(value());
    } else if (a == "--no-players") {
      o.players = false;
    } else if (a == "--scale") {
      o.scale = std::atof(value().c_str());
    } else if (a == "--csv") {
      o.csv = value();
    } else if (a == "--repeat") {
      o.repeat = std::atoi(value().c_str());
    } else if (a == "--seconds") {
      spec.seconds = std::atof(value().c_str());
    } else if (a == "--size") {
      const std::string s = value();
      // Both numbers must parse: "1280x720" converts two, while "1280" converts one and ends in
      // the usage text.
      if (std::sscanf(s.c_str(), "%dx%d", &spec.width, &spec.height) != 2) return usage();
    } else {
      return usage();
    }
  }
  if (cmd == "floor") return bench::runFloor(intList(ports), batch, shared);
  if (cmd == "host") return bench::runHost(lib, basePort, mediaMin, shared);
  if (cmd == "capture") {
    if (out.empty()) return usage();
    // Set whether or not --bitrate was given, so the default here is 20000 and not the one in
    // CaptureSpec; width, height and seconds keep the spec's own defaults.
    spec.bitrateKbps = bitrate;
    bench::Capture c;
    std::string error;
    // The || stops at the first failure, so nothing is saved after a failed encode and error holds
    // the message of the step that failed.
    if (!bench::encodeCapture(spec, &c, &error) || !bench::saveCapture(c, out, &error)) {
      std::fprintf(stderr, "capture: %s\n", error.c_str());
      return 1;
    }
    // The rate is the payload averaged over the requested length: 25,000,000 bytes in 10 seconds
    // print as 20.0 Mbit/s.
    std::printf("capture: %zu packets (%llu video in %llu units), %.1f Mbit/s, in %s\n",
                c.packets.size(), static_cast<unsigned long long>(c.videoPackets),
                static_cast<unsigned long long>(c.videoUnits),
                c.payloadBytes * 8 / spec.seconds / 1e6, out.c_str());
    return 0;
  }
  if (cmd == "run") {
    o.self = selfPath(argv[0]);
    o.library = lib;
    o.dataDir = data;
    o.basePort = basePort;
    o.mediaPortMin = mediaMin;
    o.udpPort = udpPort;
    // Without --bitrates the defaults from DriverOptions stand, so the list is empty only when the
    // option held nothing but commas or an empty string. A --scale that atof cannot read becomes 0
    // and is turned away here too.
    if (o.bitratesKbps.empty() || o.scale <= 0) return usage();
    return bench::runDriver(o);
  }
  return usage();
}
