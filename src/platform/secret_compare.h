// Comparison of secrets (passwords, auth codes) whose time does not depend
// on where the two texts first differ, so a peer cannot find a secret byte by
// byte by timing its refusals. Only the length of the expected secret may
// show.
#pragma once

#include <cstddef>
#include <string>

namespace platform {

inline bool secretsEqual(const std::string& given, const std::string& expected) {
  // Every byte of `expected` is visited whatever `given` holds.
  volatile unsigned char diff = given.size() == expected.size() ? 0 : 1;
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const unsigned char g = i < given.size() ? static_cast<unsigned char>(given[i]) : 0;
    diff = static_cast<unsigned char>(diff | (g ^ static_cast<unsigned char>(expected[i])));
  }
  return diff == 0;
}

}  // namespace platform
