// The callbacks the media code calls. A registry belongs to one server run:
// it holds the application's PravikConfig record, whose four pointers are
// read at every call, never copied. The pointer callbacks
// (PravikSetCursorCallbacks) stay registered across runs, so the process
// keeps them in a CursorCallbacks of its own, which the registry reads.
// IO thread for the calls.
#pragma once

#include <atomic>
#include <cstdint>

#include "pravik/pravik.h"

namespace cm {

// The three pointer callbacks, each in an atomic of its own. Any thread;
// null entries are not called.
class CursorCallbacks {
 public:
  void set(PravikCursorPositionFunction position, PravikCursorImageFunction image,
           PravikCursorHiddenFunction hidden);
  void onPosition(int sessionId, int x, int y) const;
  void onImage(int sessionId, const uint8_t* image, int length) const;
  void onHidden(int sessionId) const;

 private:
  std::atomic<PravikCursorPositionFunction> position_{nullptr};
  std::atomic<PravikCursorImageFunction> image_{nullptr};
  std::atomic<PravikCursorHiddenFunction> hidden_{nullptr};
};

class CallbackRegistry {
 public:
  // A registry on the application's record and the process's pointer
  // callbacks; either may be null (nothing is called then).
  explicit CallbackRegistry(const PravikConfig* config = nullptr,
                            const CursorCallbacks* cursor = nullptr)
      : config_(config), cursor_(cursor) {}
  CallbackRegistry(const CallbackRegistry&) = delete;
  CallbackRegistry& operator=(const CallbackRegistry&) = delete;

  void record(const PravikConfig* config) { config_.store(config); }
  void clear() { config_.store(nullptr); }
  bool hasTable() const { return config_.load() != nullptr; }

  // Each returns -1 (or does nothing) when no table or entry is recorded.
  int onStart(int sessionId, const char* address) const;
  int onAudio(int sessionId, const uint8_t* pcm, int length, int64_t timestamp) const;
  int onVideo(int sessionId, const uint8_t* data, int length, int64_t timestamp) const;
  void onStop(int sessionId) const;

  void onCursorPosition(int sessionId, int x, int y) const;
  void onCursorImage(int sessionId, const uint8_t* image, int length) const;
  void onCursorHidden(int sessionId) const;

 private:
  std::atomic<const PravikConfig*> config_;
  const CursorCallbacks* const cursor_;
};

// A registry that calls nothing, for components built without one.
const CallbackRegistry& noCallbacks();

}  // namespace cm
