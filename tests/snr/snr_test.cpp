/*
 * Checks the signal-to-noise estimate stage by stage and then as a whole. Samples are cut into
 * frames whose power in dB is counted in a histogram; a raised cosine is fitted to the lowest
 * peak, taken as the noise, by a pattern search that minimises fit_error. The estimate is the
 * level of the 95th percentile of what is left above that bump, minus the level of the bump's
 * centre. The three fitted parameters travel as one array, in the order centre, height, width,
 * with centre and width counted in bins. Samples and histograms are generated from fixed seeds or
 * formulas, so exact values can be expected.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <functional>
#include <cmath>
#include <random>
#include <vector>

#include "snr/snr.h"
#include "snr/snr_internal.h"

using namespace varlo;
using namespace varlo::snr;

namespace {

std::vector<int16_t> gaussianNoise(size_t count, double sigma, unsigned seed) {
  std::mt19937 generator(seed);
  std::normal_distribution<double> normal(0.0, sigma);
  std::vector<int16_t> s(count);
  // Clamped before rounding, so that a rare far draw stays at the edge of the 16-bit range instead
  // of wrapping round in the cast.
  for (auto& v : s) v = static_cast<int16_t>(std::lrint(std::max(-32768.0, std::min(32767.0, normal(generator)))));
  return s;
}

// A histogram with a bell of the given height and width (in bins) at centre.
Histogram bell(int centre, double width, int height) {
  // Width is the distance at which the bell falls to 1/e, and counts are truncated: bell(100, 10,
  // 500) holds 183 in bin 110 and nothing from bin 125 on.
  Histogram h{};
  for (int j = 0; j < kBins; ++j) h.counts[j] = static_cast<int>(height * std::exp(-std::pow((j - centre) / width, 2)));
  return h;
}

int total(const Histogram& h) {
  int sum = 0;
  for (int c : h.counts) sum += c;
  return sum;
}

}  // namespace

// Noise and zeros give the same answer, so it depends on the length alone. Zeros of a longer
// recording give kSnrNotComputed instead.
TEST(SnrEstimate, FewerThan800SamplesGive20WhateverTheyHold) {
  EXPECT_EQ(estimate_snr(nullptr, 0), 20.0f);
  const auto noise = gaussianNoise(799, 3000, 1);
  EXPECT_EQ(estimate_snr(noise.data(), 799), 20.0f);
  const std::vector<int16_t> zeros(799, 0);
  EXPECT_EQ(estimate_snr(zeros.data(), 799), 20.0f);
}

// The values follow count / 4000, truncated and held within 1 and 160. 8000 samples are the first
// to allow a hop of 2: half of them, 4000, still makes 2000 steps. Below 4000 samples the hop
// cannot shrink any further, so there are fewer steps.
TEST(SnrEstimate, HopKeepsAtLeast2000StepsInHalfTheRecording) {
  const std::pair<int32_t, int> cases[] = {{800, 1},     {3999, 1},     {4000, 1},      {7999, 1},       {8000, 2},
                                           {48000, 12},  {639999, 159}, {640000, 160},  {10000000, 160}};
  for (const auto& c : cases) EXPECT_EQ(hopFor(c.first), c.second) << c.first;
}

// The hop is 1 here, and frames of 320 samples start at 0 to 479. The start at 480, whose frame
// would end exactly with the recording, is not used.
TEST(SnrEstimate, EightHundredSamplesGive480Frames) {
  const auto noise = gaussianNoise(800, 1000, 2);
  Histogram frames{};
  fillFrameHistogram(noise.data(), 800, hopFor(800), frames);
  EXPECT_EQ(total(frames), 480);
}

// The mean square is 1000 x 1000, which is 60 dB. Bin middles lie at -28 + bin / 4, so 60 dB is
// the middle of bin 352, an eighth of a dB from either edge.
TEST(SnrEstimate, AlternatingThousandIsSixtyDecibelsInBin352) {
  std::vector<int16_t> frame(320);
  // Changing the sign keeps the frame from being constant, which framePower refuses, while every
  // square stays the same.
  for (int i = 0; i < 320; ++i) frame[i] = i % 2 ? 1000 : -1000;
  float power = 0;
  ASSERT_TRUE(framePower(frame.data(), &power));
  EXPECT_EQ(power, 60.0f);
  EXPECT_EQ(binOf(power), 352);
  EXPECT_EQ(binFrom(352), 59.875f);
  EXPECT_EQ(binTo(352), 60.125f);
}

// A bin includes its lower edge and excludes its upper one. binOf does not clamp: the upper edge
// of bin 499 gives 500, so a caller must check the range before it indexes the counts.
TEST(SnrEstimate, BinsCoverMinus28To97DecibelsInQuarters) {
  EXPECT_EQ(binFrom(0), -28.125f);
  EXPECT_EQ(binMiddle(0), -28.0f);
  EXPECT_EQ(binMiddle(40), -18.0f);
  EXPECT_EQ(binMiddle(240), 32.0f);
  EXPECT_EQ(binTo(499), 96.875f);
  EXPECT_EQ(binOf(-28.125f), 0);
  EXPECT_EQ(binOf(96.874f), 499);
  EXPECT_EQ(binOf(96.875f), 500);  // not entered
}

// The power reported for a constant frame, -20, would fit into bin 32. Only the false result tells
// the caller to leave the frame out.
TEST(SnrEstimate, ConstantFramesAreNotEntered) {
  for (int16_t value : {0, 7, -32768}) {
    const std::vector<int16_t> frame(320, value);
    float power = 0;
    EXPECT_FALSE(framePower(frame.data(), &power)) << value;
    EXPECT_EQ(power, -20.0f);
  }
  std::vector<int16_t> almost(320, 7);
  // One differing sample is enough, and putting it last shows that the comparison runs to the end
  // of the frame.
  almost[319] = 8;
  float power = 0;
  EXPECT_TRUE(framePower(almost.data(), &power));

  const std::vector<int16_t> flat(48000, 7);
  Histogram frames{};
  fillFrameHistogram(flat.data(), 48000, hopFor(48000), frames);
  EXPECT_EQ(total(frames), 0);
}

TEST(SnrEstimate, PowersOutsideTheHistogramAreCountedAndReported) {
  Histogram h{};
  testing::internal::CaptureStdout();
  {
    // The inner block ends this object's life before the output is fetched, so that the report on
    // the unfinished second stretch is captured too.
    PowerHistogram histogram(h);
    // The first three powers lie above the range and are reported once the stretch is full. The
    // count then starts again, so the single -100 afterwards is reported as 1, not 4.
    for (int i = 0; i < kReportStretch; ++i) histogram.Add(i < 3 ? 200.0f : 10.0f);
    histogram.Add(-100.0f);
  }
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out,
            "Hist Library: 3 samples out of range (-28.12,96.88)\n"
            "Hist Library: 1 samples out of range (-28.12,96.88)\n");
  EXPECT_EQ(total(h), kReportStretch - 3);
}

TEST(SnrRaisedCosine, RisesToItsHeightAtTheCentreAndFallsBackToZero) {
  Histogram h;
  // Width is the whole base of the curve: 20 bins around 100 touch zero at 90 and 110.
  raisedCosine(100, 1000, 20, h);
  EXPECT_EQ(h.counts[90], 0);
  EXPECT_GE(h.counts[100], 999);
  EXPECT_LE(h.counts[100], 1000);
  EXPECT_LE(h.counts[110], 1);
  for (int j = 91; j <= 100; ++j) EXPECT_GE(h.counts[j], h.counts[j - 1]);
  for (int j = 0; j < kBins; ++j) {
    if (j < 90 || j > 110) {
      EXPECT_EQ(h.counts[j], 0) << j;
    }
  }

  // Cut off at the low end: bins below 0 still take their share of the curve.
  Histogram cut;
  // The curve would span bins -8 to 12. Bin j must equal bin j + 98 of the whole curve, so cutting
  // must neither shift nor stretch it.
  raisedCosine(2, 1000, 20, cut);
  for (int j = 0; j <= 12; ++j) EXPECT_EQ(cut.counts[j], h.counts[j + 98]) << j;
}

TEST(SnrRaisedCosine, ComputedInSinglePrecision) {
  // Bins where a double cosine of the same float angle gives one count less:
  // its t stops just past 0.5, so the centre of even widths of 20 and more
  // falls short of the height.
  const struct {
    int32_t width;
    int bin;
    int32_t count;
  } cases[] = {{20, 100, 1000}, {22, 100, 1000}, {40, 100, 1000}, {100, 100, 1000},
               {6, 99, 750},    {6, 101, 750},   {9, 99, 750},    {9, 102, 750}};
  // Width 9 starts at bin 96, as 9 / 2 is truncated to 4. Bins 99 and 102 are then one and two
  // thirds along, where (1 - cos 120°) / 2 = 0.75 gives 750. A value just below that would be cut
  // to 749.
  for (const auto& c : cases) {
    Histogram h;
    raisedCosine(100, 1000, c.width, h);
    EXPECT_EQ(h.counts[c.bin], c.count) << "width " << c.width << ", bin " << c.bin;
  }
}

TEST(SnrFitError, GuardsGiveOneHundredMillion) {
  const Histogram empty{}, full = bell(100, 10, 500);
  for (const Histogram* h : {&empty, &full}) {
    // Each of these breaks one bound: width 3, height 9, centre 0. The result is the same for an
    // empty and a full histogram, so the parameters are judged before the counts matter.
    const int32_t narrow[3] = {100, 500, 3}, low[3] = {100, 9, 20}, edge[3] = {0, 500, 20};
    EXPECT_EQ(fit_error(narrow, *h), 1e8f);
    EXPECT_EQ(fit_error(low, *h), 1e8f);
    EXPECT_EQ(fit_error(edge, *h), 1e8f);
  }
  // All three bounds met exactly: centre 1, height 10 and width 4 are still accepted.
  const int32_t smallest[3] = {1, 10, 4};
  EXPECT_NE(fit_error(smallest, full), 1e8f);
}

// 5 dB are 20 bins of a quarter dB, so with the bump ending at 110 the last bin compared is 129.
TEST(SnrFitError, ComparesUpTo5DecibelsPastTheBump) {
  const int32_t params[3] = {100, 600, 20};
  Histogram h;
  raisedCosine(100, 600, 20, h);
  EXPECT_EQ(fit_error(params, h), 0.0f);

  Histogram beyond = h;
  beyond.counts[130] = 1000;  // bump ends at 110, compared to bin 129
  EXPECT_EQ(fit_error(params, beyond), 0.0f);
  Histogram within = h;
  // The curve is zero here, so the 3 counts differ by 3 and add 3 squared, 9.
  within.counts[129] = 3;
  EXPECT_EQ(fit_error(params, within), 9.0f);

  Histogram missing = h;
  missing.counts[100] = 0;  // an empty bin counts d to the fourth power
  const double d = h.counts[100];
  // With d at 600, the empty bin costs 600 to the fourth, 1.296e11, where an ordinary squared
  // difference would cost 360000. This drives the fit away from bumps laid over gaps.
  EXPECT_FLOAT_EQ(fit_error(params, missing), static_cast<float>(d * d * d * d));
}

// The start is off on every axis, with errors of 400, 400 and 484. Dividing the height's term by
// 25 brings it to the scale of the others, as its steps are also longer.
TEST(SnrPatternSearch, FindsTheBottomOfABowl) {
  int32_t params[3] = {60, 300, 8};
  float steps[3] = {5.0f, 15.0f, 5.0f};
  const float limits[3] = {2.5f, 7.5f, 2.5f};
  int calls = 0;
  pattern_search(params, steps, limits, 0.7f, [&calls](const int32_t* p) {
    ++calls;
    return static_cast<float>(std::pow(p[0] - 80, 2) + std::pow(p[1] - 400, 2) / 25.0 + std::pow(p[2] - 30, 2));
  });
  EXPECT_NEAR(params[0], 80, 2);
  EXPECT_NEAR(params[1], 400, 10);
  EXPECT_NEAR(params[2], 30, 2);
  EXPECT_LT(calls, 1000);
  for (int k = 0; k < 3; ++k) EXPECT_LT(steps[k], limits[k]);  // every step shrunk below its limit
}

namespace {

using Point = std::array<int32_t, 3>;

// Runs the search and returns every point at which it asked for the error.
std::vector<Point> searchTrace(Point start, float steps[3], const float limits[3],
                               const std::function<float(const Point&)>& error, Point* result) {
  std::vector<Point> asked;
  int32_t params[3] = {start[0], start[1], start[2]};
  pattern_search(params, steps, limits, 0.7f, [&](const int32_t* p) {
    // The values are copied, because the search may reuse the array behind p for its next trial.
    asked.push_back({p[0], p[1], p[2]});
    return error(asked.back());
  });
  *result = {params[0], params[1], params[2]};
  return asked;
}

}  // namespace

TEST(SnrPatternSearch, FlatErrorTriesEveryStepAndShrinksEachTwice) {
  float steps[3] = {2.5f, 3.0f, 2.0f};
  // Each limit is half its step, so one shrink by 0.7 leaves a step above its limit and the
  // second, at 0.49, takes it below.
  const float limits[3] = {1.25f, 1.5f, 1.0f};
  Point result;
  const auto asked = searchTrace({10, 50, 8}, steps, limits, [](const Point&) { return 7.0f; }, &result);
  // v + s, then v - 2 trunc(s); an equal error is never taken; steps x 0.7, then x 0.49.
  const std::vector<Point> expected = {
      {10, 50, 8},                                                                   // base
      {12, 50, 8}, {8, 50, 8}, {10, 53, 8}, {10, 47, 8}, {10, 50, 10}, {10, 50, 6},  // steps 2.5, 3, 2
      {11, 50, 8}, {9, 50, 8}, {10, 52, 8}, {10, 48, 8}, {10, 50, 9}, {10, 50, 7},   // 1.75, 2.1, 1.4
      {11, 50, 8}, {9, 50, 8}, {10, 51, 8}, {10, 49, 8}, {10, 50, 8}, {10, 50, 8},   // 1.225, 1.47, 0.98
  };
  EXPECT_EQ(asked, expected);
  EXPECT_EQ(result, (Point{10, 50, 8}));
  // Steps below their limits still get one last round of trials, but are not shrunk again: they
  // end at 0.49 of the start, not 0.343.
  EXPECT_FLOAT_EQ(steps[0], 2.5f * 0.49f);
  EXPECT_FLOAT_EQ(steps[2], 2.0f * 0.49f);
}

// Only the first axis matters here. Steps of 2 from 0 reach even values only, and 8 and 10 are
// equally far from 9. The search settles on 9 after the step shrinks to 1.4, which moves an
// integer by 1.
TEST(SnrPatternSearch, PatternMovesRepeatTheLastStep) {
  float steps[3] = {2.0f, 2.0f, 2.0f};
  const float limits[3] = {1.0f, 1.0f, 1.0f};
  Point result;
  const auto asked =
      searchTrace({0, 0, 0}, steps, limits, [](const Point& p) { return std::fabs(p[0] - 9.0f); }, &result);
  const std::vector<Point> expected = {
      {0, 0, 0},                                                                       // base
      {2, 0, 0}, {2, 2, 0}, {2, -2, 0}, {2, 0, 2}, {2, 0, -2},                         // 2 is better: base 2
      {4, 0, 0}, {6, 0, 0}, {6, 2, 0}, {6, -2, 0}, {6, 0, 2}, {6, 0, -2},              // 2 x 2 - 0, then 6: base 6
      {10, 0, 0}, {12, 0, 0}, {8, 0, 0}, {10, 2, 0}, {10, -2, 0}, {10, 0, 2}, {10, 0, -2},  // 2 x 6 - 2: base 10
      {14, 0, 0}, {16, 0, 0}, {12, 0, 0}, {12, 2, 0}, {12, -2, 0}, {12, 0, 2}, {12, 0, -2},  // not better
      {12, 0, 0}, {8, 0, 0}, {10, 2, 0}, {10, -2, 0}, {10, 0, 2}, {10, 0, -2},         // around 10: shrink to 1.4
      {11, 0, 0}, {9, 0, 0}, {9, 1, 0}, {9, -1, 0}, {9, 0, 1}, {9, 0, -1},             // 9 is better: base 9
      {8, 0, 0}, {9, 0, 0}, {9, 1, 0}, {9, -1, 0}, {9, 0, 1}, {9, 0, -1},              // 2 x 9 - 10, then 9
      {10, 0, 0}, {8, 0, 0}, {9, 1, 0}, {9, -1, 0}, {9, 0, 1}, {9, 0, -1},             // around 9: shrink to 0.98
      {9, 0, 0}, {9, 0, 0}, {9, 0, 0}, {9, 0, 0}, {9, 0, 0}, {9, 0, 0},                // below the limits: stop
  };
  // The whole sequence is compared, so even a change in the order of trials that reaches the same
  // result fails here.
  EXPECT_EQ(asked, expected);
  EXPECT_EQ(result, (Point{9, 0, 0}));
}

TEST(SnrNoiseFit, FindsTheCentreOfTheFirstPeak) {
  Histogram h = bell(120, 8, 400);
  // The bells do not touch: the noise ends at bin 139 and the speech begins at 258. The fit must
  // choose the lower peak.
  const Histogram speech = bell(300, 20, 100);
  for (int j = 0; j < kBins; ++j) h.counts[j] += speech.counts[j];
  int32_t params[3];
  ASSERT_TRUE(fitNoise(h, params));
  EXPECT_NEAR(params[0], 120, 1);
  // A bell is not a raised cosine, so the fitted height may be a tenth off.
  EXPECT_NEAR(params[1], 400, 40);
}

TEST(SnrEstimate, SpeechLevelMinusNoiseLevel) {
  // Noise bump at bin 40 (-18.0 dB); what is left above it all in bin 240 (32.0 dB).
  Histogram h = bell(40, 6, 500);
  h.counts[240] = 3000;
  int32_t params[3];
  ASSERT_TRUE(fitNoise(h, params));
  // The centre must match exactly, since one bin off would move the estimate by 0.25 dB and break
  // the equality below.
  ASSERT_EQ(params[0], 40);
  EXPECT_EQ(estimateFromHistogram(h), 50.0f);
}

// With no counts the threshold is 0, which bin 0 reaches at once. The result is a level, not an
// error.
TEST(SnrEstimate, EmptySpeechHistogramHasTheLevelOfBinZero) {
  const Histogram empty{};
  EXPECT_EQ(percentileBin(empty, 0.95f), 0);
  EXPECT_EQ(binMiddle(percentileBin(empty, 0.95f)), -28.0f);
}

TEST(SnrEstimate, PercentileIsTheFirstBinReachingNinetyFivePercent) {
  Histogram h{};
  h.counts[10] = 94;
  h.counts[20] = 1;
  h.counts[30] = 5;
  // The running total is 94 at bin 10 and 95 at bin 20. The threshold depends on single precision:
  // 100 x 0.95f rounds to 95 as a float, while in double it stays just below and would truncate to
  // 94, giving bin 10.
  EXPECT_EQ(percentileBin(h, 0.95f), 20);  // threshold 95 of 100
  h.counts[20] = 0;
  // Without the truncation the threshold would be 94.05, and the answer bin 30.
  EXPECT_EQ(percentileBin(h, 0.95f), 10);  // trunc(99 x 0.95) = 94
}

TEST(SnrEstimate, InputWithoutAUsablePeakIsNotComputed) {
  const std::vector<int16_t> zeros(48000, 0);
  EXPECT_EQ(estimate_snr(zeros.data(), 48000), kSnrNotComputed);

  // Two non-constant frames in a long silence: no smoothed bin above zero.
  std::vector<int16_t> click(1000000, 0);
  // With a hop of 160 this sample lies in the frames starting at 499840 and 500000; the one from
  // 499680 ends just before it. Both have the same power, so a single bin holds 2.
  click[500000] = 3000;
  EXPECT_EQ(estimate_snr(click.data(), 1000000), kSnrNotComputed);

  // A bump against the top of the histogram pulls the fit past bin 499.
  const Histogram top = bell(496, 2, 2000);
  int32_t params[3];
  EXPECT_FALSE(fitNoise(top, params));
  // A failed noise fit makes the whole estimate fail, as there is no noise level to subtract.
  EXPECT_EQ(estimateFromHistogram(top), kSnrNotComputed);
}

TEST(SnrEstimate, NoiseAndToneAtKnownRatios) {
  for (double sigma : {30.0, 100.0}) {
    for (double ratioDb : {10.0, 20.0, 30.0, 40.0}) {
      SCOPED_TRACE(testing::Message() << "noise " << sigma << ", ratio " << ratioDb << " dB");
      // 10 s: noise throughout, a tone in every other second.
      auto s = gaussianNoise(160000, sigma, static_cast<unsigned>(sigma + ratioDb));
      // A sine's power is half its amplitude squared, hence the root of 2: noise 30 at 20 dB needs
      // 30 x 1.414 x 10, about 424. The largest case, about 14142, leaves room for the noise
      // within 16 bits.
      const double amplitude = sigma * std::sqrt(2.0) * std::pow(10.0, ratioDb / 20.0);
      for (size_t i = 0; i < s.size(); ++i)
        if ((i / 16000) % 2 == 1) s[i] = static_cast<int16_t>(std::lrint(s[i] + amplitude * std::sin(i * 0.1)));
      // Tone frames hold tone plus noise power.
      const double expected = 10.0 * std::log10(1.0 + std::pow(10.0, ratioDb / 10.0));
      // The added noise matters at low ratios: 10 dB becomes 10 log10(11) = 10.4, while 40 dB
      // hardly changes. The tone fills half the recording, so the 95th percentile falls among its
      // frames.
      EXPECT_NEAR(estimate_snr(s.data(), static_cast<int32_t>(s.size())), expected, 2.5);
    }
  }
}
