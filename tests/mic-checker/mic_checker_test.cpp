/*
 * Feeds made-up blocks of 800 samples to a microphone checker and compares its level, volume
 * adjustment and signal-to-noise ratio with values worked out beforehand. A run goes from Start
 * through Push to Stop, and WaitEmpty in between lets the pushed blocks be consumed before the run
 * is closed. The result is read after Stop, while adjustments arrive through a connected slot that
 * collects them under a lock. Some findings outlast a run, so tests that depend on this reuse one
 * checker, and the others create a new one.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <mutex>
#include <random>
#include <vector>

#include "audio/peak_level.h"
#include "mic-checker/mic_checker_impl.h"
#include "snr/snr.h"
#include "support/log_lines.h"

using namespace varlo;

namespace {

using Block = std::vector<short>;

// Samples alternating between low and high.
Block swing(short low, short high) {
  // 800 samples match the size given to createMicChecker, so one block is one unit of the
  // statistics.
  Block b(800);
  for (size_t i = 0; i < b.size(); ++i) b[i] = i % 2 ? high : low;
  return b;
}

// Owns a checker and records its adjustments. The slot is connected in the constructor body, when
// the mutex and the list it uses already exist.
struct Checker {
  Checker() : checker(createMicChecker(800)) {
    checker->ConnectAdjustVolume([this](bool up) {
      std::lock_guard<std::mutex> lock(mutex);
      adjustments.push_back(up);
    });
  }

  void PushAll(const std::vector<Block>& blocks) {
    // Push gets a bare pointer without a length, so a block must hold the full 800 samples.
    for (const auto& b : blocks) checker->Push(b.data());
  }

  // One run over the blocks, each of them counted.
  MicCheckResult Run(const std::vector<Block>& blocks, bool computeSnr = false) {
    checker->Start(computeSnr);
    PushAll(blocks);
    // Without this wait, Stop could close the run while blocks are still queued, and the result
    // would vary from run to run.
    checker->WaitEmpty();
    checker->Stop();
    return checker->GetResult();
  }

  // Empties the list as it reads it, so each check sees only the adjustments made since the
  // previous one.
  std::vector<bool> Adjustments() {
    std::lock_guard<std::mutex> lock(mutex);
    auto all = adjustments;
    adjustments.clear();
    return all;
  }

  boost::shared_ptr<MicChecker> checker;
  std::mutex mutex;
  std::vector<bool> adjustments;
};

// The slot gets false for turning the volume down and true for up. Comparing with a list of one
// also proves that a run adjusts once.
const std::vector<bool> kLower{false};
const std::vector<bool> kRaise{true};
const std::vector<bool> kNone{};

}  // namespace

TEST(PeakLevel, LargestMagnitudeWithMinus32768As32767) {
  // The magnitude of -32768 does not fit a short, so it counts as 32767.
  const short a[] = {0, -32768, 5};
  EXPECT_EQ(peakLevel(a, 3), 32767);
  const short b[] = {-3, 2};
  EXPECT_EQ(peakLevel(b, 2), 3);
  EXPECT_EQ(peakLevel(b, 0), 0);
  const short c[] = {100, -32767, 32767, 4};
  EXPECT_EQ(peakLevel(c, 4), 32767);
}

// Quiet input is rated (10000 / average range - 1) * 100: a swing of 4000 either way has a range
// of 8000 and gives 25, and a swing of 2000 gives 150, capped at 100. The volume is raised for
// ranges below 15000, so a level of 0 can still come with a raise.
TEST(MicChecker, LevelAndVolumeAdjustmentTable) {
  struct Case {
    short low, high;
    int16_t level;
    std::vector<bool> adjustment;
  };
  const Case cases[] = {
      {-31000, 31000, -67, kLower},  // trunc(-4200000 / 62000)
      {-5000, 5000, 0, kRaise},      // avgRange 10000, range below 15000
      {-2000, 2000, 100, kRaise},    // x = 150, capped
      {-4000, 4000, 25, kRaise},
      {-9000, 9000, 0, kNone},     // loud enough, not too loud
      {15000, 31000, -10, kLower},  // average peak above 30000
      {-31000, -15000, -67, kLower},  // the range runs from the peak magnitude: 62000
      {-10, 10, 100, kRaise},  // flat: not counted
      {0, 0, 100, kRaise},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.low << " .. " << c.high);
    Checker checker;
    const MicCheckResult result = checker.Run(std::vector<Block>(10, swing(c.low, c.high)), true);
    EXPECT_TRUE(result.valid);
    EXPECT_EQ(result.level, c.level);
    EXPECT_EQ(checker.Adjustments(), c.adjustment);
    // Blocks this flat are not kept, so there is nothing to estimate from even though the ratio
    // was asked for.
    if (c.high - c.low <= 100) {
      EXPECT_EQ(result.snr, kSnrNotComputed);
    }
  }
}

TEST(MicChecker, AClippedBlockMarksEveryLaterRun) {
  Checker checker;
  EXPECT_EQ(checker.Run(std::vector<Block>(4, swing(-5000, 5000))).level, 0);
  EXPECT_EQ(checker.Run({swing(-100, 32500)}).level, -38);  // peak above 32000
  // The same blocks gave 0 in the first run, so the -10 comes from the clipping that the checker
  // remembered from the second.
  EXPECT_EQ(checker.Run(std::vector<Block>(4, swing(-5000, 5000))).level, -10);
}

TEST(MicChecker, RunWithoutAudioRaisesTheVolumeAndKeepsTheLevel) {
  Checker checker;
  EXPECT_EQ(checker.Run(std::vector<Block>(4, swing(-4000, 4000))).level, 25);
  // Drops the first run's raise, so the one checked at the end can only come from the empty run.
  checker.Adjustments();
  const MicCheckResult result = checker.Run({}, true);
  EXPECT_EQ(result.level, 25);
  EXPECT_EQ(result.snr, kSnrNotComputed);
  EXPECT_EQ(checker.Adjustments(), kRaise);
}

TEST(MicChecker, StartingAgainCollectsTheOpenRunFirst) {
  Checker checker;
  checker.checker->Start(false);
  checker.PushAll(std::vector<Block>(4, swing(-31000, 31000)));
  checker.checker->WaitEmpty();
  checker.checker->Start(false);
  // Checked right after the second Start, with no Stop called: the adjustment of the open run is
  // already delivered when Start returns.
  EXPECT_EQ(checker.Adjustments(), kLower);  // the first run's adjustment
  checker.PushAll(std::vector<Block>(4, swing(-2000, 2000)));
  checker.checker->WaitEmpty();
  checker.checker->Stop();
  EXPECT_EQ(checker.checker->GetResult().level, 100);
  EXPECT_EQ(checker.Adjustments(), kRaise);
}

TEST(MicChecker, SnrOfTheKeptSamplesOnlyWhenAsked) {
  // A fixed seed gives the same noise every time.
  std::mt19937 generator(5);
  std::normal_distribution<double> normal(0.0, 300.0);
  Block block(800);
  for (auto& s : block) s = static_cast<short>(normal(generator));

  for (bool computeSnr : {true, false}) {
    SCOPED_TRACE(computeSnr);
    Checker checker;
    checker.checker->Start(computeSnr);
    checker.checker->Push(block.data());
    checker.checker->WaitEmpty();
    checker.checker->Stop();  // ends the thread's wait for a second block: exactly one block kept
    const MicCheckResult result = checker.checker->GetResult();
    // Exact equality is right here, because both sides run the same estimate on the same 800
    // samples.
    EXPECT_EQ(result.snr, computeSnr ? estimate_snr(block.data(), 800) : kSnrNotComputed);
  }
}

TEST(MicChecker, KeptSamplesStopAt0x300000WhileStatisticsGoOn) {
  // 200 s of noise with a tone every other second, then 20 s far louder.
  const size_t kept = MicCheckerImpl::kRecordingCapacity;
  // 220 s are 3520000 samples, while 0x300000 is 3145728, about 196.6 s. The limit falls inside a
  // block: 3932 blocks fill 3145600 samples and only 128 of the next still fit. The loud part
  // starts at sample 3200000, so none of it is kept.
  std::vector<short> recording(220 * 16000);
  std::mt19937 generator(9);
  std::normal_distribution<double> normal(0.0, 200.0);
  for (size_t i = 0; i < recording.size(); ++i) {
    double v = normal(generator) + ((i / 16000) % 2 ? 4000.0 * std::sin(i * 0.05) : 0.0);
    if (i >= 200 * 16000) v = 12000.0 * std::sin(i * 0.3);
    recording[i] = static_cast<short>(v);
  }
  std::vector<Block> blocks;
  int64_t rangeSum = 0;
  for (size_t at = 0; at < recording.size(); at += 800) {
    blocks.emplace_back(recording.begin() + at, recording.begin() + at + 800);
    const auto& b = blocks.back();
    // The same range as in the level table: peak magnitude minus smallest sample, which for input
    // around zero is about twice the amplitude.
    rangeSum += peakLevel(b.data(), b.size()) - *std::min_element(b.begin(), b.end());
  }
  ASSERT_GT(recording.size(), kept);

  Checker checker;
  const MicCheckResult result = checker.Run(blocks, true);
  EXPECT_EQ(result.snr, estimate_snr(recording.data(), static_cast<int32_t>(kept)));
  // The last 20 s count for the level: the average range is that of every block.
  const double avgRange = static_cast<double>(rangeSum / static_cast<int64_t>(blocks.size()));
  // Guards the formula below, which holds only for an average under 10000.
  ASSERT_LT(avgRange, 10000);
  EXPECT_EQ(result.level, static_cast<int16_t>(static_cast<float>((10000.0 / avgRange - 1.0) * 100.0)));
}

TEST(MicChecker, ConnectAdjustVolumeReplacesTheSlot) {
  Checker checker;
  std::vector<bool> second;
  checker.checker->ConnectAdjustVolume([&second](bool up) { second.push_back(up); });
  checker.Run(std::vector<Block>(2, swing(-1000, 1000)));
  // The slot from the constructor stays silent, so connecting replaces it instead of adding a
  // second one.
  EXPECT_TRUE(checker.Adjustments().empty());
  EXPECT_EQ(second, kRaise);
}

TEST(MicChecker, DestroyingAnOpenRunJoinsItsThread) {
  Checker checker;
  checker.checker->Start(true);
  checker.PushAll(std::vector<Block>(3, swing(-1000, 1000)));
  // Destroyed without Stop: this has to return although the run is still open, and no adjustment
  // is made for it.
  checker.checker.reset();
  EXPECT_TRUE(checker.Adjustments().empty());
}

TEST(MicChecker, PopSizeMustHoldASample) {
  EXPECT_THROW(createMicChecker(0), BoundedBufferBadInitException);
  EXPECT_THROW(createMicChecker(-800), BoundedBufferBadInitException);
}

TEST(MicChecker, LogsTheInputRangeOfTheRun) {
  testsupport::LogLines log;
  Checker checker;
  checker.Run(std::vector<Block>(3, swing(-4000, 3000)));
  // The logged maximum is the largest sample, 3000, and not the peak magnitude, which would be
  // 4000.
  EXPECT_EQ(log.Count("Input min: -4000 Input max:3000"), 1);
  checker.Run({});
  // With no samples the two bounds keep their starting values, each at the far end of the range of
  // a short.
  EXPECT_EQ(log.Count("Input min: 32767 Input max:-32768"), 1);  // no audio
  EXPECT_EQ(log.Lines().size(), 2u);
}
