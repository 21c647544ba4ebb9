// The library settings without a field in PravikConfig (PravikSetOption).
// One LibrarySettings lives in the process-wide context; the server hands a
// pointer to it to whatever reads a setting (the Pravik2 sessions, the name
// service), and tests hand their own. "login_user", "auth_code" and
// "login_pass" are read
// at each use, so a change takes effect at the next login or setup.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

#include "pravik/pravik_defaults.h"

namespace cm {

// The bounds on control connections that have not logged in yet, per
// control port.
struct LoginLimits {
  uint32_t timeoutMs = PRAVIK_DEFAULT_LOGIN_TIMEOUT_MS;
  uint32_t maxPending = PRAVIK_DEFAULT_MAX_PENDING_LOGINS;
};

// The bounds on logged-in control sessions, per control port.
struct SessionLimits {
  uint32_t maxSessions = PRAVIK_DEFAULT_MAX_SESSIONS;
  uint32_t idleTimeoutMs = PRAVIK_DEFAULT_SESSION_IDLE_TIMEOUT_MS;
  uint32_t maxChannelsPerSession = PRAVIK_DEFAULT_MAX_CHANNELS_PER_SESSION;
};

// What a channel accepts as media and how long it waits for them.
struct MediaLimits {
  // "media_source": true for "sender" (media only from the control
  // connection's address), false for "any".
  bool senderOnly = true;
  uint32_t startTimeoutMs = PRAVIK_DEFAULT_MEDIA_START_TIMEOUT_MS;
  uint32_t idleTimeoutMs = PRAVIK_DEFAULT_MEDIA_IDLE_TIMEOUT_MS;
};

struct Settings {
  std::string loginUser = PRAVIK_DEFAULT_LOGIN_USER;
  std::string authCode;
  // Empty: logins are not asked for a password. Set: a Pravik2 login must
  // carry it as its pass, a Pellor login as its auth text.
  std::string loginPass;
  uint16_t nameServicePort = PRAVIK_DEFAULT_NAME_SERVICE_PORT;
  uint16_t mediaPortMin = PRAVIK_DEFAULT_MEDIA_PORT_MIN;
  uint16_t mediaPortMax = PRAVIK_DEFAULT_MEDIA_PORT_MAX;
  // "video_after_loss": "deliver" (true) or "wait_key_frame" (false), read at
  // each channel's set-up.
  bool deliverVideoAfterLoss = false;
  // "login_timeout_ms" (100 to 3600000) and "max_pending_logins" (1 to
  // 65536), read at each accepted control connection.
  LoginLimits loginLimits;
  // "max_sessions" (1 to 65536), "session_idle_timeout_ms" (100 to
  // 86400000) and "max_channels_per_session" (1 to 32), read at each login,
  // each accepted connection and each call-in.
  SessionLimits sessionLimits;
  // "media_source", "media_start_timeout_ms" and "media_idle_timeout_ms"
  // (100 to 86400000), read at each channel's set-up.
  MediaLimits mediaLimits;
  // "auth_code_devices": "all" (true) or "type6" (false), read at each
  // Pravik2 set-up.
  bool authCodeAllDevices = false;
};

// Thread-safe: set on the application's thread, read on the IO thread.
class LibrarySettings {
 public:
  LibrarySettings() = default;
  LibrarySettings(const LibrarySettings&) = delete;
  LibrarySettings& operator=(const LibrarySettings&) = delete;

  // 0, or -1 for an unknown name or an invalid value (nothing changes then).
  int setOption(const char* name, const char* value);
  Settings snapshot() const;
  std::string loginUser() const;
  std::string authCode() const;
  std::string loginPass() const;
  LoginLimits loginLimits() const;
  SessionLimits sessionLimits() const;
  MediaLimits mediaLimits() const;
  bool authCodeAllDevices() const;
  // Restores every default.
  void reset();

 private:
  mutable std::mutex lock_;
  Settings settings_;
};

}  // namespace cm
