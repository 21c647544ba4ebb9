#include "core/settings.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace cm {

namespace {

// Writes *out only on success, so callers can pass a live setting directly. The range check comes
// before the cast, and both callers use a positive minimum, so a negative number never wraps.
bool parseRange(const char* value, long min, long max, uint32_t* out) {
  if (value == nullptr || *value == '\0') return false;
  errno = 0;
  char* end = nullptr;
  long v = std::strtol(value, &end, 10);
  // errno catches overflow, and the end test catches leftovers: "100ms" stops at the m and is
  // refused, as is text without digits.
  if (errno != 0 || *end != '\0' || v < min || v > max) return false;
  *out = static_cast<uint32_t>(v);
  return true;
}

// The longest timeout of the media and session settings: one day.
constexpr long kMaxTimeoutMs = 86400000;

// `yes` sets *out, `no` clears it; anything else leaves it.
bool parseChoice(const char* value, const char* yes, const char* no, bool* out) {
  if (std::strcmp(value, yes) == 0) {
    *out = true;
    return true;
  }
  if (std::strcmp(value, no) == 0) {
    *out = false;
    return true;
  }
  return false;
}

bool parsePort(const char* value, uint16_t* out) {
  uint32_t v = 0;
  if (!parseRange(value, 1, 65535, &v)) return false;
  *out = static_cast<uint16_t>(v);
  return true;
}

}  // namespace

int LibrarySettings::setOption(const char* name, const char* value) {
  if (name == nullptr || value == nullptr) return -1;
  std::lock_guard<std::mutex> lock(lock_);
  if (std::strcmp(name, "login_user") == 0) {
    settings_.loginUser = value;
    return 0;
  }
  if (std::strcmp(name, "auth_code") == 0) {
    settings_.authCode = value;
    return 0;
  }
  if (std::strcmp(name, "video_after_loss") == 0) {
    if (std::strcmp(value, "deliver") == 0) {
      settings_.deliverVideoAfterLoss = true;
    } else if (std::strcmp(value, "wait_key_frame") == 0) {
      settings_.deliverVideoAfterLoss = false;
    } else {
      return -1;
    }
    return 0;
  }
  if (std::strcmp(name, "login_pass") == 0) {
    settings_.loginPass = value;
    return 0;
  }
  if (std::strcmp(name, "media_source") == 0)
    return parseChoice(value, "sender", "any", &settings_.mediaLimits.senderOnly) ? 0 : -1;
  if (std::strcmp(name, "auth_code_devices") == 0)
    return parseChoice(value, "all", "type6", &settings_.authCodeAllDevices) ? 0 : -1;
  if (std::strcmp(name, "media_start_timeout_ms") == 0)
    return parseRange(value, 100, kMaxTimeoutMs, &settings_.mediaLimits.startTimeoutMs) ? 0 : -1;
  if (std::strcmp(name, "media_idle_timeout_ms") == 0)
    return parseRange(value, 100, kMaxTimeoutMs, &settings_.mediaLimits.idleTimeoutMs) ? 0 : -1;
  if (std::strcmp(name, "session_idle_timeout_ms") == 0)
    return parseRange(value, 100, kMaxTimeoutMs, &settings_.sessionLimits.idleTimeoutMs) ? 0 : -1;
  if (std::strcmp(name, "max_sessions") == 0)
    return parseRange(value, 1, 65536, &settings_.sessionLimits.maxSessions) ? 0 : -1;
  if (std::strcmp(name, "max_channels_per_session") == 0)
    return parseRange(value, 1, 32, &settings_.sessionLimits.maxChannelsPerSession) ? 0 : -1;
  if (std::strcmp(name, "login_timeout_ms") == 0)
    return parseRange(value, 100, 3600000, &settings_.loginLimits.timeoutMs) ? 0 : -1;
  if (std::strcmp(name, "max_pending_logins") == 0)
    return parseRange(value, 1, 65536, &settings_.loginLimits.maxPending) ? 0 : -1;
  uint16_t* port = nullptr;
  if (std::strcmp(name, "name_service_port") == 0) port = &settings_.nameServicePort;
  if (std::strcmp(name, "media_port_min") == 0) port = &settings_.mediaPortMin;
  if (std::strcmp(name, "media_port_max") == 0) port = &settings_.mediaPortMax;
  if (port == nullptr) return -1;
  uint16_t parsed = 0;
  if (!parsePort(value, &parsed)) return -1;
  *port = parsed;
  return 0;
}

// One lock covers the whole copy, so the fields belong together; separate getter calls may
// straddle a change.
Settings LibrarySettings::snapshot() const {
  std::lock_guard<std::mutex> lock(lock_);
  return settings_;
}

std::string LibrarySettings::loginUser() const {
  std::lock_guard<std::mutex> lock(lock_);
  return settings_.loginUser;
}

std::string LibrarySettings::authCode() const {
  std::lock_guard<std::mutex> lock(lock_);
  return settings_.authCode;
}

std::string LibrarySettings::loginPass() const {
  std::lock_guard<std::mutex> lock(lock_);
  return settings_.loginPass;
}

LoginLimits LibrarySettings::loginLimits() const {
  std::lock_guard<std::mutex> lock(lock_);
  return settings_.loginLimits;
}

SessionLimits LibrarySettings::sessionLimits() const {
  std::lock_guard<std::mutex> lock(lock_);
  return settings_.sessionLimits;
}

MediaLimits LibrarySettings::mediaLimits() const {
  std::lock_guard<std::mutex> lock(lock_);
  return settings_.mediaLimits;
}

bool LibrarySettings::authCodeAllDevices() const {
  std::lock_guard<std::mutex> lock(lock_);
  return settings_.authCodeAllDevices;
}

void LibrarySettings::reset() {
  std::lock_guard<std::mutex> lock(lock_);
  settings_ = Settings();
}

}  // namespace cm
