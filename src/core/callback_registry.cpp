#include "core/callback_registry.h"

namespace cm {

void CursorCallbacks::set(PravikCursorPositionFunction position, PravikCursorImageFunction image,
                          PravikCursorHiddenFunction hidden) {
  position_.store(position);
  image_.store(image);
  hidden_.store(hidden);
}

void CursorCallbacks::onPosition(int sessionId, int x, int y) const {
  PravikCursorPositionFunction f = position_.load();
  if (f != nullptr) f(sessionId, x, y);
}

void CursorCallbacks::onImage(int sessionId, const uint8_t* image, int length) const {
  PravikCursorImageFunction f = image_.load();
  if (f != nullptr) f(sessionId, image, length);
}

void CursorCallbacks::onHidden(int sessionId) const {
  PravikCursorHiddenFunction f = hidden_.load();
  if (f != nullptr) f(sessionId);
}

const CallbackRegistry& noCallbacks() {
  static const CallbackRegistry* none = new CallbackRegistry();  // never freed
  return *none;
}

int CallbackRegistry::onStart(int sessionId, const char* address) const {
  const PravikConfig* c = config_.load();
  // A callback's own -1 comes back the same way, so the caller cannot tell it from a missing table
  // or entry.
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

void CallbackRegistry::onCursorPosition(int sessionId, int x, int y) const {
  if (cursor_ != nullptr) cursor_->onPosition(sessionId, x, y);
}

void CallbackRegistry::onCursorImage(int sessionId, const uint8_t* image, int length) const {
  if (cursor_ != nullptr) cursor_->onImage(sessionId, image, length);
}

void CallbackRegistry::onCursorHidden(int sessionId) const {
  if (cursor_ != nullptr) cursor_->onHidden(sessionId);
}

}  // namespace cm
