/*
 * Measures the loudness of a recording on its own thread and turns it into a level, a volume
 * signal and an optional speech-to-noise figure. Start resets the sums and launches run, which
 * pops blocks and feeds them to CountBlock. Stop must come before GetResult, which joins the
 * thread and would otherwise wait on a loop that is still running. The sums and the recording have
 * no lock: GetResult reads them only after the join.
 */
#include "mic-checker/mic_checker_impl.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "audio/peak_level.h"
#include "logging/logging.h"
#include "snr/snr.h"

namespace varlo {

namespace {
// A block of no samples would make the thread spin without waiting.
uint32_t checkedPopSize(int32_t popSize) {
  if (popSize < 1) throw BoundedBufferBadInitException();
  return static_cast<uint32_t>(popSize);
}
}  // namespace

boost::shared_ptr<MicChecker> createMicChecker(int32_t popSize) {
  return boost::shared_ptr<MicChecker>(new MicCheckerImpl(popSize));
}

MicCheckerImpl::MicCheckerImpl(int32_t popSize)
    : MicChecker(400000, 800, checkedPopSize(popSize), Wait), popSize(popSize) {
  setupLogging();
  // With no consumer, a push into the full buffer drops its block instead of blocking the audio
  // callback.
  buffer->SetConsuming(false);  // until the first Start
  recording.reset(new int16_t[kRecordingCapacity]);
}

MicCheckerImpl::~MicCheckerImpl() {
  // The thread uses this object's members, so it has to be joined before they are destroyed.
  if (resultPending == 1) {
    Stop();
    if (thread.joinable()) thread.join();
    buffer->Clear();
  } else if (thread.joinable()) {
    thread.join();
  }
}

void MicCheckerImpl::ConnectAdjustVolume(const AdjustVolumeSignal::slot_type& slot) {
  connectOnly(adjustVolumeSignal, slot);
}

void MicCheckerImpl::ConnectLog(const LogSignal::slot_type& slot) { connectOnly(logSignal, slot); }

void MicCheckerImpl::Start(bool snr) {
  computeSnr = snr;
  // Assigning to a joinable std::thread would terminate the process, so a pending run is stopped
  // and joined first. Its result is discarded, though GetResult may still emit the volume signal.
  if (resultPending == 1) {
    Stop();
    GetResult();
  }
  rangeSum = peakSum = minSum = blockCount = 0;
  running = true;
  resultPending = 1;
  recordedCount = 0;
  inputMin = 32767;
  inputMax = -32768;
  buffer->SetConsuming(true);
  thread = std::thread(&MicCheckerImpl::run, this);
}

// Wakes the thread from a wait for audio; it ends after its current block.
void MicCheckerImpl::Stop() {
  buffer->SetConsuming(false);
  running = false;
}

void MicCheckerImpl::run() {
  std::vector<short> block(popSize);
  while (running) {
    // False means a 2 s timeout or a stop; going round again tests running.
    if (!buffer->Pop(block.data())) continue;
    CountBlock(block.data());
  }
  buffer->SetConsuming(false);
}

void MicCheckerImpl::CountBlock(const short* block) {
  const int32_t peak = peakLevel(block, popSize);
  int32_t blockMin = 32767;
  for (int32_t i = 0; i < popSize && blockMin > -32768; ++i) blockMin = std::min<int32_t>(blockMin, block[i]);
  for (int32_t i = 0; i < popSize; ++i) {
    inputMin = std::min<int16_t>(inputMin, block[i]);
    inputMax = std::max<int16_t>(inputMax, block[i]);
  }
  if (peak > 32000 || blockMin < -32000) clipped = true;

  const int32_t range = peak - blockMin;
  // A peak of 50 and a minimum of -40 give 90, so the block stays out of the averages; if no block
  // is counted, ApplyLevelRule leaves this 100 standing.
  if (range <= 100) {
    level = 100;  // a flat block is not counted
  } else {
    rangeSum += range;
    peakSum += peak;
    minSum += blockMin;
    ++blockCount;
  }

  // Once the recording is full, further samples are not kept, but the level statistics go on.
  const int32_t room = kRecordingCapacity - recordedCount;
  const int32_t kept = std::min(popSize, room);
  if (kept > 0) {
    std::memcpy(recording.get() + recordedCount, block, kept * sizeof(int16_t));
    recordedCount += kept;
  }
}

void MicCheckerImpl::ApplyLevelRule() {
  if (blockCount == 0) return;
  const int64_t avgRange = rangeSum / blockCount;
  if (avgRange > 20000) {
    // An average range of 25000 gives -5000 * 100 / 25000 = -20.
    level = static_cast<int16_t>((20000 - avgRange) * 100.0 / avgRange);  // too loud
  } else if (peakSum / blockCount > 30000 || minSum / blockCount < -30000) {
    level = -10;
  } else if (avgRange >= 10000) {
    level = clipped ? -10 : 0;
  } else {
    // Counted ranges exceed 100, so the divisor is never 0. An average of 8000 gives 25; 4000
    // gives 150, capped to 100.
    const float x = static_cast<float>((10000.0 / avgRange - 1.0) * 100.0);  // too quiet
    level = x > 100 ? 100 : x < -100 ? -100 : static_cast<int16_t>(x);
  }
}

MicCheckResult MicCheckerImpl::GetResult() {
  MicCheckResult result;
  if (thread.joinable()) thread.join();
  buffer->Clear();
  ApplyLevelRule();
  VARLO_LOG(INFO) << "Input min: " << inputMin << " Input max:" << inputMax;

  // These extremes include the flat blocks that the averages skip. Samples near full scale send
  // false, a span under 15000 sends true.
  if (inputMin < -30000 || inputMax > 30000)
    adjustVolumeSignal(false);
  else if (inputMax - inputMin < 15000)
    adjustVolumeSignal(true);

  // The blockCount test comes first to guard the division. When a condition fails, snr keeps its
  // 10000 default.
  if (blockCount > 0 && rangeSum / blockCount > 5 && recordedCount >= popSize && computeSnr)
    result.snr = estimate_snr(recording.get(), recordedCount);
  result.level = level;
  result.valid = true;
  resultPending = 0;
  return result;
}

}  // namespace varlo
