#include "core/library_settings.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace cm {

namespace {

using Kind = SettingSpec::Kind;

// The longest timeout of the media and session settings: one day.
constexpr uint32_t kMaxTimeoutMs = 86400000;

#define PRAVIK_SETTING_TEXT_(x) #x
#define PRAVIK_SETTING_TEXT(x) PRAVIK_SETTING_TEXT_(x)

constexpr SettingSpec text(const char* name, const char* defaultText,
                           std::string* (*field)(Settings&)) {
  return {name, Kind::kText, defaultText, nullptr, nullptr, 0, 0, field, nullptr, nullptr, nullptr};
}

constexpr SettingSpec choice(const char* name, const char* defaultText, const char* setWord,
                             const char* clearWord, bool* (*field)(Settings&)) {
  return {name, Kind::kChoice, defaultText, setWord, clearWord, 0,
          0,    nullptr,       field,       nullptr, nullptr};
}

constexpr SettingSpec number(const char* name, const char* defaultText, uint32_t min, uint32_t max,
                             uint32_t* (*field)(Settings&)) {
  return {name, Kind::kNumber, defaultText, nullptr, nullptr, min,
          max,  nullptr,       nullptr,     field,   nullptr};
}

constexpr SettingSpec port(const char* name, const char* defaultText,
                           uint16_t* (*field)(Settings&)) {
  return {name,  Kind::kNumber, defaultText, nullptr, nullptr, 1,
          65535, nullptr,       nullptr,     nullptr, field};
}

// When each is read, what it means and what a value beyond does: pravik.h
// and the README, checked against this table by core_settings_test.
// Constant-initialised: PravikSetOption may be called before main().
constexpr SettingSpec kSpecs[] = {
    text("login_user", PRAVIK_DEFAULT_LOGIN_USER, [](Settings& s) { return &s.loginUser; }),
    text("auth_code", "", [](Settings& s) { return &s.authCode; }),
    text("login_pass", "", [](Settings& s) { return &s.loginPass; }),
    port("name_service_port", PRAVIK_SETTING_TEXT(PRAVIK_DEFAULT_NAME_SERVICE_PORT),
         [](Settings& s) { return &s.nameServicePort; }),
    port("media_port_min", PRAVIK_SETTING_TEXT(PRAVIK_DEFAULT_MEDIA_PORT_MIN),
         [](Settings& s) { return &s.mediaPortMin; }),
    port("media_port_max", PRAVIK_SETTING_TEXT(PRAVIK_DEFAULT_MEDIA_PORT_MAX),
         [](Settings& s) { return &s.mediaPortMax; }),
    choice("video_after_loss", "wait_key_frame", "deliver", "wait_key_frame",
           [](Settings& s) { return &s.deliverVideoAfterLoss; }),
    number("login_timeout_ms", PRAVIK_SETTING_TEXT(PRAVIK_DEFAULT_LOGIN_TIMEOUT_MS), 100, 3600000,
           [](Settings& s) { return &s.loginLimits.timeoutMs; }),
    number("max_pending_logins", PRAVIK_SETTING_TEXT(PRAVIK_DEFAULT_MAX_PENDING_LOGINS), 1, 65536,
           [](Settings& s) { return &s.loginLimits.maxPending; }),
    number("max_sessions", PRAVIK_SETTING_TEXT(PRAVIK_DEFAULT_MAX_SESSIONS), 1, 65536,
           [](Settings& s) { return &s.sessionLimits.maxSessions; }),
    number("session_idle_timeout_ms", PRAVIK_SETTING_TEXT(PRAVIK_DEFAULT_SESSION_IDLE_TIMEOUT_MS),
           100, kMaxTimeoutMs, [](Settings& s) { return &s.sessionLimits.idleTimeoutMs; }),
    number("max_channels_per_session", PRAVIK_SETTING_TEXT(PRAVIK_DEFAULT_MAX_CHANNELS_PER_SESSION),
           1, 32, [](Settings& s) { return &s.sessionLimits.maxChannelsPerSession; }),
    choice("media_source", PRAVIK_DEFAULT_MEDIA_SOURCE, "sender", "any",
           [](Settings& s) { return &s.mediaLimits.senderOnly; }),
    number("media_start_timeout_ms", PRAVIK_SETTING_TEXT(PRAVIK_DEFAULT_MEDIA_START_TIMEOUT_MS),
           100, kMaxTimeoutMs, [](Settings& s) { return &s.mediaLimits.startTimeoutMs; }),
    number("media_idle_timeout_ms", PRAVIK_SETTING_TEXT(PRAVIK_DEFAULT_MEDIA_IDLE_TIMEOUT_MS), 100,
           kMaxTimeoutMs, [](Settings& s) { return &s.mediaLimits.idleTimeoutMs; }),
    choice("auth_code_devices", PRAVIK_DEFAULT_AUTH_CODE_DEVICES, "all", "type6",
           [](Settings& s) { return &s.authCodeAllDevices; }),
};

// A decimal integer from min to max (strtol's form: no exponent, nothing
// after the digits).
bool parseNumber(const char* value, uint32_t min, uint32_t max, uint32_t* out) {
  if (*value == '\0') return false;
  errno = 0;
  char* end = nullptr;
  long v = std::strtol(value, &end, 10);
  if (errno != 0 || *end != '\0' || v < static_cast<long>(min) || v > static_cast<long>(max))
    return false;
  *out = static_cast<uint32_t>(v);
  return true;
}

// Stores `value` in `settings` when `spec` accepts it; false leaves
// `settings` as it was.
bool apply(const SettingSpec& spec, const char* value, Settings* settings) {
  switch (spec.kind) {
    case Kind::kText: *spec.text(*settings) = value; return true;
    case Kind::kChoice:
      if (std::strcmp(value, spec.setWord) == 0) {
        *spec.flag(*settings) = true;
        return true;
      }
      if (std::strcmp(value, spec.clearWord) == 0) {
        *spec.flag(*settings) = false;
        return true;
      }
      return false;
    case Kind::kNumber: {
      uint32_t v = 0;
      if (!parseNumber(value, spec.min, spec.max, &v)) return false;
      if (spec.port != nullptr) {
        *spec.port(*settings) = static_cast<uint16_t>(v);
      } else {
        *spec.number(*settings) = v;
      }
      return true;
    }
  }
  return false;
}

}  // namespace

SettingSpecs settingSpecs() { return {kSpecs, sizeof(kSpecs) / sizeof(kSpecs[0])}; }

const SettingSpec* findSetting(const char* name) {
  if (name == nullptr) return nullptr;
  for (const SettingSpec& spec : settingSpecs()) {
    if (std::strcmp(spec.name, name) == 0) return &spec;
  }
  return nullptr;
}

std::string settingText(const Settings& settings, const SettingSpec& spec) {
  // The accessors reach into a mutable Settings: a copy is read.
  Settings s = settings;
  switch (spec.kind) {
    case Kind::kText: return *spec.text(s);
    case Kind::kChoice: return *spec.flag(s) ? spec.setWord : spec.clearWord;
    case Kind::kNumber:
      return std::to_string(spec.port != nullptr ? *spec.port(s) : *spec.number(s));
  }
  return std::string();
}

int LibrarySettings::setOption(const char* name, const char* value) {
  const SettingSpec* spec = findSetting(name);
  if (spec == nullptr || value == nullptr) return -1;
  std::lock_guard<std::mutex> lock(lock_);
  return apply(*spec, value, &settings_) ? 0 : -1;
}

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
