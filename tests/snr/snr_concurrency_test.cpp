/*
 * Estimates the noise ratio of four generated recordings one after another, then again on twenty
 * threads at once, and expects the same floats. Any state shared between calls could make them
 * differ.
 */
#include <gtest/gtest.h>

#include <random>
#include <thread>
#include <vector>

#include "snr/snr.h"

using namespace varlo;

// Two engines in one process may estimate at the same time.
TEST(SnrConcurrency, SimultaneousEstimatesGiveTheSequentialResults) {
  std::vector<std::vector<int16_t>> recordings;
  for (int r = 0; r < 4; ++r) {
    // Fixed seeds give the same recordings on each run. Recording 0 is noise alone, since its tone
    // is multiplied by r.
    std::mt19937 generator(r);
    std::normal_distribution<double> normal(0.0, 50.0 * (r + 1));
    std::vector<int16_t> s(80000);
    for (size_t i = 0; i < s.size(); ++i)
      s[i] = static_cast<int16_t>(normal(generator) + ((i / 8000) % 2 ? 3000.0 * r * std::sin(i * 0.05) : 0.0));
    recordings.push_back(s);
  }
  std::vector<float> sequential;
  for (const auto& s : recordings) sequential.push_back(estimate_snr(s.data(), static_cast<int32_t>(s.size())));

  // Sized before the threads start, so each writes its own element without a lock.
  std::vector<float> parallel(recordings.size() * 5);
  std::vector<std::thread> threads;
  for (size_t t = 0; t < parallel.size(); ++t)
    threads.emplace_back([&, t] {
      const auto& s = recordings[t % recordings.size()];
      parallel[t] = estimate_snr(s.data(), static_cast<int32_t>(s.size()));
    });
  for (auto& t : threads) t.join();
  for (size_t t = 0; t < parallel.size(); ++t) EXPECT_EQ(parallel[t], sequential[t % recordings.size()]) << t;
}
