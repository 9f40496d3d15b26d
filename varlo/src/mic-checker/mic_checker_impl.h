#pragma once
// Level, clipping and speech-to-noise statistics of each recording, and the
// input volume adjustment they call for.
#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>

#include "mic-checker/mic_checker.h"

namespace varlo {

class MicCheckerImpl : public MicChecker {
 public:
  static constexpr int32_t kRecordingCapacity = 0x300000;  // 196.608 s at 16000 Hz

  explicit MicCheckerImpl(int32_t popSize);
  ~MicCheckerImpl() override;

  void Start(bool computeSnr) override;
  void Stop() override;
  MicCheckResult GetResult() override;
  void ConnectAdjustVolume(const AdjustVolumeSignal::slot_type& slot) override;
  void ConnectLog(const LogSignal::slot_type& slot) override;

 private:
  void run();
  void CountBlock(const short* block);
  void ApplyLevelRule();

  int32_t popSize;
  std::atomic<bool> running{false};
  int16_t level = 0;
  int32_t resultPending = 0;
  // 64-bit so that a run of any length cannot overflow them.
  int64_t rangeSum = 0;
  int64_t peakSum = 0;
  int64_t minSum = 0;
  int64_t blockCount = 0;
  std::unique_ptr<int16_t[]> recording;
  int32_t recordedCount = 0;
  std::thread thread;
  AdjustVolumeSignal adjustVolumeSignal;
  bool computeSnr = false;
  bool clipped = false;
  int16_t inputMin = 32767;
  int16_t inputMax = -32768;
  LogSignal logSignal;
};

}  // namespace varlo
