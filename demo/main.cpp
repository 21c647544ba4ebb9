// pravik_demo: starts the receiver library on port 8188 as "rivena0002" and
// runs until SIGINT or SIGTERM, then stops the library and exits with 0.
#include <pthread.h>
#include <signal.h>

#include <cstdio>
#include <cstring>

#include "pravik/pravik.h"
#include "pravik_callback_imp.h"

namespace {

void printTrace(const char* line) {
  std::printf("%s\n", line);
  std::fflush(stdout);
}

}  // namespace

int main() {
  // Block the stop signals before any library thread exists, so that every
  // thread inherits the mask and only sigwait below receives them.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

  SetTraceFilter(0xFFFF);
  SetTraceCallback(printTrace);

  // Lives in main's frame until UninitPravik has returned.
  PravikConfig config;
  config.listenPort = 8188;
  std::snprintf(config.receiverName, sizeof(config.receiverName), "%s", "rivena0002");
  config.onStart = OnPravikStart;
  config.onAudio = OnPravikAudio;
  config.onVideo = OnPravikVideo;
  config.onStop = OnPravikStop;
  InitPravik(&config);

  int signal = 0;
  while (sigwait(&stopSignals, &signal) != 0) {
  }
  UninitPravik();
  return 0;
}
