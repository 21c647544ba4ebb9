// PacketImpairer: drops and swaps media packets on purpose so that a
// receiver's loss and reorder handling can be tried. Deterministic for a
// given seed.
#pragma once

#include <cstdint>
#include <random>
#include <vector>

namespace sender {

class PacketImpairer {
 public:
  PacketImpairer(double lossPercent, double reorderPercent, uint32_t seed);

  using Packet = std::vector<uint8_t>;
  // Takes the next packet and returns the packets to send now, in order: a
  // dropped packet never comes back; a packet picked for reordering is held
  // and sent right after the next packet that is not dropped.
  std::vector<Packet> process(Packet packet);
  // The held packet, if any (call at the end of a stream).
  std::vector<Packet> flush();

  uint64_t dropped() const { return dropped_; }
  uint64_t swapped() const { return swapped_; }

 private:
  double loss_;
  double reorder_;
  std::mt19937 rng_;
  std::uniform_real_distribution<double> dist_{0.0, 100.0};
  bool holding_ = false;
  Packet held_;
  uint64_t dropped_ = 0;
  uint64_t swapped_ = 0;
};

}  // namespace sender
