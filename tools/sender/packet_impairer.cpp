/*
 * Passes packets through random loss and swaps of neighbours, holding back at most one packet
 * between calls. Loss is decided first, so a dropped packet leaves a held one waiting.
 */
#include "sender/packet_impairer.h"

#include <utility>

namespace sender {

PacketImpairer::PacketImpairer(double lossPercent, double reorderPercent, uint32_t seed)
    : loss_(lossPercent), reorder_(reorderPercent), rng_(seed) {}

std::vector<PacketImpairer::Packet> PacketImpairer::process(Packet packet) {
  std::vector<Packet> out;
  if (loss_ > 0 && dist_(rng_) < loss_) {
    ++dropped_;
    return out;
  }
  // With A held, B returns as B, A; B is not itself considered for holding.
  if (holding_) {
    out.push_back(std::move(packet));
    out.push_back(std::move(held_));
    held_.clear();
    holding_ = false;
    ++swapped_;
    return out;
  }
  if (reorder_ > 0 && dist_(rng_) < reorder_) {
    held_ = std::move(packet);
    holding_ = true;
    return out;
  }
  out.push_back(std::move(packet));
  return out;
}

std::vector<PacketImpairer::Packet> PacketImpairer::flush() {
  std::vector<Packet> out;
  if (holding_) out.push_back(std::move(held_));
  held_.clear();
  holding_ = false;
  return out;
}

}  // namespace sender
