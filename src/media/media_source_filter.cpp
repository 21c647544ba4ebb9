/*
 * Decides whether a datagram or a TCP connection from a given source may enter a channel. Both
 * checks let everything through while no policy is set or any source is allowed, then compare the
 * address, and pass what they turn away to one shared routine. Datagrams also face a port check
 * per medium, which remembers the accepted port between calls.
 */
#include "media/media_source_filter.h"

#include "media/channel_stats.h"
#include "platform/socket_util.h"
#include "trace/trace.h"

namespace cm {

uint32_t MediaSourceFilter::nowMs() const {
  return policy_.ticks != nullptr ? policy_.ticks->nowMs() : platform::tickCountMs();
}

void MediaSourceFilter::refuse(const char* what, uint32_t address, uint16_t port, bool connection) {
  ChannelStats* stats = policy_.stats;
  // Without statistics the refusal still stands, but it is neither counted nor traced.
  if (stats == nullptr) return;
  (connection ? stats->foreignConnections : stats->foreignDatagrams).add();
  if (!stats->firstForeign()) return;
  char source[platform::kIpv4TextSize];
  char sender[platform::kIpv4TextSize];
  platform::formatIpv4(address, source, sizeof(source));
  platform::formatIpv4(policy_.sender, sender, sizeof(sender));
  CM_TRACE(medialog::kTraceWarning,
           "media %s from %s:%u refused: the channel takes media from its sender %s only "
           "(further ones are counted, not traced)",
           what, source, static_cast<unsigned>(port), sender);
}

bool MediaSourceFilter::takeDatagram(uint32_t address, uint16_t port, int medium) {
  if (!active_ || !policy_.senderOnly) return true;
  // The test for 0 keeps an unknown sender from matching a source address of 0.
  if (address != policy_.sender || policy_.sender == 0) {
    refuse("datagram", address, port, false);
    return false;
  }
  if (medium < 0 || medium >= kMedia) return true;
  KeptPort& kept = kept_[static_cast<size_t>(medium)];
  const uint32_t now = nowMs();
  // If port 5004 was last heard at tick 10000, port 5006 is refused at 10900 and taken at 11000.
  // Refused datagrams do not touch lastMs.
  if (!kept.have || port == kept.port || now - kept.lastMs >= kPortQuietMs) {
    // The first port, the kept one, or a new one after the kept one went
    // quiet (the sender reopened its socket): kept from now on.
    kept.have = true;
    kept.port = port;
    kept.lastMs = now;
    return true;
  }
  refuse("datagram", address, port, false);
  return false;
}

bool MediaSourceFilter::takeConnection(uint32_t address, uint16_t port, bool busy) {
  if (!active_ || !policy_.senderOnly) return true;
  if (address != policy_.sender || policy_.sender == 0) {
    refuse("connection", address, port, true);
    return false;
  }
  if (busy) {
    refuse("connection (the sender's media connection is open)", address, port, true);
    return false;
  }
  return true;
}

}  // namespace cm
