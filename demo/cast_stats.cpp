/*
 * Formats a cast's running totals as one line of text, either as the change between two samples or
 * as totals since the start. statsLine() and statsTotalLine() build the player's part and append
 * networkPart() when library figures are at hand. Nothing is kept between calls, so the caller
 * holds the earlier sample and passes it in again.
 */
#include "cast_stats.h"

#include <cstdio>

namespace demo {

namespace {

// A missing earlier sample counts as all zeros, so the same subtraction gives totals;
// statsTotalLine() relies on this. Jitter is a momentary value and is printed without subtracting.
std::string networkPart(const PravikChannelStats& n, const PravikChannelStats* before) {
  PravikChannelStats zero{};
  const PravikChannelStats& b = before != nullptr ? *before : zero;
  char text[256];
  std::snprintf(text, sizeof(text),
                " | rtp %llu lost %llu reordered %llu duplicated %llu malformed %llu jitter "
                "%u/%u us key-frame requests %llu",
                static_cast<unsigned long long>(n.rtpPacketsReceived - b.rtpPacketsReceived),
                static_cast<unsigned long long>(n.rtpPacketsLost - b.rtpPacketsLost),
                static_cast<unsigned long long>(n.rtpPacketsReordered - b.rtpPacketsReordered),
                static_cast<unsigned long long>(n.rtpPacketsDuplicated - b.rtpPacketsDuplicated),
                static_cast<unsigned long long>(n.rtpPacketsMalformed - b.rtpPacketsMalformed),
                n.videoJitterUs, n.audioJitterUs,
                static_cast<unsigned long long>(n.keyFrameRequests - b.keyFrameRequests));
  return text;
}

}  // namespace

std::string statsLine(int cast, const CastFigures& now, const CastFigures& before, int64_t ms,
                      const PravikChannelStats* net, const PravikChannelStats* netBefore) {
  const uint64_t bytes = now.videoBytes - before.videoBytes;
  // Bits per millisecond equal kbit per second: 76,500 bytes in 1000 ms are 612,000 / 1000 = 612.
  // A span of zero or less gives 0 instead of a division by zero.
  const unsigned long long kbits = ms > 0 ? bytes * 8 / static_cast<uint64_t>(ms) : 0;
  char text[256];
  std::snprintf(text, sizeof(text),
                "stats cast %d: decoded %llu shown %llu dropped %llu video %llu kbit/s audio %llu "
                "blocks late %llu",
                cast, static_cast<unsigned long long>(now.decoded - before.decoded),
                static_cast<unsigned long long>(now.shown - before.shown),
                static_cast<unsigned long long>(now.dropped - before.dropped), kbits,
                static_cast<unsigned long long>(now.audioBlocks - before.audioBlocks),
                static_cast<unsigned long long>(now.late - before.late));
  std::string line = text;
  if (net != nullptr) line += networkPart(*net, netBefore);
  return line;
}

// Kilobytes here are 1000 bytes, rounded down: 3,100,999 bytes print as 3100 kB.
std::string statsTotalLine(int cast, const CastFigures& total, const PravikChannelStats* net) {
  char text[256];
  std::snprintf(text, sizeof(text),
                "stats cast %d total: decoded %llu shown %llu dropped %llu video %llu kB audio "
                "%llu blocks late %llu",
                cast, static_cast<unsigned long long>(total.decoded),
                static_cast<unsigned long long>(total.shown),
                static_cast<unsigned long long>(total.dropped),
                static_cast<unsigned long long>(total.videoBytes / 1000),
                static_cast<unsigned long long>(total.audioBlocks),
                static_cast<unsigned long long>(total.late));
  std::string line = text;
  if (net != nullptr) line += networkPart(*net, nullptr);
  return line;
}

}  // namespace demo
