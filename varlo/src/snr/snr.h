#pragma once
// Speech-to-noise ratio of a recording (16-bit samples at 16000 Hz), in dB.
#include <cstdint>

namespace varlo {

// The microphone checker's "not computed" value, also the answer to a
// recording that gives no usable power histogram.
constexpr float kSnrNotComputed = 10000.0f;

// Speech level (95th percentile of the frame powers once the noise bump is
// taken out) minus noise level (centre of a raised cosine fitted to the first
// peak of the power histogram). Fewer than 800 samples give 20.0. Keeps all of
// its working state in the call, so estimates may run at the same time.
float estimate_snr(const int16_t* samples, int32_t count);

}  // namespace varlo
