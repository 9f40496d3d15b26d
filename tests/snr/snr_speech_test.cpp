// Spoken sentences at known levels over known noise.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "snr/snr.h"
#include "support/spoken_audio.h"

using namespace varlo;

namespace {

// 95th percentile of the power (dB) of the clean speech's non-silent 20 ms frames.
double speechLevel(const std::vector<short>& speech) {
  std::vector<double> powers;
  // Frames of 320 samples start every 160, so neighbours overlap by half.
  for (size_t start = 0; start + 320 < speech.size(); start += 160) {
    double sum = 0;
    for (size_t i = start; i < start + 320; ++i) sum += double(speech[i]) * speech[i];
    // An all-zero frame has no finite level (log10 of 0), and leaving it out keeps pauses of
    // digital silence from pulling the percentile down.
    if (sum > 0) powers.push_back(10.0 * std::log10(sum / 320));
  }
  std::sort(powers.begin(), powers.end());
  // Integer arithmetic picks the index: 200 powers give 190, the 191st value in rising order.
  return powers[powers.size() * 95 / 100];
}

}  // namespace

TEST(SnrSpeech, EstimateFollowsSpeechAndNoiseLevels) {
  testsupport::TempFolder folder;
  const auto speech = testsupport::speak(
      folder, "The quick brown fox jumps over the lazy dog. Please say the words on the screen, then stop.");
  ASSERT_GT(speech.size(), 48000u);
  const double level = speechLevel(speech);

  std::mt19937 generator(11);
  std::normal_distribution<double> normal(0.0, 1.0);
  for (double gain : {1.0, 0.1, 0.03}) {
    for (double sigma : {10.0, 30.0, 100.0}) {
      SCOPED_TRACE(testing::Message() << "gain " << gain << ", noise " << sigma);
      std::vector<int16_t> noisy(speech.size());
      for (size_t i = 0; i < noisy.size(); ++i)
        noisy[i] = static_cast<int16_t>(std::lrint(gain * speech[i] + sigma * normal(generator)));
      // Noise of deviation sigma has power sigma squared, hence 20 log10(sigma). A speech level of
      // 60 dB at gain 0.1 over noise 10 is expected at 60 - 20 - 20 = 20 dB.
      const double expected = level + 20.0 * std::log10(gain) - 20.0 * std::log10(sigma);
      EXPECT_NEAR(estimate_snr(noisy.data(), static_cast<int32_t>(noisy.size())), expected, 2.0);
    }
  }
}
