// The library settings without a field in PravikConfig (PravikSetOption).
// One LibrarySettings lives in the process-wide context; the server hands a
// pointer to it to whatever reads a setting (the Pravik2 sessions, the name
// service), and tests hand their own. "login_user", "auth_code" and
// "login_pass" are read
// at each use, so a change takes effect at the next login or setup.
#pragma once

#include <cstddef>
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

// Each field is one setting of the table below (settingSpecs()), which
// gives its name, default and accepted values; pravik.h says when each is
// read.
struct Settings {
  std::string loginUser = PRAVIK_DEFAULT_LOGIN_USER;
  std::string authCode;
  // Empty: logins are not asked for a password. Set: a Pravik2 login must
  // carry it as its pass, a Pellor login as its auth text.
  std::string loginPass;
  uint16_t nameServicePort = PRAVIK_DEFAULT_NAME_SERVICE_PORT;
  uint16_t mediaPortMin = PRAVIK_DEFAULT_MEDIA_PORT_MIN;
  uint16_t mediaPortMax = PRAVIK_DEFAULT_MEDIA_PORT_MAX;
  // "video_after_loss": "deliver" (true) or "wait_key_frame" (false).
  bool deliverVideoAfterLoss = false;
  LoginLimits loginLimits;
  SessionLimits sessionLimits;
  MediaLimits mediaLimits;
  // "auth_code_devices": "all" (true) or "type6" (false).
  bool authCodeAllDevices = false;
};

// One setting PravikSetOption takes: its name, its default as text, the
// values it accepts and the field it sets. The table of them is the one
// list of the settings; the option list in pravik.h and the README's table
// are checked against it (core_settings_test).
struct SettingSpec {
  enum class Kind {
    kText,    // any text
    kChoice,  // one of two words, stored as a flag
    kNumber,  // a decimal integer from min to max
  };
  const char* name;
  Kind kind;
  const char* defaultText;
  // kChoice: the word that sets the flag and the one that clears it.
  const char* setWord;
  const char* clearWord;
  // kNumber: the accepted range, both ends included.
  uint32_t min;
  uint32_t max;
  // The field the setting is stored in: the one of its kind is set, and
  // `port` in place of `number` for a number kept in 16 bits (range within
  // 1 to 65535).
  std::string* (*text)(Settings&);
  bool* (*flag)(Settings&);
  uint32_t* (*number)(Settings&);
  uint16_t* (*port)(Settings&);
};

struct SettingSpecs {
  const SettingSpec* first;
  size_t count;
  const SettingSpec* begin() const { return first; }
  const SettingSpec* end() const { return first + count; }
};

// Every setting, in the order the documentation lists them.
SettingSpecs settingSpecs();
// The entry named `name`, or null.
const SettingSpec* findSetting(const char* name);
// The value `spec` has in `settings`, written as PravikSetOption takes it.
std::string settingText(const Settings& settings, const SettingSpec& spec);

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
