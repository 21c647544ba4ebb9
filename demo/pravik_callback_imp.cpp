// Console-only callbacks: announce each session's start and end. The player
// (decoding and display) takes these over.
#include "pravik_callback_imp.h"

#include <cstdio>

int OnPravikStart(int sessionId, const char* address) {
  std::printf("OnPravikStart playerId:%d,ip:%s\n", sessionId, address ? address : "");
  std::fflush(stdout);
  return 1;
}

int OnPravikAudio(int, const uint8_t*, int length, int64_t) { return length; }

int OnPravikVideo(int, const uint8_t*, int length, int64_t) { return length; }

void OnPravikStop(int sessionId) {
  std::printf("OnPravikStop id:%d\n", sessionId);
  std::fflush(stdout);
}
