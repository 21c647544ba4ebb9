// The bench driver: starts each receiver, replays the captured casts into it
// at each packet rate, reads the kernel's and the process's figures and
// prints one table.
#pragma once

#include <string>
#include <vector>

namespace bench {

struct DriverOptions {
  std::string self;     // this executable, for the receiver subcommands
  std::string library;  // libpravik.so the bench host loads
  std::string dataDir;  // capture cache, shared files, receiver logs
  std::vector<int> bitratesKbps{20000, 8000};
  std::vector<std::string> receivers;  // empty: all
  std::vector<std::string> rates;      // labels (live-v, live, 1k/s, ...); empty: all
  int basePort = 47188;                // bench host; Pravik2 control on +2
  int mediaPortMin = 47400;            // bench host media ports
  int udpPort = 47300;                 // floor, GStreamer and FFmpeg: video, audio on +2
  double scale = 1.0;                  // multiplies every run's length
  int repeat = 1;                      // runs a cell; the median by CPU per packet is shown
  std::string csv;                     // also writes every cell there when set
  bool smoke = false;                  // tiny capture and runs: checks that the tools work
  bool players = true;                 // the player rows (never with smoke)
};

// Returns 0 when every receiver got packets, 1 otherwise.
int runDriver(const DriverOptions& options);

}  // namespace bench
