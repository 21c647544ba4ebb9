// pravik_cast: a sender for trying a Pravik receiver; `pravik_cast --help`.
#include <csignal>
#include <cstdio>
#include <string>

#include "cast_session.h"
#include "sender/cast_options.h"

namespace {
std::atomic<bool> gStop{false};
// The handler only stores to an atomic flag; runCast() gets it as `stop` and ends the cast itself,
// outside signal context.
extern "C" void onSignal(int) { gStop = true; }
}  // namespace

int main(int argc, char** argv) {
  sender::CastOptions options;
  std::string error;
  if (!sender::parseCastOptions(argc, argv, &options, &error)) {
    std::fprintf(stderr, "pravik_cast: %s (see --help)\n", error.c_str());
    return cast::kExitBadInput;
  }
  if (options.help) {
    std::fputs(sender::castUsage().c_str(), stdout);
    return cast::kExitOk;
  }
  struct sigaction sa {};
  sa.sa_handler = onSignal;
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
  // Without this, writing to a connection the receiver has closed could kill the process instead
  // of returning an error.
  std::signal(SIGPIPE, SIG_IGN);
  // Line buffering shows progress at each newline even when stdout is a pipe or a file.
  setvbuf(stdout, nullptr, _IOLBF, 0);
  if (options.discover) return cast::runDiscover(options, stdout, stderr);
  return cast::runCast(options, gStop, stdout, stderr);
}
