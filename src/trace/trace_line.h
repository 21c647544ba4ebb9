// The layout of one trace line, as a pure function of its fields:
//
//   +--------------+------------------------+------------+--------------+---------+-----+
//   | level label  | (hh:mm:ss:mmm |ddddd)  | module     | thread id;   | message | NUL |
//   | 12 (or 0)    | 22                     | 10         | 12           | <= 198  | 1   |
//   +--------------+------------------------+------------+--------------+---------+-----+
//
// Numbers are padded with spaces. The message is cut so that the line keeps
// at most 254 characters before its NUL.
#pragma once

#include <cstddef>
#include <cstdint>

namespace medialog {

constexpr size_t kTraceSlotBytes = 256;
// Characters of a line before its NUL.
constexpr size_t kTraceLineMaxChars = 254;
constexpr size_t kTraceLabelChars = 12;
constexpr size_t kTraceTimeChars = 22;
constexpr size_t kTraceModuleChars = 10;
constexpr size_t kTraceThreadChars = 12;
// Largest delta the time field shows, in milliseconds.
constexpr uint32_t kTraceMaxDeltaMs = 99999;

// Local wall-clock time of a line.
struct TraceTime {
  unsigned hour = 0;
  unsigned minute = 0;
  unsigned second = 0;
  unsigned millisecond = 0;
};

// The 12-character label of a level, or "" for values without one.
const char* traceLevelLabel(int level);
// The 10-character module text; modules the library does not use show ten
// spaces.
const char* traceModuleText(int module);
// Milliseconds since the previous line: 0 when `now` is 0 or the difference
// is implausible (above 0x0FFFFFFF: wrap-around or a race), capped at 99999.
uint32_t traceDeltaMs(uint32_t now, uint32_t previous);

// Writes the line into `out` (kTraceSlotBytes) and returns its length
// including the NUL, or 0 when no line can be built. A null message counts as
// empty. Out-of-range time fields are clamped so the time field always has
// its 22 characters.
size_t formatTraceLine(char (&out)[kTraceSlotBytes], int level, int module, uint32_t threadId,
                       const TraceTime& time, uint32_t deltaMs, const char* message);

}  // namespace medialog
