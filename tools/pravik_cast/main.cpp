// pravik_cast: a sender for trying a Pravik receiver; `pravik_cast --help`.
#include <csignal>
#include <cstdio>
#include <string>

#include "cast_session.h"
#include "discovery/rimo_codec.h"
#include "pellor/pellor_pdu.h"
#include "sender/cast_options.h"

namespace {
std::atomic<bool> gStop{false};
// The handler does nothing but set an atomic flag. runCast gets that flag, so the cast ends on the
// normal path of the program and not inside a signal handler.
extern "C" void onSignal(int) { gStop = true; }
}  // namespace

int main(int argc, char** argv) {
  sender::CastOptions options;
  std::string error;
  if (!sender::parseCastOptions(argc, argv, &options, &error)) {
    std::fprintf(stderr, "pravik_cast: %s (see --help)\n", error.c_str());
    // A parse error goes to standard error with the bad-input status, before any handler is
    // installed or a session starts.
    return cast::kExitBadInput;
  }
  if (options.help) {
    std::fputs(sender::castUsage().c_str(), stdout);
    return cast::kExitOk;
  }
  if (options.version) {
    // The package's version; the name service's is the one this sender
    // asks and answers with.
    std::printf("pravik_cast %s (control protocols: Pellor %u, Pravik2; name service %u.%u.%u)\n",
                PRAVIK_VERSION, static_cast<unsigned>(cm::PellorPdu::kVersion),
                static_cast<unsigned>(cm::rimo::kVersionMajor),
                static_cast<unsigned>(cm::rimo::kVersionMinor),
                static_cast<unsigned>(cm::rimo::kVersionPatch));
    return cast::kExitOk;
  }
  struct sigaction sa {};
  sa.sa_handler = onSignal;
  // With sa_flags zero there is no SA_RESTART, so a blocking call that a signal interrupts can
  // return EINTR and is not silently resumed.
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
  // Without this, writing to a socket whose peer has closed would kill the process; ignored, the
  // write fails with an error instead.
  std::signal(SIGPIPE, SIG_IGN);
  // Line buffering makes each line appear at once even when stdout is a pipe or a file.
  setvbuf(stdout, nullptr, _IOLBF, 0);
  if (options.discover) return cast::runDiscover(options, stdout, stderr);
  return cast::runCast(options, gStop, stdout, stderr);
}
