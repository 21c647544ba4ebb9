// Command line of pravik_cast, parsed into CastOptions.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "pravik/pravik_defaults.h"

namespace sender {

enum class Transport { kUdp, kTcp };

struct CastOptions {
  std::string host;
  bool help = false;
  bool version = false;
  bool discover = false;
  std::string protocol = "pravik2";  // or "pellor"
  double timeoutSec = 2.0;           // discovery wait and control answers
  uint16_t port = 8188;              // receiver base TCP port (Pravik2: +2)
  uint16_t nameServicePort = PRAVIK_DEFAULT_NAME_SERVICE_PORT;
  std::string user = PRAVIK_DEFAULT_LOGIN_USER;
  std::string pass;
  std::string name = "pravik_cast";
  std::string pin;
  int deviceType = 0;
  int playerMode = 0;
  Transport videoTransport = Transport::kUdp;
  Transport audioTransport = Transport::kUdp;
  double durationSec = 0;  // 0: until Ctrl-C or the receiver hangs up
  std::string input;       // empty: the built-in test pattern and tone
  int width = 1280;
  int height = 720;
  int fps = 30;
  bool fpsGiven = false;  // --fps on the command line: with --input, re-time to it
  int bitrateKbps = 4000;
  double gopSec = 2;
  bool noAudio = false;
  bool tone = false;     // the test tone, with --input in place of the file's sound
  bool stretch = false;  // with --input: fill --size whatever the picture's shape
  double lossPercent = 0;
  double reorderPercent = 0;
  uint32_t seed = 1;
  bool stats = false;
  bool verbose = false;  // one line per access unit and per receiver message
  // Pellor only.
  std::string auth;          // LoginRqst auth text (the receiver's "auth_code")
  bool noHeartbeat = false;  // one HeartbeatRqst at the start, then none
  bool cursor = false;       // mouse pointer messages to the cursor port
  bool endByLogout = false;  // end with LogoutRqst alone (no HangupCallRqst)
};

// Parses argv[1..]; on failure returns false with `error` set. "--opt value"
// and "--opt=value" are both accepted. Options of the other protocol are
// refused (--cursor without --protocol pellor, --transport tcp with it).
bool parseCastOptions(int argc, const char* const* argv, CastOptions* out, std::string* error);
bool parseCastOptions(const std::vector<std::string>& args, CastOptions* out, std::string* error);

// The --help text.
std::string castUsage();

}  // namespace sender
