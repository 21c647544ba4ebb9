// The settings of the media source check, the channel and session bounds and
// the auth-code scope: their defaults, the values each takes and the ones it
// refuses (a refused value changes nothing).
#include "core/settings.h"

#include <gtest/gtest.h>

namespace cm {
namespace {

TEST(SecuritySettings, DefaultsComeFromTheDefaultsHeader) {
  LibrarySettings settings;
  EXPECT_TRUE(settings.mediaLimits().senderOnly);
  // The two media timeouts are compared with their macros, so they follow a changed default; the
  // cast keeps the comparison unsigned on both sides.
  EXPECT_EQ(settings.mediaLimits().startTimeoutMs,
            static_cast<uint32_t>(PRAVIK_DEFAULT_MEDIA_START_TIMEOUT_MS));
  EXPECT_EQ(settings.mediaLimits().idleTimeoutMs,
            static_cast<uint32_t>(PRAVIK_DEFAULT_MEDIA_IDLE_TIMEOUT_MS));
  // The session bounds are pinned as plain numbers instead, so changing one of these defaults
  // fails here until the number is updated too.
  EXPECT_EQ(settings.sessionLimits().maxSessions, 64u);
  EXPECT_EQ(settings.sessionLimits().idleTimeoutMs, 120000u);
  EXPECT_EQ(settings.sessionLimits().maxChannelsPerSession, 1u);
  EXPECT_FALSE(settings.authCodeAllDevices());
}

TEST(SecuritySettings, EveryNameTakesItsRangeAndRefusesTheRest) {
  struct Case {
    const char* name;
    const char* value;
    int rc;
  };
  // Order matters: each name's accepted value comes before its refused ones, so a refused row that
  // still stored something would overwrite it and show up in the checks after the loop. For
  // example, max_sessions takes 5, then refuses 0 and 65537, and must still read 5.
  const Case cases[] = {
      {"media_source", "any", 0},
      {"media_source", "Sender", -1},
      {"media_source", "", -1},
      {"auth_code_devices", "all", 0},
      {"auth_code_devices", "type7", -1},
      {"media_start_timeout_ms", "1500", 0},
      {"media_start_timeout_ms", "99", -1},
      {"media_start_timeout_ms", "86400001", -1},
      {"media_idle_timeout_ms", "2500", 0},
      {"media_idle_timeout_ms", "1e4", -1},
      {"session_idle_timeout_ms", "3000", 0},
      {"session_idle_timeout_ms", "0", -1},
      {"max_sessions", "5", 0},
      {"max_sessions", "0", -1},
      {"max_sessions", "65537", -1},
      {"max_channels_per_session", "4", 0},
      {"max_channels_per_session", "0", -1},
      {"max_channels_per_session", "33", -1},
  };
  // One object is shared by all rows, which lets values carry over from row to row.
  LibrarySettings settings;
  for (const Case& c : cases)
    EXPECT_EQ(settings.setOption(c.name, c.value), c.rc) << c.name << "=" << c.value;
  EXPECT_FALSE(settings.mediaLimits().senderOnly);
  EXPECT_TRUE(settings.authCodeAllDevices());
  EXPECT_EQ(settings.mediaLimits().startTimeoutMs, 1500u);
  EXPECT_EQ(settings.mediaLimits().idleTimeoutMs, 2500u);
  EXPECT_EQ(settings.sessionLimits().idleTimeoutMs, 3000u);
  EXPECT_EQ(settings.sessionLimits().maxSessions, 5u);
  EXPECT_EQ(settings.sessionLimits().maxChannelsPerSession, 4u);
  // Lowercase "sender" is taken where "Sender" was refused, so matching is case-sensitive; both
  // switches also return to their default state.
  EXPECT_EQ(settings.setOption("media_source", "sender"), 0);
  EXPECT_EQ(settings.setOption("auth_code_devices", "type6"), 0);
  EXPECT_TRUE(settings.mediaLimits().senderOnly);
  EXPECT_FALSE(settings.authCodeAllDevices());
  // maxSessions was 5 until here, so reading 64 shows that reset brings the default back.
  settings.reset();
  EXPECT_EQ(settings.sessionLimits().maxSessions, 64u);
}

}  // namespace
}  // namespace cm
