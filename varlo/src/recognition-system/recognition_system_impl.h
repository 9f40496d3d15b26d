#pragma once
// The engine facade: owns the four components, wires the recorder's audio to
// the three consumers and serialises starting and stopping under systemLock.
#include <boost/shared_ptr.hpp>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "encoder/encoder.h"
#include "mic-checker/mic_checker.h"
#include "recognizer/recognizer.h"
#include "recorder/recorder.h"
#include "varlo/recognition_system.h"

namespace varlo {

class RecognitionSystemImpl : public RecognitionSystem {
 public:
  // Takes the components as made by createRecognitionSystem (or by a test).
  RecognitionSystemImpl(boost::shared_ptr<Recorder> recorder, boost::shared_ptr<Recognizer> recognizer,
                        boost::shared_ptr<Encoder> encoder, boost::shared_ptr<MicChecker> micChecker);

  void Init(const boost::filesystem::path& pluginFolder,
            boost::optional<int32_t> pluginLogLevel = boost::none) override;
  void Reset() override;
  void Start(bool isMicCheck) override;
  FinalRecordingResult Stop() override;
  FinalRecordingResult StopSwitchStart(int32_t grammarId) override;
  void Replay() override;
  void ReplayStop() override;
  int32_t AddGrammar(const Grammar& grammar) override;
  int32_t AddGrammar(const Grammar& grammar, int16_t sensitivity) override;
  void SwitchGrammar(int32_t grammarId) override;
  void AddDictionary(const Dictionary& dictionary) override;
  void ConnectInit(const InitSignal::slot_type& slot) override;
  void ConnectPartial(const PartialSignal::slot_type& slot) override;
  void ConnectSegmentation(const FinalSignal::slot_type& slot) override;
  void ConnectDeviceError(const FinalSignal::slot_type& slot) override;
  void ConnectReplayEnd(const FinalSignal::slot_type& slot) override;
  void ConnectVolume(const VolumeSignal::slot_type& slot) override;
  void ConnectLog(const LogSignal::slot_type& slot) override;
  void SetVolume(float volume) override;
  void Log(const std::string& text) override;
  bool RestartFrom(const std::string& word) override;
  std::string SystemInfo() override;
  void Mute() override;
  void UnMute() override;
  void EnableLogs() override;
  void DisableLogs() override;
  void EnablePluginLogs() override;
  void DisablePluginLogs() override;
  bool OutputDeviceStatus() override;
  ~RecognitionSystemImpl() override;

 private:
  void onInit(const InitResult& result);
  void onPartial(const PartialResult& result);
  void onFinal(const FinalResult& result);
  void onLog(const std::string& category, const std::string& level, const std::string& message);

  // Runs one step of a worker-thread handler; a failure is logged, not
  // thrown. True when the step succeeded.
  bool guarded(const char* step, const std::function<void()>& call);
  // Stops the encoder (and the checker) and drops their results, guarded.
  void discardRecording(bool withMicChecker);
  // Stops what a failed Start had started; the caller rethrows.
  void undoStart(bool recognizerStarted, bool encoderStarted);
  void fillResult(FinalRecordingResult& result, int durationMs, const MicCheckResult& check);

  boost::shared_ptr<Recorder> recorder;
  boost::shared_ptr<Recognizer> recognizer;
  boost::shared_ptr<Encoder> encoder;
  boost::shared_ptr<MicChecker> micChecker;
  InitSignal initSignal;
  PartialSignal partialSignal;
  FinalSignal deviceErrorSignal;
  LogSignal logSignal;
  std::mutex systemLock;
  std::atomic<bool> initialized{false};

  // The handler slots are tracked by this token. The destructor drops it
  // first, so no component thread starts a handler afterwards, and waits
  // until the handler calls already under way have returned.
  struct HandlerCalls {
    std::mutex mutex;
    std::condition_variable ended;
    bool done = false;
  };
  std::shared_ptr<HandlerCalls> handlerCalls;
  boost::shared_ptr<void> handlerToken;
};

}  // namespace varlo
