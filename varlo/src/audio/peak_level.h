#pragma once
// The peak level of a block of samples: the largest absolute value, -32768
// counting as 32767. Shared by the recorder's level signal and the
// microphone checker.
#include <cstddef>

namespace varlo {

inline short peakLevel(const short* samples, size_t count) {
  short peak = 0;
  for (size_t i = 0; i < count && peak < 32767; ++i) {
    const int value = samples[i];
    const short magnitude = static_cast<short>(value < 0 ? (value == -32768 ? 32767 : -value) : value);
    if (magnitude > peak) peak = magnitude;
  }
  return peak;
}

}  // namespace varlo
