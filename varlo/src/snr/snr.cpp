/*
 * Estimates a recording's speech-to-noise ratio from how its short-time power is distributed.
 * estimate_snr picks a hop, turns frames into dB values and counts them in a histogram. fitNoise
 * takes the first hill of that histogram as noise and refines a raised cosine over it with
 * pattern_search, which calls fit_error for each candidate. estimateFromHistogram then subtracts
 * the fitted bump, reads the speech level from what is left and returns the difference. The bump's
 * three parameters keep the order centre, height, width throughout.
 */
#include "snr/snr.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "snr/snr_internal.h"

namespace varlo {
namespace snr {

namespace {
constexpr float kTwoPi = 6.2831855f;
constexpr float kPi = 3.14159265f;
constexpr float kSearchFactor = 0.7f;
}  // namespace

// binOf converts the other way with a fixed 500 bins per 125 dB, or 0.25 dB a bin. kHigh - kLow
// must therefore stay 125 for the two directions to agree.
float binFrom(int bin) { return static_cast<float>(kLow + (kHigh - kLow) * (bin / 500.0)); }
float binTo(int bin) { return static_cast<float>(kLow + (kHigh - kLow) * ((bin + 1) / 500.0)); }
float binMiddle(int bin) { return (binFrom(bin) + binTo(bin)) / 2.0f; }

// Finds the largest hop up to 160 that gives at least 2000 steps over half the recording, so short
// recordings are sampled more densely. For 320000 samples, 160000 / 80 = 2000 gives a hop of 80.
// Below 4000 samples no hop qualifies and 1 is used.
int hopFor(int32_t count) {
  for (int h = 160; h >= 1; --h)
    if ((count / 2) / h >= 2000) return h;
  return 1;
}

// Mean square in dB, so samples alternating between 100 and -100 give 40. Silent and constant
// frames return false and stay out of the histogram. The sum is 64-bit because two full-scale
// squares already exceed int32_t.
bool framePower(const int16_t* frame, float* power) {
  int64_t sum = 0;
  bool constant = true;
  for (int i = 0; i < kFrameLength; ++i) {
    sum += static_cast<int64_t>(frame[i]) * frame[i];
    if (i > 0 && frame[i] != frame[i - 1]) constant = false;
  }
  if (sum == 0 || constant) {
    *power = -20.0f;
    return false;
  }
  *power = static_cast<float>(10.0 * std::log10(static_cast<double>(sum) / kFrameLength));
  return true;
}

int binOf(float power) {
  const float x = (power - kLow) * 500.0f / 125.0f;
  // Checked before the conversion, which is only defined within int's range.
  if (!(x > -1.0f) || !(x < static_cast<float>(kBins))) return x < 0.0f ? -1 : kBins;
  // Truncation is toward zero, so an x of -0.6 still lands in bin 0.
  return static_cast<int>(x);
}

void PowerHistogram::Add(float power) {
  const int bin = binOf(power);
  if (bin < 0 || bin >= kBins)
    ++missed;
  else
    ++histogram.counts[bin];
  if (++inStretch == kReportStretch) Report();
}

void PowerHistogram::Report() {
  if (missed > 0) std::printf("Hist Library: %d samples out of range (%4.2f,%4.2f)\n", missed, kLow, kHigh);
  missed = 0;
  inStretch = 0;
}

void fillFrameHistogram(const int16_t* samples, int32_t count, int hop, Histogram& frames) {
  PowerHistogram histogram(frames);
  // A 64-bit start cannot overflow when count is near the int32_t limit.
  for (int64_t start = 0; count - start > kFrameLength; start += hop) {
    float power;
    if (framePower(samples + start, &power)) histogram.Add(power);
  }
}

// Averages the 14 bins from j - 6 to j + 7. The divisor stays 14 at the edges, and a window sum
// below 14 becomes 0. in and out must be different objects, since later bins still read earlier
// input.
void smooth(const Histogram& in, Histogram& out) {
  for (int j = 0; j < kBins; ++j) {
    int32_t sum = 0;
    for (int k = std::max(0, j - 6); k <= std::min(kBins - 1, j + 7); ++k) sum += in.counts[k];
    out.counts[j] = sum / 14;
  }
}

// Over the width, t runs from 0 to 1 and the angle from -pi to pi. Centre 50, height 100 and width
// 40 give a bump from bin 30 to bin 70 that peaks near 100 at bin 50.
void raisedCosine(int32_t centre, int32_t height, int32_t width, Histogram& out) {
  std::fill(std::begin(out.counts), std::end(out.counts), 0);
  const float half = static_cast<float>(height / 2);
  const float dt = width > 0 ? 1.0f / static_cast<float>(width) : 0.0f;
  // The search may propose values near the int32_t limits, so the ends are computed in 64 bits.
  const int64_t first = static_cast<int64_t>(centre) - width / 2;
  const int64_t last = static_cast<int64_t>(centre) + width / 2;
  float t = 0.0f;
  // Bins below 0 still advance t; past bin 499 nothing more is written.
  for (int64_t i = first; i <= last && i < kBins; ++i, t += dt) {
    if (i < 0) continue;
    const float angle = kTwoPi * t - kPi;
    // Single precision throughout: in double the cosine at the centre falls
    // just short of 1 and the count one short of the height.
    const float cosine = std::cos(angle);
    out.counts[i] = static_cast<int32_t>(half + half * cosine);
  }
}

float fit_error(const int32_t params[3], const Histogram& frames) {
  if (params[0] <= 0 || params[1] < 10 || params[2] < 4) return 1e8f;
  Histogram model;
  raisedCosine(params[0], params[1], params[2], model);
  // The first bin after the bump's start where the model is 0 again.
  int first = 0;
  while (first < kBins && model.counts[first] == 0) ++first;
  int end = first;
  while (end < kBins && model.counts[end] != 0) ++end;
  if (end >= kBins) end = kBins - 1;
  // This adds 20 bins. Stopping there keeps speech counts further up from pulling on the noise
  // fit.
  end = std::min(end + 500 / 125 * 5, kBins - 1);  // 5 dB past the bump
  double error = 0.0;
  for (int j = 0; j < end; ++j) {
    const double d = static_cast<double>(frames.counts[j]) - model.counts[j];
    // Model counts in an empty bin cost far more: an excess of 10 adds 10000 instead of 100, which
    // discourages a bump wider than the data.
    error += frames.counts[j] == 0 ? d * d * d * d : d * d;
  }
  return static_cast<float>(error);
}

namespace {

int32_t clampToInt(double value) {
  return static_cast<int32_t>(std::max(-2147483648.0, std::min(2147483647.0, value)));
}

// Tries v + s, then v - s, for each parameter in turn, keeping what lowers the error.
void explore(int32_t point[3], float* best, const float steps[3], const ErrorFunction& error) {
  for (int k = 0; k < 3; ++k) {
    int32_t& v = point[k];
    const float s = steps[k];
    v = clampToInt(std::trunc(static_cast<float>(v) + s));
    float e = error(point);
    if (e < *best) {
      *best = e;
      continue;
    }
    // With v = 100 and s = 3.5, the trials are 103 and then 97, and the last line of the loop
    // brings v back to 100.
    v = clampToInt(static_cast<double>(v) - 2.0 * std::trunc(s));
    e = error(point);
    if (e < *best) {
      *best = e;
      continue;
    }
    v = clampToInt(std::trunc(static_cast<float>(v) + s));
  }
}

}  // namespace

// base holds the best point so far and params receives it at the end; steps is changed along the
// way. Each success moves base to the trial point and jumps as far again in the same direction, so
// 100 to 103 next explores around 106. A jump that brings no gain is dropped.
void pattern_search(int32_t params[3], float steps[3], const float limits[3], float factor,
                    const ErrorFunction& error) {
  int32_t base[3] = {params[0], params[1], params[2]};
  float fBase = error(base);
  for (;;) {
    int32_t trial[3] = {base[0], base[1], base[2]};
    float fTrial = fBase;
    explore(trial, &fTrial, steps, error);
    if (fTrial < fBase) {
      do {
        for (int k = 0; k < 3; ++k) {
          const int32_t oldTrial = trial[k];
          const int32_t oldBase = base[k];
          base[k] = oldTrial;
          trial[k] = clampToInt(2.0 * oldTrial - oldBase);
        }
        fBase = fTrial;
        fTrial = error(trial);
        explore(trial, &fTrial, steps, error);
      } while (fTrial < fBase);
      continue;
    }
    bool shrunk = false;
    for (int k = 0; k < 3; ++k) {
      // Steps shrink only after a search around base has failed. With factor 0.7 and limit 2.5, a
      // step goes 5, 3.5, 2.45 and then stays.
      if (steps[k] >= limits[k]) {
        steps[k] *= factor;
        shrunk = true;
      }
    }
    if (!shrunk) break;
  }
  std::copy(base, base + 3, params);
}

bool fitNoise(const Histogram& frames, int32_t params[3]) {
  Histogram smoothed;
  smooth(frames, smoothed);
  const int32_t* s = smoothed.counts;
  const int32_t m = *std::max_element(s, s + kBins);
  // Ignores stray counts below the first hill: a smoothed maximum of 200 gives a threshold of 10.
  const int32_t threshold = static_cast<int32_t>(m * 0.05);
  int start = 0;
  while (start < kBins && s[start] <= threshold) ++start;
  if (start == kBins) return false;  // nothing above the threshold: too few frames

  // Neighbours outside the histogram count as 0. The first negative slope after start marks the
  // peak, so the lowest hill is chosen even if a louder one is taller.
  auto slope = [s](int j) { return j == 0 ? s[1] : j == kBins - 1 ? -s[kBins - 2] : s[j + 1] - s[j - 1]; };
  int peak = start;
  while (peak < kBins && slope(peak) >= 0) ++peak;
  if (peak == kBins) return false;  // the climb never turned

  int32_t height = 0;
  // The height comes from the raw counts, as smoothing flattens the peak.
  for (int k = std::max(0, peak - 5); k <= std::min(kBins - 1, peak + 5); ++k)
    height = std::max(height, frames.counts[k]);
  const int32_t half = s[peak] / 2;
  int left = peak;
  if (s[peak] > half)
    while (left > 0 && s[left - 1] > half) --left;

  params[0] = peak;
  params[1] = height;
  // A raised cosine falls to half its height a quarter of its width from the centre, so a
  // half-height distance of 10 bins means a width of 40.
  params[2] = 4 * (peak - left);
  float steps[3] = {500 * 0.01f, height * 0.05f, 5.0f};
  float limits[3];
  for (int k = 0; k < 3; ++k) {
    // Steps are truncated when applied, so small ones are raised: height 20 would give a step of 1
    // and gets 2.
    steps[k] = std::max(steps[k], 2.0f);
    limits[k] = steps[k] / 2.0f;
  }
  pattern_search(params, steps, limits, kSearchFactor, [&frames](const int32_t* p) { return fit_error(p, frames); });
  return params[0] >= 0 && params[0] < kBins;
}

// Returns the first bin where the running count reaches the share, about 950 of 1000 for 0.95. An
// empty histogram gives bin 0, because the threshold is then 0.
int percentileBin(const Histogram& histogram, float share) {
  int64_t total = 0;
  for (int32_t c : histogram.counts) total += c;
  const int64_t threshold = static_cast<int64_t>(static_cast<float>(total) * share);
  int64_t running = 0;
  for (int j = 0; j < kBins; ++j) {
    running += histogram.counts[j];
    if (running >= threshold) return j;
  }
  return kBins - 1;
}

float estimateFromHistogram(const Histogram& frames) {
  int32_t params[3];
  if (!fitNoise(frames, params)) return kSnrNotComputed;
  const float noise = binMiddle(params[0]);

  Histogram speech;
  raisedCosine(params[0], params[1], params[2], speech);
  // Where the bump exceeds the real count, the remainder is held at 0: 40 frames against a model
  // of 55 leave none.
  for (int j = 0; j < kBins; ++j) speech.counts[j] = std::max(0, frames.counts[j] - speech.counts[j]);
  const float speechLevel = binMiddle(percentileBin(speech, 0.95f));
  return speechLevel - noise;
}

}  // namespace snr

float estimate_snr(const int16_t* samples, int32_t count) {
  // The length is tested before the pointer, so a null pointer with a short count also gives 20.0.
  if (count < 800) return 20.0f;
  if (!samples) return kSnrNotComputed;
  snr::Histogram frames{};
  snr::fillFrameHistogram(samples, count, snr::hopFor(count), frames);
  return snr::estimateFromHistogram(frames);
}

}  // namespace varlo
