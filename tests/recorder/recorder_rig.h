#pragma once
// What the recorder tests share: sounds, a collector of the recorder's
// signals, and the rig most of them record on.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "recorder/recorder_impl.h"
#include "rig/rig.h"

namespace recorder_test {

using namespace std::chrono_literals;

constexpr size_t BLOCK = 800;

// Block k holds k + 1 in every sample, so that a block tells where it came from.
inline std::vector<short> numberedBlocks(size_t blocks) {
  std::vector<short> s(blocks * BLOCK);
  for (size_t i = 0; i < s.size(); ++i) s[i] = static_cast<short>(i / BLOCK + 1);
  return s;
}

// Never zero, so that leading silence can be told from the sound.
inline std::vector<short> ramp(size_t samples, int seed = 0) {
  std::vector<short> s(samples);
  for (size_t i = 0; i < samples; ++i) s[i] = static_cast<short>(((i + seed) * 7919) % 30000 + 1);
  return s;
}

inline std::string writeSound(const std::string& name, const std::vector<short>& samples) {
  const std::string path = rig::scratchFolder() + "/" + name;
  rig::writeSamples(path, samples);
  return path;
}

// What the recorder sent, safe to read from the test thread.
class Collector {
 public:
  explicit Collector(size_t keepBlocks = 4000) : keepBlocks(keepBlocks) {}

  void connect(varlo::Recorder& recorder) {
    recorder.ConnectAudio([this](const short* block) {
      std::lock_guard<std::mutex> lock(mutex);
      if (blockCount++ < keepBlocks) samples_.insert(samples_.end(), block, block + BLOCK);
      changed.notify_all();
    });
    recorder.ConnectVolume([this](short level) {
      std::lock_guard<std::mutex> lock(mutex);
      if (levels_.size() < keepBlocks) levels_.push_back(level);
    });
    recorder.ConnectDeviceError([this](const varlo::FinalResult& result) {
      if (onDeviceError) onDeviceError();
      std::lock_guard<std::mutex> lock(mutex);
      deviceErrors_.push_back(result.status);
      changed.notify_all();
    });
    recorder.ConnectReplayEnd([this](const varlo::FinalResult& result) {
      std::lock_guard<std::mutex> lock(mutex);
      replayEnds_.push_back(result.status);
      changed.notify_all();
    });
  }

  size_t blocks() {
    std::lock_guard<std::mutex> lock(mutex);
    return blockCount;
  }
  std::vector<short> samples() {
    std::lock_guard<std::mutex> lock(mutex);
    return samples_;
  }
  std::vector<short> levels() {
    std::lock_guard<std::mutex> lock(mutex);
    return levels_;
  }
  std::vector<int> deviceErrors() {
    std::lock_guard<std::mutex> lock(mutex);
    return deviceErrors_;
  }
  std::vector<int> replayEnds() {
    std::lock_guard<std::mutex> lock(mutex);
    return replayEnds_;
  }
  void forget() {
    std::lock_guard<std::mutex> lock(mutex);
    blockCount = 0;
    samples_.clear();
    levels_.clear();
  }

  bool waitBlocks(size_t n, std::chrono::milliseconds bound = 10000ms) {
    return waitUntil([&] { return blockCount >= n; }, bound);
  }
  bool waitDeviceErrors(size_t n, std::chrono::milliseconds bound = 10000ms) {
    return waitUntil([&] { return deviceErrors_.size() >= n; }, bound);
  }
  bool waitReplayEnds(size_t n, std::chrono::milliseconds bound = 10000ms) {
    return waitUntil([&] { return replayEnds_.size() >= n; }, bound);
  }

  // Runs on the device-check thread within the report, as the facade's handler does.
  std::function<void()> onDeviceError;

 private:
  template <class Predicate>
  bool waitUntil(Predicate done, std::chrono::milliseconds bound) {
    std::unique_lock<std::mutex> lock(mutex);
    return changed.wait_for(lock, bound, done);
  }

  const size_t keepBlocks;
  std::mutex mutex;
  std::condition_variable changed;
  size_t blockCount = 0;
  std::vector<short> samples_;
  std::vector<short> levels_;
  std::vector<int> deviceErrors_;
  std::vector<int> replayEnds_;
};

// What a speaker played after its leading silence.
inline std::vector<short> afterSilence(const std::vector<short>& played) {
  auto first = std::find_if(played.begin(), played.end(), [](short s) { return s != 0; });
  return std::vector<short>(first, played.end());
}

inline bool allZero(std::vector<short>::const_iterator begin, std::vector<short>::const_iterator end) {
  return std::all_of(begin, end, [](short s) { return s == 0; });
}

inline size_t count(const std::vector<std::string>& events, const std::string& event) {
  return static_cast<size_t>(std::count(events.begin(), events.end(), event));
}

const char* const USB_MIC = "Microphone (USB Audio Device)";
const char* const INTERNAL_MIC = "Internal Microphone (Onboard)";
const char* const SPEAKERS = "Speakers (Onboard)";

// The usual rig: a USB microphone (index 1), the internal one (index 2,
// which "default" captures from) and the speakers (index 3).
inline std::unique_ptr<rig::Rig> usualRig(const std::string& usbSound, const std::string& internalSound = "") {
  return std::unique_ptr<rig::Rig>(new rig::Rig(
      {rig::microphone(USB_MIC, usbSound), rig::microphone(INTERNAL_MIC, internalSound), rig::speaker(SPEAKERS)},
      INTERNAL_MIC, SPEAKERS));
}

}  // namespace recorder_test
