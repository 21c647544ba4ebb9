/*
 * Plain functions whose addresses main gives the library, forwarding to the one PlayerRegistry
 * instance with their arguments unchanged. They keep no state of their own; sessionId is what
 * tells the casts apart. The start, audio and video results go back to the library as the registry
 * returned them.
 */
#include "library_callbacks.h"

#include "player_registry.h"

int OnPravikStart(int sessionId, const char* address) {
  return demo::PlayerRegistry::instance().onStart(sessionId, address);
}

int OnPravikAudio(int sessionId, const uint8_t* pcm, int length, int64_t timestamp) {
  return demo::PlayerRegistry::instance().onAudio(sessionId, pcm, length, timestamp);
}

int OnPravikVideo(int sessionId, const uint8_t* data, int length, int64_t timestamp) {
  return demo::PlayerRegistry::instance().onVideo(sessionId, data, length, timestamp);
}

void OnPravikStop(int sessionId) { demo::PlayerRegistry::instance().onStop(sessionId); }

void OnPravikCursorPosition(int sessionId, int x, int y) {
  demo::PlayerRegistry::instance().onCursorPosition(sessionId, x, y);
}

void OnPravikCursorImage(int sessionId, const uint8_t* image, int length) {
  demo::PlayerRegistry::instance().onCursorImage(sessionId, image, length);
}

void OnPravikCursorHidden(int sessionId) {
  demo::PlayerRegistry::instance().onCursorHidden(sessionId);
}
