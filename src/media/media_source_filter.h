// Which media a channel takes: only what comes from its sender.
//
// A channel knows its sender by the address of its control connection. With
// the "media_source" setting "sender" (the default) a UDP receive port takes
// datagrams from that address only, and of that address from one source port
// per medium (RTP payload type) at a time: the first one seen is kept, and a
// datagram of that medium from another port of the same address is taken
// (and its port kept from then on) only once the kept port has been quiet
// for kPortQuietMs, so a sender that reopens its
// socket goes on while a second program on its machine cannot mix into the
// stream. A TCP media listener takes connections from that address only.
// With "any" every source is taken, as for senders behind address
// translation.
//
// Whatever is refused is counted in the channel's figures; the first refusal
// of a channel is traced as a WARNING naming the source. One filter per
// receive port; time is read from an injected tick source. IO thread only.
#pragma once

#include <array>
#include <cstdint>

#include "platform/tick_clock.h"

namespace cm {

class ChannelStats;

// What every receive port of one channel checks against.
struct MediaSourcePolicy {
  bool senderOnly = true;
  uint32_t sender = 0;                          // IPv4, host order; 0: unknown, nothing is taken
  ChannelStats* stats = nullptr;                // counts and traces refusals; may be null
  const platform::TickSource* ticks = nullptr;  // null: the system tick clock
};

class MediaSourceFilter {
 public:
  static constexpr uint32_t kPortQuietMs = 1000;

  MediaSourceFilter() = default;
  // The filter takes everything until it is given a policy.
  void setPolicy(const MediaSourcePolicy& policy) {
    policy_ = policy;
    active_ = true;
    kept_ = {};
  }
  bool active() const { return active_; }

  static constexpr int kMedia = 128;  // RTP payload types

  // One datagram of `medium` (its RTP payload type; -1 when it has none, and
  // only its address is checked) from `address`:`port` (host order): true
  // when it is taken. A refused one is counted (and the channel's first
  // refusal traced).
  bool takeDatagram(uint32_t address, uint16_t port, int medium);
  // One TCP media connection from `address`; `busy`: the channel already
  // holds an open connection for this medium. True when it is taken.
  bool takeConnection(uint32_t address, uint16_t port, bool busy);

 private:
  uint32_t nowMs() const;
  void refuse(const char* what, uint32_t address, uint16_t port, bool connection);

  struct KeptPort {
    bool have = false;
    uint16_t port = 0;
    uint32_t lastMs = 0;  // tick of the last datagram from port
  };

  MediaSourcePolicy policy_;
  bool active_ = false;
  std::array<KeptPort, kMedia> kept_{};
};

}  // namespace cm
