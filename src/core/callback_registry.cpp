#include "core/callback_registry.h"

namespace cm {

CallbackRegistry& CallbackRegistry::instance() {
  static CallbackRegistry* registry = new CallbackRegistry();  // never freed
  return *registry;
}

int CallbackRegistry::onStart(int sessionId, const char* address) const {
  const PravikConfig* c = config_.load();
  if (c == nullptr || c->onStart == nullptr) return -1;
  return c->onStart(sessionId, address);
}

int CallbackRegistry::onAudio(int sessionId, const uint8_t* pcm, int length,
                              int64_t timestamp) const {
  const PravikConfig* c = config_.load();
  if (c == nullptr || c->onAudio == nullptr) return -1;
  return c->onAudio(sessionId, pcm, length, timestamp);
}

int CallbackRegistry::onVideo(int sessionId, const uint8_t* data, int length,
                              int64_t timestamp) const {
  const PravikConfig* c = config_.load();
  if (c == nullptr || c->onVideo == nullptr) return -1;
  return c->onVideo(sessionId, data, length, timestamp);
}

void CallbackRegistry::onStop(int sessionId) const {
  const PravikConfig* c = config_.load();
  if (c == nullptr || c->onStop == nullptr) return;
  c->onStop(sessionId);
}

void CallbackRegistry::setCursorCallbacks(PravikCursorPositionFunction position,
                                          PravikCursorImageFunction image,
                                          PravikCursorHiddenFunction hidden) {
  cursorPosition_.store(position);
  cursorImage_.store(image);
  cursorHidden_.store(hidden);
}

void CallbackRegistry::onCursorPosition(int sessionId, int x, int y) const {
  PravikCursorPositionFunction f = cursorPosition_.load();
  if (f != nullptr) f(sessionId, x, y);
}

void CallbackRegistry::onCursorImage(int sessionId, const uint8_t* image, int length) const {
  PravikCursorImageFunction f = cursorImage_.load();
  if (f != nullptr) f(sessionId, image, length);
}

void CallbackRegistry::onCursorHidden(int sessionId) const {
  PravikCursorHiddenFunction f = cursorHidden_.load();
  if (f != nullptr) f(sessionId);
}

}  // namespace cm
