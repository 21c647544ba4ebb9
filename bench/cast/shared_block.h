// The memory a receiver process under test shares with the bench driver: a
// file mapped by both. Counters are written by the receiver; the driver only
// reads them, except for the command handshake over the receiver's pipes.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

namespace bench {

// One access unit as the host's onVideo saw it: when, and the last bytes of
// its data, which are the last bytes of the RTP packet that ended it.
struct VideoEvent {
  int64_t ns = 0;  // CLOCK_MONOTONIC
  uint32_t length = 0;
  uint8_t tail[8] = {};
};

constexpr size_t kMaxSessions = 16;
constexpr size_t kEventRing = size_t{1} << 17;

struct ChannelFigures {
  uint64_t rtpPacketsReceived = 0;
  uint64_t rtpPacketsLost = 0;
  uint64_t videoUnitsDelivered = 0;
  uint64_t audioBlocksDelivered = 0;
};

struct SharedBlock {
  // Floor receivers: datagrams read per socket.
  std::atomic<uint64_t> datagrams[2];
  // Bench host: what the callbacks saw.
  std::atomic<uint64_t> videoUnits;
  std::atomic<uint64_t> audioBlocks;
  std::atomic<uint64_t> traceLines;
  std::atomic<int32_t> sessionCount;
  std::atomic<int32_t> sessions[kMaxSessions];
  // Filled by the host on the 's' command: the library's channel figures
  // summed over the channels (statsAvailable 0 when it has no stats query).
  int32_t statsAvailable;
  ChannelFigures stats;
  // Filled on the 't' command.
  double traceCallsPerSec;     // SetTraceFilter calls whose line passes the filter
  double traceLinesPerSec;     // lines that reached the sink in that time
  double traceRejectedPerSec;  // calls whose line the filter rejects
  // onVideo events; eventCount counts them all, the ring keeps the last ones.
  std::atomic<uint64_t> eventCount;
  VideoEvent events[kEventRing];
};

// Creates (truncating) or opens the file and maps it; null on failure.
SharedBlock* mapSharedBlock(const std::string& path, bool create);
void unmapSharedBlock(SharedBlock* block);

}  // namespace bench
