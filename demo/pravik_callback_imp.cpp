/*
 * Hands each library callback to the single PravikPlayerMgr with its arguments unchanged, and
 * returns its result where there is one. Nothing is stored or copied here: the pcm, data and image
 * pointers go on as they came.
 */
#include "pravik_callback_imp.h"

#include "pravik_player_mgr.h"

// address is not checked here, so a null one reaches onStart() as null.
int OnPravikStart(int sessionId, const char* address) {
  return demo::PravikPlayerMgr::instance().onStart(sessionId, address);
}

int OnPravikAudio(int sessionId, const uint8_t* pcm, int length, int64_t timestamp) {
  return demo::PravikPlayerMgr::instance().onAudio(sessionId, pcm, length, timestamp);
}

int OnPravikVideo(int sessionId, const uint8_t* data, int length, int64_t timestamp) {
  return demo::PravikPlayerMgr::instance().onVideo(sessionId, data, length, timestamp);
}

void OnPravikStop(int sessionId) { demo::PravikPlayerMgr::instance().onStop(sessionId); }

void OnPravikCursorPosition(int sessionId, int x, int y) {
  demo::PravikPlayerMgr::instance().onCursorPosition(sessionId, x, y);
}

void OnPravikCursorImage(int sessionId, const uint8_t* image, int length) {
  demo::PravikPlayerMgr::instance().onCursorImage(sessionId, image, length);
}

void OnPravikCursorHidden(int sessionId) {
  demo::PravikPlayerMgr::instance().onCursorHidden(sessionId);
}
