// What the recorder does with its stream: capture, replay and the device check.
#include <algorithm>
#include <chrono>
#include <cstring>
#include <portaudiocpp/PortAudioCpp.hxx>

#include "audio/peak_level.h"
#include "recorder/recorder_impl.h"
#include "recorder/recorder_log.h"
#include "varlo/exceptions.h"

namespace varlo {

bool RecorderImpl::streamRunning() const {
  return !streamCompleted && stream->isActive() && !stream->isStopped();
}

void RecorderImpl::startStream() {
  streamCompleted = false;
  stream->start();
}

bool RecorderImpl::openIfMissing() {
  if (stream) return true;
  try {
    InitLocked();
    return true;
  } catch (...) {
    return false;
  }
}

// The audio library's ALSA host waits for ever in a start whose device can no
// longer be prepared (its callback thread ends and keeps the start's lock),
// so a microphone that went while the stream was stopped must be found out
// before the start. Opening the device for a moment tells; a device that
// only refuses a second opening gets a new stream below, which costs time
// and no more.
bool RecorderImpl::inputStillThere() const {
  const PaDeviceInfo* device = Pa_GetDeviceInfo(inputDeviceIndex);
  if (!device) return false;
  const PaStreamParameters input = {inputDeviceIndex, 1, paInt16, device->defaultLowInputLatency, nullptr};
  return Pa_IsFormatSupported(&input, nullptr, 16000.0) == paFormatIsSupported;
}

// A stream that is not running is started; one that cannot start (a finished
// one, or one whose microphone has gone) is replaced by a new stream, started.
bool RecorderImpl::startIfNotRunning() {
  if (streamRunning()) return true;
  if (inputStillThere()) {
    try {
      startStream();
      return true;
    } catch (...) {
    }
  }
  try {
    releaseStream();
    InitLocked();
    startStream();
    return true;
  } catch (...) {
    return false;
  }
}

void RecorderImpl::Start(bool isMicCheck) {
  VARLO_LOG(INFO) << "varlo::RecorderImpl::Start";
  recordedFrames = 0;
  recording = true;
  UnMute();
  boost::unique_lock<boost::mutex> lock(streamLock);
  std::unique_lock<std::mutex> use(streamUse);
  auto fail = [&](const char* message) {
    use.unlock();
    lock.unlock();
    RECORDER_LOG(logSignal, "WARN", message);
    throw RecorderNotInitializedException();
  };
  if (!stream || nNeedReinit || isMicCheck) {
    RECORDER_LOG(logSignal, "DEBUG",
                 "recstream:" << static_cast<const void*>(stream.get()) << " nNeedReinit:" << nNeedReinit
                              << " isMicCheck:" << isMicCheck);
    releaseStream();
    nNeedReinit = false;
    if (!openIfMissing()) fail("Recorder Init Exception");
  }
  if (!startIfNotRunning()) fail("Recorder start exception");
  // One device check per recorder: an earlier one, still polling or ended by
  // itself, is ended and joined before the new one starts.
  deviceCheckRunning = false;
  deviceCheckWake.notify_all();
  use.unlock();
  joinDeviceCheck();
  use.lock();
  deviceCheckRunning = true;
  use.unlock();
  deviceCheckThread = boost::thread(&RecorderImpl::DeviceCheck, this);
  lock.unlock();
  VARLO_LOG(INFO) << "varlo::RecorderImpl::Start"
                  << "end";
}

void RecorderImpl::Stop() {
  VARLO_LOG(INFO) << "varlo::RecorderImpl::Stop";
  boost::lock_guard<boost::mutex> lock(streamLock);
  bool stopped = false;
  {
    std::unique_lock<std::mutex> use(streamUse);
    if (!openIfMissing()) {
      use.unlock();
      RECORDER_LOG(logSignal, "WARN", "Recorder init exception");
      throw RecorderNotInitializedException();
    }
    if (stream->isActive() || !stream->isStopped()) {
      deviceCheckRunning = false;
      deviceCheckWake.notify_all();
      stream->stop();
      stopped = true;
    }
  }
  if (stopped) joinDeviceCheck();
}

void RecorderImpl::joinDeviceCheck() {
  if (!deviceCheckThread.joinable()) return;
  // Marked for the join only: the device check that Start starts next may
  // find a lost microphone at its first poll, and that report is not late.
  struct Marked {
    std::atomic<bool>& flag;
    explicit Marked(std::atomic<bool>& flag) : flag(flag) { flag = true; }
    ~Marked() { flag = false; }
  } marked(joiningDeviceCheck);
  deviceCheckThread.join();
}

void RecorderImpl::Stop(bool) {
  VARLO_LOG(INFO) << "varlo::RecorderImpl::Stop";
  std::lock_guard<std::mutex> use(streamUse);
  deviceCheckRunning = false;
  deviceCheckWake.notify_all();
  // Stopping a stopped stream would fail for nothing.
  if (stream && (stream->isActive() || !stream->isStopped())) stream->stop();
}

void RecorderImpl::StartPlay() {
  VARLO_LOG(INFO) << "varlo::RecorderImpl::StartPlay";
  replayPosition = 0;
  recording = false;
  std::unique_lock<std::mutex> use(streamUse);
  if (!openIfMissing()) {
    use.unlock();
    VARLO_LOG(INFO) << "Recorder Start Replay Exception";
    logMessage(logSignal, "PLUGIN", "WARN", "Recorder start replay exception");
    throw RecorderNotInitializedException();
  }
  if (!startIfNotRunning()) {
    use.unlock();
    RECORDER_LOG(logSignal, "WARN", "Recorder Start Replay Exception");
    throw RecorderNotInitializedException();
  }
}

void RecorderImpl::StopPlay() {
  VARLO_LOG(INFO) << "varlo::RecorderImpl::StopPlay";
  std::unique_lock<std::mutex> use(streamUse);
  if (!openIfMissing()) {
    use.unlock();
    RECORDER_LOG(logSignal, "WARN", "Recorder Stop Replay Exception");
    throw RecorderNotInitializedException();
  }
  if (stream->isActive() || !stream->isStopped()) stream->stop();
}

int RecorderImpl::streamCallback(const void* input, void* output, unsigned long frameCount,
                                 const PaStreamCallbackTimeInfo* timeInfo, PaStreamCallbackFlags statusFlags,
                                 void* userData) {
  RecorderImpl* self = static_cast<RecorderImpl*>(userData);
  short* out = static_cast<short*>(output);
  if (self->recording) {
    // The output side plays silence while recording.
    if (out != nullptr) std::memset(out, 0, frameCount * sizeof(short));
    self->RecordCallback(input, output, frameCount, timeInfo, statusFlags);
    return paContinue;
  }
  const int result = self->ReplayCallback(input, output, frameCount, timeInfo, statusFlags);
  if (result != paContinue) {
    if (out != nullptr) std::memset(out, 0, frameCount * sizeof(short));
    // A Start that switched back to recording as the replay ended keeps the stream.
    if (self->recording) {
      self->streamCompleted = false;
      return paContinue;
    }
  }
  return result;
}

int RecorderImpl::RecordCallback(const void* input, void*, unsigned long frameCount, const PaStreamCallbackTimeInfo*,
                                 PaStreamCallbackFlags) {
  // Every buffer is one block; a missing or short one is made up with silence.
  const short* block = static_cast<const short*>(input);
  if (block == nullptr || frameCount != static_cast<unsigned long>(BLOCK_SAMPLES)) {
    const size_t copied = block == nullptr ? 0 : std::min<size_t>(frameCount, BLOCK_SAMPLES);
    if (copied > 0) std::memcpy(silentBlock.data(), block, copied * sizeof(short));
    std::fill(silentBlock.begin() + copied, silentBlock.end(), 0);
    block = silentBlock.data();
  }
  volumeSignal(peakLevel(block, BLOCK_SAMPLES));
  int32_t stored = recordedFrames.load();
  if (stored < REPLAY_BLOCKS) {
    std::memcpy(replayStore.get() + static_cast<size_t>(stored) * BLOCK_SAMPLES, block,
                BLOCK_SAMPLES * sizeof(short));
    // A Start that emptied the store meanwhile wins.
    recordedFrames.compare_exchange_strong(stored, stored + 1);
  }
  audioSignal(block);
  return paContinue;
}

int RecorderImpl::ReplayCallback(const void*, void* output, unsigned long frameCount, const PaStreamCallbackTimeInfo*,
                                 PaStreamCallbackFlags) {
  int32_t position = replayPosition.load();
  if (position < recordedFrames.load()) {
    short* out = static_cast<short*>(output);
    const size_t count = std::min<size_t>(frameCount, BLOCK_SAMPLES);
    if (out != nullptr) {
      std::memcpy(out, replayStore.get() + static_cast<size_t>(position) * BLOCK_SAMPLES, count * sizeof(short));
      std::fill(out + count, out + frameCount, 0);
    }
    replayPosition.compare_exchange_strong(position, position + 1);
    return paContinue;
  }
  // Marked before the result goes out, so that a Start or StartPlay it
  // prompts knows the stream is ending.
  streamCompleted = true;
  VARLO_LOG(INFO) << "Replay play the end";
  const FinalResult end(StatusOk);
  replayEndSignal(end);
  return paComplete;
}

bool RecorderImpl::DeviceCheck() {
  VARLO_LOG(INFO) << "varlo::RecorderImpl::DeviceCheck";
  std::unique_lock<std::mutex> use(streamUse);
  while (deviceCheckRunning) {
    if (!stream) {
      use.unlock();
      VARLO_LOG(INFO) << "Devicecheck recstream is null";
      logMessage(logSignal, "PLUGIN", "WARN", "Device check recstream is null");
      use.lock();
    } else {
      bool active = false;
      bool stopped = false;
      try {
        active = stream->isActive();
        stopped = stream->isStopped();
      } catch (...) {
        // A stream that cannot be queried is as good as gone.
      }
      if (!active && !stopped) {
        // A stream that the callback finished is a replay's end, not a lost device.
        if (streamCompleted) break;
        use.unlock();
        RECORDER_LOG(logSignal, "WARN", "Device check mic is unplugged");
        try {
          const FinalResult lost(StatusDeviceUnplugged);
          deviceErrorSignal(lost);
        } catch (const std::exception& e) {
          VARLO_LOG(INFO) << "Device check report failed: " << e.what();
        } catch (...) {
          VARLO_LOG(INFO) << "Device check report failed";
        }
        return true;
      }
      if (stopped && !active) break;
    }
    deviceCheckWake.wait_for(use, std::chrono::milliseconds(1000), [this] { return !deviceCheckRunning; });
  }
  return true;
}

}  // namespace varlo
