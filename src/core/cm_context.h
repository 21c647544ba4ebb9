// The process-wide library context: the running server's IO thread and timer
// scheduler, the library settings, and the tick source everything timed
// reads. Created on first use, never destroyed. The server fills in the
// pointers at start and clears them at stop; tests may substitute a fake
// scheduler or tick source.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

#include "core/timer_scheduler.h"
#include "platform/tick_clock.h"

namespace cm {

class CMServerApp;
class IOThread;
class UdpSessionManager;

// Settings without a field in PravikConfig (PravikSetOption).
struct Settings {
  std::string loginUser = "mavel";
  std::string authCode;
  uint16_t nameServicePort = 8089;
  uint16_t mediaPortMin = 25000;
  uint16_t mediaPortMax = 30000;
};

class CmContext {
 public:
  static CmContext& instance();

  // PravikSetOption: 0, or -1 for an unknown name or invalid value. Called on
  // the application's thread; the texts are read under the lock at each use.
  int setOption(const char* name, const char* value);
  Settings settings() const;
  std::string loginUser() const;
  std::string appAuthCode() const;

  // Restores every setting to its default (tests).
  void resetSettings();

  CMServerApp* _app = nullptr;
  int32_t jitterBufferMs = 1000;

  // Filled in by the server while it runs.
  IOThread* ioThread = nullptr;
  ITimerScheduler* timers = nullptr;
  UdpSessionManager* udpSessionManager = nullptr;

  // Tests: the server's two control listeners bind ephemeral ports (port 0)
  // instead of the base port and base + 2; the base port is still checked.
  bool listenOnEphemeralPorts = false;

  // The clock of the jitter buffer, key-frame rate limit and heartbeats.
  platform::TickSource* tickSource = &platform::systemTickSource();

 private:
  CmContext() = default;
  mutable std::mutex settingsLock_;
  Settings settings_;
};

}  // namespace cm
