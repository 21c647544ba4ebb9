#include "platform/uuid.h"

#include <sys/random.h>

#include <cerrno>
#include <chrono>
#include <cstddef>

namespace platform {

namespace {

void appendHex(std::string& text, uint64_t value, int digits) {
  static const char kHex[] = "0123456789abcdef";
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) {
    text.push_back(kHex[(value >> shift) & 0x0f]);
  }
}

bool fillRandom(uint8_t* out, std::size_t size) {
  std::size_t filled = 0;
  while (filled < size) {
    // Requests of up to 256 bytes from the urandom source are not cut short
    // once it is initialised; a signal may still interrupt the wait for it.
    const ssize_t n = ::getrandom(out + filled, size - filled, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    filled += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

std::string formatTimeUuid(uint64_t timestamp, uint16_t clockSeq,
                           const std::array<uint8_t, 6>& node) {
  std::string text;
  text.reserve(36);
  appendHex(text, timestamp & 0xffffffffu, 8);  // time_low
  text.push_back('-');
  appendHex(text, (timestamp >> 32) & 0xffffu, 4);  // time_mid
  text.push_back('-');
  appendHex(text, 0x1000u | ((timestamp >> 48) & 0x0fffu), 4);  // version, time_hi
  text.push_back('-');
  appendHex(text, 0x8000u | (clockSeq & 0x3fffu), 4);  // variant, clock_seq
  text.push_back('-');
  for (uint8_t byte : node) appendHex(text, byte, 2);
  return text;
}

std::string newTimeUuid() {
  uint8_t random[8];
  if (!fillRandom(random, sizeof(random))) return std::string();
  const auto sinceUnix = std::chrono::duration_cast<std::chrono::nanoseconds>(
                             std::chrono::system_clock::now().time_since_epoch())
                             .count();
  const uint64_t timestamp = kUuidEpochToUnix100ns + static_cast<uint64_t>(sinceUnix / 100);
  const uint16_t clockSeq = static_cast<uint16_t>((random[0] << 8) | random[1]);
  std::array<uint8_t, 6> node{};
  for (std::size_t i = 0; i < node.size(); ++i) node[i] = random[2 + i];
  node[0] |= 0x01;  // multicast bit: a random node, not a network card's address
  return formatTimeUuid(timestamp, clockSeq, node);
}

}  // namespace platform
