// The library settings: their defaults, the values each takes and the ones
// it refuses (a refused value changes nothing), and the table of them against
// the two places that document it (the option list in pravik.h, the README's
// table).
#include "core/library_settings.h"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <vector>

namespace cm {
namespace {

TEST(SecuritySettings, DefaultsComeFromTheDefaultsHeader) {
  LibrarySettings settings;
  EXPECT_TRUE(settings.mediaLimits().senderOnly);
  EXPECT_EQ(settings.mediaLimits().startTimeoutMs,
            static_cast<uint32_t>(PRAVIK_DEFAULT_MEDIA_START_TIMEOUT_MS));
  EXPECT_EQ(settings.mediaLimits().idleTimeoutMs,
            static_cast<uint32_t>(PRAVIK_DEFAULT_MEDIA_IDLE_TIMEOUT_MS));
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
      {"login_timeout_ms", "100", 0},
      {"login_timeout_ms", "3600001", -1},
      {"max_pending_logins", "65536", 0},
      {"max_pending_logins", "-1", -1},
      {"name_service_port", "65535", 0},
      {"name_service_port", "65536", -1},
      {"media_port_max", "", -1},
      {"no_such_option", "1", -1},
  };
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
  EXPECT_EQ(settings.loginLimits().timeoutMs, 100u);
  EXPECT_EQ(settings.loginLimits().maxPending, 65536u);
  EXPECT_EQ(settings.snapshot().nameServicePort, 65535);
  EXPECT_EQ(settings.snapshot().mediaPortMax, PRAVIK_DEFAULT_MEDIA_PORT_MAX);
  EXPECT_EQ(settings.setOption(nullptr, "1"), -1);
  EXPECT_EQ(settings.setOption("login_user", nullptr), -1);
  EXPECT_EQ(settings.setOption("media_source", "sender"), 0);
  EXPECT_EQ(settings.setOption("auth_code_devices", "type6"), 0);
  EXPECT_TRUE(settings.mediaLimits().senderOnly);
  EXPECT_FALSE(settings.authCodeAllDevices());
  settings.reset();
  EXPECT_EQ(settings.sessionLimits().maxSessions, 64u);
}

// Each setting of the table reads back as written, at both ends of its range
// and both of its words; a value beyond leaves it as it was.
TEST(SettingsTable, EverySettingReadsBackAsWrittenAndKeepsItsValueOnARefusal) {
  for (const SettingSpec& spec : settingSpecs()) {
    SCOPED_TRACE(spec.name);
    LibrarySettings settings;
    EXPECT_EQ(settingText(settings.snapshot(), spec), spec.defaultText) << "the default";
    std::vector<std::string> taken;
    std::vector<std::string> refused;
    switch (spec.kind) {
      case SettingSpec::Kind::kText: taken = {"a b", "", "x"}; break;
      case SettingSpec::Kind::kChoice:
        taken = {spec.setWord, spec.clearWord, spec.setWord};
        refused = {"", std::string(spec.setWord) + " "};
        break;
      case SettingSpec::Kind::kNumber:
        taken = {std::to_string(spec.min), std::to_string(spec.max)};
        refused = {std::to_string(spec.min - 1), std::to_string(spec.max + 1ull), "", "7x"};
        break;
    }
    for (const std::string& value : taken) {
      EXPECT_EQ(settings.setOption(spec.name, value.c_str()), 0) << value;
      EXPECT_EQ(settingText(settings.snapshot(), spec), value);
    }
    const std::string kept = settingText(settings.snapshot(), spec);
    for (const std::string& value : refused) {
      EXPECT_EQ(settings.setOption(spec.name, value.c_str()), -1) << value;
      EXPECT_EQ(settingText(settings.snapshot(), spec), kept);
    }
    settings.reset();
    EXPECT_EQ(settingText(settings.snapshot(), spec), spec.defaultText) << "after reset()";
  }
}

std::string readSource(const char* relative) {
  std::ifstream in(std::string(PRAVIK_SOURCE_DIR) + "/" + relative);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// One setting as a document gives it.
struct DocumentedSetting {
  std::string name;
  std::string defaultText;
  std::string meaning;  // everything else its entry says
};

// The option list in PravikSetOption's comment: `"name" "default" meaning`,
// the meaning going on over the lines indented beneath.
std::vector<DocumentedSetting> headerSettings() {
  const std::string header = readSource("include/pravik/pravik.h");
  const size_t from = header.find("Names and defaults:");
  const size_t to = header.find("The defaults are also given", from);
  EXPECT_NE(from, std::string::npos);
  EXPECT_NE(to, std::string::npos);
  std::istringstream lines(header.substr(from, to - from));
  const std::regex entry(R"re(^ \*   "([a-z0-9_]+)" +"([^"]*)"(.*)$)re");
  std::vector<DocumentedSetting> found;
  std::string line;
  std::getline(lines, line);  // "Names and defaults:"
  while (std::getline(lines, line)) {
    std::smatch m;
    if (std::regex_match(line, m, entry)) {
      found.push_back({m[1], m[2], m[3]});
    } else if (!found.empty()) {
      found.back().meaning += std::regex_replace(line, std::regex(R"(^ \* +)"), " ");
    }
  }
  return found;
}

// The table under "### Options": | `name` | `default` or (empty) | meaning |.
std::vector<DocumentedSetting> readmeSettings() {
  const std::string readme = readSource("README.md");
  const size_t from = readme.find("\n### Options\n");
  const size_t to = readme.find("\n### ", from + 1);
  EXPECT_NE(from, std::string::npos);
  std::istringstream lines(readme.substr(from, to - from));
  const std::regex row(R"re(^\| `([a-z0-9_]+)` \| (`([^`]*)`|\(empty\)) \| (.*) \|$)re");
  std::vector<DocumentedSetting> found;
  std::string line;
  while (std::getline(lines, line)) {
    std::smatch m;
    if (std::regex_match(line, m, row)) found.push_back({m[1], m[3], m[4]});
  }
  return found;
}

// A document lists the settings of the table in its order, each with its
// default, the range of a number (ports excepted) and both words of a choice
// written as `quote` quotes them.
void expectDocumentMatchesTable(const std::vector<DocumentedSetting>& documented,
                                const char* quote) {
  std::vector<std::string> tableNames;
  std::vector<std::string> documentedNames;
  for (const SettingSpec& spec : settingSpecs()) tableNames.push_back(spec.name);
  for (const DocumentedSetting& d : documented) documentedNames.push_back(d.name);
  ASSERT_EQ(documentedNames, tableNames);
  size_t i = 0;
  for (const SettingSpec& spec : settingSpecs()) {
    const DocumentedSetting& d = documented[i++];
    SCOPED_TRACE(spec.name);
    EXPECT_EQ(d.defaultText, spec.defaultText);
    if (spec.kind == SettingSpec::Kind::kNumber && spec.port == nullptr) {
      const std::string range = std::to_string(spec.min) + " to " + std::to_string(spec.max);
      EXPECT_NE(d.meaning.find(range), std::string::npos)
          << "no \"" << range << "\" in " << d.meaning;
    }
    if (spec.kind == SettingSpec::Kind::kChoice) {
      for (const char* word : {spec.setWord, spec.clearWord}) {
        const std::string quoted = quote + std::string(word) + quote;
        EXPECT_NE((quote + d.defaultText + quote + " " + d.meaning).find(quoted), std::string::npos)
            << "no " << quoted << " in " << d.meaning;
      }
    }
  }
}

TEST(SettingsTable, TheHeadersOptionListIsTheTable) {
  expectDocumentMatchesTable(headerSettings(), "\"");
}

TEST(SettingsTable, TheReadmesOptionTableIsTheTable) {
  expectDocumentMatchesTable(readmeSettings(), "`");
}

}  // namespace
}  // namespace cm
