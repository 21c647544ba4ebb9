/*
 * Builds one fixed-column trace line in a caller's 256-byte buffer, with no allocation and no
 * shared state, so threads with their own buffers can format at the same time. formatTraceLine
 * moves one pointer from left to right: the two lookup functions supply label and module text,
 * writePadded the numbers, and the message takes the remaining room. The delta comes in
 * ready-made, from traceDeltaMs.
 */
#include "trace/trace_line.h"

#include <algorithm>
#include <cstring>

namespace medialog {

// The value is compared whole, not bit by bit: 0x0002 is a warning, but 0x0003 matches no case and
// gets the empty label.
const char* traceLevelLabel(int level) {
  switch (level) {
    case 0x0001: return "STATEINFO : ";
    case 0x0002: return "WARNING   : ";
    case 0x0004: return "ERROR     : ";
    case 0x0008: return "CRITICAL  : ";
    case 0x0010: return "APICALL   : ";
    case 0x0020: return "MODULECALL: ";
    case 0x0100: return "MEMORY    : ";
    case 0x0200: return "TIMER     : ";
    case 0x0400: return "STREAM    : ";
    case 0x0800: return "DEBUG     : ";
    case 0x1000: return "DEBUGINFO : ";
    case 0x2000: return "            ";
    default: return "";
  }
}

const char* traceModuleText(int module) {
  switch (module) {
    case 1: return "   VOICE  ";
    case 2: return "   VIDEO  ";
    case 3: return "     UTILI";
    case 4: return "    RTP/RT";
    case 5: return "   TRANSPO";
    case 6: return "        SR";
    case 7: return "AUDIO CODI";
    case 8: return " AUDIO MIX";
    case 9: return " AUDIO MIX";
    case 10: return "        FI";
    case 11: return "  AUDIO PR";
    case 16: return "VIDEO CODI";
    case 17: return "   VIDEO M";
    case 18: return "AUDIO DEVI";
    case 20: return "VIDEO REND";
    case 21: return "VIDEO CAPT";
    case 23: return "     BWE R";
    default: return "          ";
  }
}

uint32_t traceDeltaMs(uint32_t now, uint32_t previous) {
  if (now == 0) return 0;
  // Unsigned subtraction survives a counter wrap: now 5 and previous 0xFFFFFFFB give 10. If
  // another thread stored a later tick first, say now 100 and previous 103, the result is
  // 0xFFFFFFFD and the next test returns 0.
  const uint32_t delta = now - previous;
  if (delta > 0x0FFFFFFFu) return 0;
  return std::min(delta, kTraceMaxDeltaMs);
}

namespace {

// Writes `value` right-aligned in `width` characters, padded with spaces;
// the caller guarantees that it fits. No formatting library call: this runs
// for every line.
char* writePadded(char* out, uint32_t value, int width) {
  char* p = out + width;
  // The body runs before the test, so that 0 still prints one digit.
  do {
    *--p = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0 && p > out);
  while (p > out) *--p = ' ';
  return out + width;
}

}  // namespace

size_t formatTraceLine(char (&out)[kTraceSlotBytes], int level, int module, uint32_t threadId,
                       const TraceTime& time, uint32_t deltaMs, const char* message) {
  const char* label = traceLevelLabel(level);
  const size_t labelChars = std::strlen(label);
  std::memcpy(out, label, labelChars);
  char* p = out + labelChars;

  // "(%2u:%2u:%2u:%3u |%5lu) ": clamping keeps each number within its
  // width, so the field is exactly 22 characters.
  *p++ = '(';
  p = writePadded(p, std::min(time.hour, 99u), 2);
  *p++ = ':';
  p = writePadded(p, std::min(time.minute, 99u), 2);
  *p++ = ':';
  p = writePadded(p, std::min(time.second, 99u), 2);
  *p++ = ':';
  p = writePadded(p, std::min(time.millisecond, 999u), 3);
  *p++ = ' ';
  *p++ = '|';
  p = writePadded(p, std::min(deltaMs, kTraceMaxDeltaMs), 5);
  *p++ = ')';
  *p++ = ' ';

  // Copies exactly 10 bytes without looking for a NUL, so no module text may be shorter.
  std::memcpy(p, traceModuleText(module), kTraceModuleChars);
  p += kTraceModuleChars;

  // "%10u; ": a 32-bit id has at most ten digits.
  p = writePadded(p, threadId, 10);
  *p++ = ';';
  *p++ = ' ';

  size_t pos = static_cast<size_t>(p - out);
  if (pos >= kTraceSlotBytes) return 0;
  // With a label pos is 56 and 198 message characters fit; without one it is 44 and 210 fit.
  // strnlen reads no further than that, and the NUL lands at index 254 at the latest.
  const size_t room = pos < kTraceLineMaxChars ? kTraceLineMaxChars - pos : 0;
  const size_t messageChars = message == nullptr ? 0 : strnlen(message, room);
  std::memcpy(out + pos, message == nullptr ? "" : message, messageChars);
  pos += messageChars;
  out[pos] = '\0';
  return pos + 1;
}

}  // namespace medialog
