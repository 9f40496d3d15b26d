#pragma once
// The steps of the speech-to-noise estimate, for the estimate and its tests.
#include <cstdint>
#include <functional>

namespace varlo {
namespace snr {

constexpr int kBins = 500;
constexpr float kLow = -28.125f;   // dB, lower edge of bin 0
constexpr float kHigh = 96.875f;   // dB, upper edge of bin 499
constexpr int kFrameLength = 320;  // 20 ms
constexpr int kReportStretch = 2048;

// Counts per 0.25 dB bin; value-initialise for zeros.
struct Histogram {
  int32_t counts[kBins];
};

float binFrom(int bin);
float binTo(int bin);
float binMiddle(int bin);

// Frame step: the largest h <= 160 that still gives (count / 2) / h >= 2000.
int hopFor(int32_t count);

// Power of one 320-sample frame in dB; false (power -20.0) for a frame that
// is all zero or constant, which is not entered.
bool framePower(const int16_t* frame, float* power);

// The bin of a power; values outside 0..499 are not entered.
int binOf(float power);

// Enters powers into a histogram; misses are reported on standard output
// after each stretch of kReportStretch powers that had some.
class PowerHistogram {
 public:
  explicit PowerHistogram(Histogram& histogram) : histogram(histogram) {}
  ~PowerHistogram() { Report(); }
  void Add(float power);

 private:
  void Report();
  Histogram& histogram;
  int inStretch = 0;
  int missed = 0;
};

// Frames start every hop samples while more than 320 samples remain.
void fillFrameHistogram(const int16_t* samples, int32_t count, int hop, Histogram& frames);

// Mean over bins j - 6 .. j + 7 (integer division by 14), outside bins as 0.
void smooth(const Histogram& in, Histogram& out);

// A bump from 0 at centre - width/2 to height at centre and back to 0 at
// centre + width/2, written over a zeroed histogram.
void raisedCosine(int32_t centre, int32_t height, int32_t width, Histogram& out);

// params: centre (bin), height (count), width (bins).
float fit_error(const int32_t params[3], const Histogram& frames);

using ErrorFunction = std::function<float(const int32_t params[3])>;
// Direct search over three integer parameters with float steps.
void pattern_search(int32_t params[3], float steps[3], const float limits[3], float factor,
                    const ErrorFunction& error);

// Fits the noise bump; false when the histogram gives no peak inside it or the
// fit leaves it.
bool fitNoise(const Histogram& frames, int32_t params[3]);

// The first bin at which the running sum reaches trunc(total * share).
int percentileBin(const Histogram& histogram, float share);

// Speech level minus noise level of a frame histogram; kSnrNotComputed when
// the noise fit finds no peak inside the histogram.
float estimateFromHistogram(const Histogram& frames);

}  // namespace snr
}  // namespace varlo
