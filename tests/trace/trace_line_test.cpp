/*
 * Checks the text line built for one trace message: an optional 12-character level label, a
 * 22-character time and delta field, a 10-character module text, a 12-character thread field, then
 * the message and a NUL, at most 255 bytes in all. The layout tests go through format(), which
 * runs formatTraceLine() on a fresh slot buffer and returns the result as a string. The label and
 * module tables are also compared with direct lookups, and the delta calculation is tested apart
 * from any line.
 */
#include "trace/trace_line.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace medialog {
namespace {

// The length reported by formatTraceLine() counts the NUL, so the string returned here is one
// character shorter than *length.
std::string format(int level, int module, uint32_t threadId, TraceTime time, uint32_t delta,
                   const char* message, size_t* length = nullptr) {
  char out[kTraceSlotBytes];
  // The filler makes sure that a NUL found at the end was written by the formatter and was not
  // there before.
  std::memset(out, 'x', sizeof(out));
  const size_t n = formatTraceLine(out, level, module, threadId, time, delta, message);
  if (length != nullptr) *length = n;
  // Must come before the terminator check: with n == 0, out[n - 1] would lie outside the buffer.
  if (n == 0) return "<dropped>";
  EXPECT_EQ('\0', out[n - 1]);
  return std::string(out, n - 1);
}

TEST(TraceLineTest, FullLineLayout) {
  size_t length = 0;
  const std::string line = format(0x0001, 2, 4321, TraceTime{9, 5, 7, 42}, 17, "hello", &length);
  const std::string expected =
      "STATEINFO : "     // level label, 12
      "( 9: 5: 7: 42 |"  // local time, space padded
      "   17) "          // delta in ms, %5lu, then ") "
      "   VIDEO  "       // module 2, 10
      "      4321; "     // thread id, %10u and "; "
      "hello";           // message
  EXPECT_EQ(expected, line);
  EXPECT_EQ(56u + 5u + 1u, length);  // prefix + message + NUL
}

TEST(TraceLineTest, LevelLabels) {
  struct Case {
    int level;
    const char* label;
  };
  // The whole value is looked up, not its single bits: 0x0003 combines two labelled levels and
  // still has no label. 0x2000 differs from those, as its label exists but is 12 spaces.
  const Case cases[] = {
      {0x0001, "STATEINFO : "},
      {0x0002, "WARNING   : "},
      {0x0004, "ERROR     : "},
      {0x0008, "CRITICAL  : "},
      {0x0010, "APICALL   : "},
      {0x0020, "MODULECALL: "},
      {0x0100, "MEMORY    : "},
      {0x0200, "TIMER     : "},
      {0x0400, "STREAM    : "},
      {0x0800, "DEBUG     : "},
      {0x1000, "DEBUGINFO : "},
      {0x2000, "            "},
      // no label: the line starts with the time field
      {0x0040, ""},
      {0x0080, ""},
      {0x0003, ""},
      {0x4000, ""},
      {0xFFFF, ""},
      {0, ""},
      {-1, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.level);
    EXPECT_STREQ(c.label, traceLevelLabel(c.level));
    const std::string line = format(c.level, 2, 1, TraceTime{}, 0, "m");
    const size_t labelChars = std::strlen(c.label);
    EXPECT_EQ(c.label, line.substr(0, labelChars));
    // The time field has to start right after the label, which tells a blank label from an absent
    // one.
    EXPECT_EQ('(', line[labelChars]);
    EXPECT_EQ(labelChars + 22 + 10 + 12 + 1, line.size());
  }
}

TEST(TraceLineTest, ModuleTexts) {
  struct Case {
    int module;
    const char* text;
  };
  const Case cases[] = {
      {0, "          "},
      {1, "   VOICE  "},
      {2, "   VIDEO  "},
      {3, "     UTILI"},
      {4, "    RTP/RT"},
      {5, "   TRANSPO"},
      {6, "        SR"},
      {7, "AUDIO CODI"},
      {8, " AUDIO MIX"},
      {9, " AUDIO MIX"},
      {10, "        FI"},
      {11, "  AUDIO PR"},
      {16, "VIDEO CODI"},
      {17, "   VIDEO M"},
      {18, "AUDIO DEVI"},
      {20, "VIDEO REND"},
      {21, "VIDEO CAPT"},
      {23, "     BWE R"},
      // unused numbers keep the width with spaces
      {12, "          "},
      {19, "          "},
      {24, "          "},
      {-1, "          "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.module);
    ASSERT_EQ(10u, std::strlen(traceModuleText(c.module)));
    EXPECT_STREQ(c.text, traceModuleText(c.module));
    // Level 0x0002 has a label, so the module text starts at 12 + 22 = 34.
    EXPECT_EQ(c.text, format(0x0002, c.module, 7, TraceTime{}, 0, "").substr(12 + 22, 10));
  }
}

TEST(TraceLineTest, NumericFieldsArePaddedWithSpacesAndKeepTheirWidth) {
  struct Case {
    TraceTime time;
    uint32_t delta;
    uint32_t thread;
    const char* prefix;  // time, module 3 and thread fields of a label-less line
  };
  // Clamping keeps the width, not a valid clock time: hour 100 becomes 99 and 1000 ms becomes 999,
  // but 60 minutes and 61 seconds fit two digits and stay.
  const Case cases[] = {
      {{0, 0, 0, 0}, 0, 0, "( 0: 0: 0:  0 |    0)      UTILI         0; "},
      {{23, 59, 59, 999}, 99999, 4294967295u, "(23:59:59:999 |99999)      UTILI4294967295; "},
      // out-of-range inputs are clamped rather than widening the field
      {{100, 60, 61, 1000}, 123456, 12, "(99:60:61:999 |99999)      UTILI        12; "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.prefix);
    EXPECT_EQ(std::string(c.prefix) + "x", format(0x0040, 3, c.thread, c.time, c.delta, "x"));
  }
}

TEST(TraceLineTest, LongMessageIsCutToFitThe254CharacterLine) {
  const std::string message(300, 'm');
  size_t length = 0;
  const std::string line = format(0x0004, 2, 99, TraceTime{}, 0, message.c_str(), &length);
  EXPECT_EQ(255u, length);
  ASSERT_EQ(254u, line.size());
  // 254 characters less the 56 of the prefix leave 198 for the message.
  EXPECT_EQ(std::string(198, 'm'), line.substr(56));

  // Without a label the message may take the 12 characters more.
  const std::string bare = format(0x0040, 2, 99, TraceTime{}, 0, message.c_str(), &length);
  EXPECT_EQ(255u, length);
  EXPECT_EQ(std::string(210, 'm'), bare.substr(44));
}

TEST(TraceLineTest, EveryMessageLengthGivesPrefixPlusCutMessage) {
  const std::string message(260, 'a');
  // Runs across the cut: 198 characters are kept whole, 199 lose one, and the length then stays at
  // 255.
  for (size_t n = 0; n <= message.size(); ++n) {
    const std::string m = message.substr(0, n);
    size_t length = 0;
    const std::string line = format(0x0001, 2, 1, TraceTime{}, 0, m.c_str(), &length);
    const size_t kept = n < 198 ? n : 198;
    ASSERT_EQ(56 + kept + 1, length) << n;
    ASSERT_EQ(m.substr(0, kept), line.substr(56)) << n;
  }
}

// A null message is treated like an empty one: 56 prefix characters and the NUL give 57.
TEST(TraceLineTest, NullMessageGivesThePrefixAlone) {
  size_t length = 0;
  const std::string line = format(0x0001, 2, 1, TraceTime{}, 0, nullptr, &length);
  EXPECT_EQ(57u, length);
  EXPECT_EQ(56u, line.size());
}

TEST(TraceLineTest, Delta) {
  struct Case {
    uint32_t now, previous, delta;
  };
  // The subtraction is unsigned, so 10 - 0xFFFFFFF0 gives 26 across a counter wrap, while 4990 -
  // 5000 gives 4294967286, which is above 0x0FFFFFFF and counts as 0.
  const Case cases[] = {
      {0, 0, 0},  // a zero tick never has a delta
      {0, 500, 0},
      {1500, 0, 1500},     // first line: the tick itself
      {200000, 0, 99999},  // capped
      {5000, 4990, 10},
      {5000, 5000, 0},
      {4990, 5000, 0},              // previous ahead (race): wraps past the limit
      {0x10000005u, 5, 0},          // difference above 0x0FFFFFFF
      {0x0FFFFFFFu + 5, 5, 99999},  // exactly 0x0FFFFFFF: still a delta, capped
      {10, 0xFFFFFFF0u, 26},        // tick counter wrapped
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.delta, traceDeltaMs(c.now, c.previous)) << c.now << " " << c.previous;
}

}  // namespace
}  // namespace medialog
