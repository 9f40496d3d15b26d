#pragma once
// The level of a block of samples, shared by the recorder's level signal and
// the microphone checker.
#include <cstddef>
#include <cstdint>

namespace varlo {

// Largest absolute sample value; -32768 counts as 32767 so the result fits.
// An empty block gives 0.
inline int16_t peakLevel(const short* block, std::size_t count) {
  int peak = 0;
  for (std::size_t i = 0; i < count && peak < 32767; ++i) {
    const int magnitude = block[i] < 0 ? -static_cast<int>(block[i]) : block[i];
    if (magnitude > peak) peak = magnitude > 32767 ? 32767 : magnitude;
  }
  return static_cast<int16_t>(peak);
}

}  // namespace varlo
