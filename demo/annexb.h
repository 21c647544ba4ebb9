// Small readings of H.264 access units in Annex B form, for the player (it
// sees only what the library's onVideo hands over).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace demo {

// True when the unit holds an IDR slice (NAL unit type 5).
bool hasIdrSlice(const uint8_t* data, size_t length);

// The unit's sequence and picture parameter sets (types 7 and 8), each with a
// four-byte start code; empty when it has none.
std::vector<uint8_t> parameterSets(const uint8_t* data, size_t length);

}  // namespace demo
