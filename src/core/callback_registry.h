// Holds the application's PravikConfig so the media code can reach the four
// callbacks. The pointers are read from the application's record at every
// call, never copied. The pointer callbacks are copied in instead
// (PravikSetCursorCallbacks), each into an atomic of its own. Process-wide,
// never freed; IO thread for the calls.
#pragma once

#include <atomic>
#include <cstdint>

#include "pravik/pravik.h"

namespace cm {

class CallbackRegistry {
 public:
  static CallbackRegistry& instance();

  void record(const PravikConfig* config) { config_.store(config); }
  void clear() { config_.store(nullptr); }
  bool hasTable() const { return config_.load() != nullptr; }

  // Each returns -1 (or does nothing) when no table or entry is recorded.
  int onStart(int sessionId, const char* address) const;
  int onAudio(int sessionId, const uint8_t* pcm, int length, int64_t timestamp) const;
  int onVideo(int sessionId, const uint8_t* data, int length, int64_t timestamp) const;
  void onStop(int sessionId) const;

  // Any thread; null entries are not called.
  void setCursorCallbacks(PravikCursorPositionFunction position, PravikCursorImageFunction image,
                          PravikCursorHiddenFunction hidden);
  void onCursorPosition(int sessionId, int x, int y) const;
  void onCursorImage(int sessionId, const uint8_t* image, int length) const;
  void onCursorHidden(int sessionId) const;

 private:
  CallbackRegistry() = default;
  std::atomic<const PravikConfig*> config_{nullptr};
  std::atomic<PravikCursorPositionFunction> cursorPosition_{nullptr};
  std::atomic<PravikCursorImageFunction> cursorImage_{nullptr};
  std::atomic<PravikCursorHiddenFunction> cursorHidden_{nullptr};
};

}  // namespace cm
