// Time-based (version 1, RFC 4122 section 4.2) UUIDs in their 36-character
// text form, "tttttttt-tttt-1ttt-Yccc-nnnnnnnnnnnn" in lower-case hex (Y is
// one of 8, 9, a, b). The clock sequence and the node are drawn afresh for
// every UUID from the kernel's random source (getrandom(2)), with the node's
// multicast bit set as section 4.5 asks of a node that is no MAC address: 61
// of the 128 bits cannot be guessed from earlier UUIDs or from the time.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace platform {

// 100-nanosecond intervals from 1582-10-15 00:00 UTC (the UUID epoch) to
// the Unix epoch.
constexpr uint64_t kUuidEpochToUnix100ns = 0x01b21dd213814000ull;

// Formats the low 60 bits of `timestamp` (100 ns intervals since the UUID
// epoch), the low 14 bits of `clockSeq` and `node` as given, with the
// version (1) and variant (10xx) bits set. Pure: the tests feed it fixed
// values.
std::string formatTimeUuid(uint64_t timestamp, uint16_t clockSeq,
                           const std::array<uint8_t, 6>& node);

// A fresh UUID of the current time; any thread. Empty only when the kernel
// cannot give random bytes (never on a supported kernel).
std::string newTimeUuid();

}  // namespace platform
