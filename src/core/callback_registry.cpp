/*
 * Forwards session events to the application's callback table. Each forwarder loads the table
 * pointer once into a local, so a clear() from another thread between the null test and the call
 * cannot leave it with a null pointer.
 */
#include "core/callback_registry.h"

namespace cm {

CallbackRegistry& CallbackRegistry::instance() {
  static CallbackRegistry* registry = new CallbackRegistry();  // never freed
  return *registry;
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

}  // namespace cm
