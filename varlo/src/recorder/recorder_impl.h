#pragma once
// The recorder: device choice, the full-duplex stream, capture, replay, the
// device check, volume, mute and microphone boost.
#include <portaudio.h>

#include <atomic>
#include <boost/thread/mutex.hpp>
#include <boost/thread/thread.hpp>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <portaudiocpp/AutoSystem.hxx>
#include <portaudiocpp/CppFunCallbackStream.hxx>
#include <string>
#include <vector>

#include "recorder/recorder.h"

namespace varlo {

struct MixerHandle;

class RecorderImpl : public Recorder {
 public:
  static constexpr int32_t BLOCK_SAMPLES = 800;
  static constexpr int32_t REPLAY_BLOCKS = 3600;

  RecorderImpl();
  ~RecorderImpl() override;

  void Init() override;
  void Start(bool isMicCheck) override;
  void StartPlay() override;
  void Stop(bool) override;
  void Stop() override;
  bool JoiningDeviceCheck() override { return joiningDeviceCheck; }
  void StopPlay() override;
  void SetVolume(float volume) override;
  void AdjustVolume(bool up) override;
  void ConnectVolume(const VolumeSignal::slot_type& slot) override;
  void ConnectAudio(const AudioSignal::slot_type& slot) override;
  void ConnectDeviceError(const FinalSignal::slot_type& slot) override;
  void ConnectReplayEnd(const FinalSignal::slot_type& slot) override;
  void ConnectLog(const LogSignal::slot_type& slot) override;
  float GetCurrentVolume() override;
  std::string GetSystemInfo() override;
  void Mute() override;
  void UnMute() override;
  bool Reinit() override;

  virtual int RecordCallback(const void* input, void* output, unsigned long frameCount,
                             const PaStreamCallbackTimeInfo* timeInfo, PaStreamCallbackFlags statusFlags);
  virtual int ReplayCallback(const void* input, void* output, unsigned long frameCount,
                             const PaStreamCallbackTimeInfo* timeInfo, PaStreamCallbackFlags statusFlags);

  bool DeviceCheck();
  bool MicBoostCheck();
  void ControlInputMute(uint8_t value);

 private:
  static int streamCallback(const void* input, void* output, unsigned long frameCount,
                            const PaStreamCallbackTimeInfo* timeInfo, PaStreamCallbackFlags statusFlags,
                            void* userData);

  // These expect streamUse to be held.
  void InitLocked();
  void releaseStream();
  bool streamRunning() const;
  void startStream();
  bool openIfMissing();
  bool inputStillThere() const;
  bool startIfNotRunning();
  // A mixer handle on the stream, or null (logged) without one.
  MixerHandle* openMixer(bool logMissingStream);
  float currentVolume();
  void setVolumeLocked(float volume);
  // Joins an ended or ending device-check thread, marked for its report.
  void joinDeviceCheck();

  boost::thread deviceCheckThread;
  std::unique_ptr<portaudio::FunCallbackStream> stream;
  std::unique_ptr<portaudio::AutoSystem> audioLibrary;
  VolumeSignal volumeSignal;
  AudioSignal audioSignal;
  FinalSignal deviceErrorSignal;
  FinalSignal replayEndSignal;
  LogSignal logSignal;
  boost::mutex streamLock;
  std::atomic<bool> deviceCheckRunning{false};
  std::atomic<bool> joiningDeviceCheck{false};
  std::unique_ptr<short[]> replayStore;
  std::atomic<int32_t> recordedFrames{0};
  std::atomic<int32_t> replayPosition{0};
  bool nNeedReinit = false;
  std::string deviceList;
  int32_t inputDeviceIndex = 0;
  int32_t outputDeviceIndex = 0;
  std::atomic<bool> recording{true};
  float savedVolume = 0.0f;
  std::atomic<bool> muted{false};

  // Every use of the stream object, and its replacement, holds streamUse, so
  // that no thread uses a stream while another releases it. It is held only
  // for short calls: never while waiting for a thread or emitting a result.
  std::mutex streamUse;
  std::condition_variable deviceCheckWake;  // ends the device check's pause early
  // Set when the callback has finished the current run of the stream (the
  // end of a replay): such a stream is not running even while the audio
  // library still drains it, and its end is no lost device.
  std::atomic<bool> streamCompleted{false};
  std::vector<short> silentBlock;  // stands in for a missing or short input buffer
};

}  // namespace varlo
