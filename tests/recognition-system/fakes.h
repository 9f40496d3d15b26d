#pragma once
// Recording test doubles of the facade's four components. Every call is
// written into one shared CallLog, so a test sees the order across
// components; a Hook per call name lets a test make a call throw or wait.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "encoder/encoder.h"
#include "mic-checker/mic_checker.h"
#include "recognition-system/recognition_system_impl.h"
#include "recognizer/recognizer.h"
#include "recorder/recorder.h"
#include "support/within_bound.h"

namespace fakes {

using namespace varlo;

class CallLog {
 public:
  void add(const std::string& call);
  std::vector<std::string> calls();
  void clear();

 private:
  std::mutex mutex;
  std::vector<std::string> list;
};

class Hooks {
 public:
  void set(const std::string& call, std::function<void()> hook);
  void run(const std::string& call);

 private:
  std::mutex mutex;
  std::map<std::string, std::function<void()>> hooks;
};

// A one-shot gate: wait() returns once open() has been called.
class Latch {
 public:
  void open();
  void wait();
  bool waitFor(std::chrono::milliseconds bound);
  bool isOpen();

 private:
  std::mutex mutex;
  std::condition_variable opened;
  bool state = false;
};

// Writes each call into the log, then runs the test's hook for it.
class Recording {
 protected:
  Recording(CallLog& log, Hooks& hooks) : log(log), hooks(hooks) {}
  void record(const std::string& call) {
    log.add(call);
    hooks.run(call);
  }
  CallLog& log;
  Hooks& hooks;
};

class FakeRecorder : public Recorder, Recording {
 public:
  FakeRecorder(CallLog& log, Hooks& hooks) : Recording(log, hooks) {}
  ~FakeRecorder() override;

  void Init() override { record("recorder.Init"); }
  void Start(bool isMicCheck) override;
  void StartPlay() override { record("recorder.StartPlay"); }
  void Stop(bool) override { record("recorder.Stop(true)"); }
  void Stop() override;
  bool JoiningDeviceCheck() override { return joining; }
  void StopPlay() override { record("recorder.StopPlay"); }
  void SetVolume(float v) override;
  void AdjustVolume(bool up) override;
  void ConnectVolume(const VolumeSignal::slot_type& slot) override;
  void ConnectAudio(const AudioSignal::slot_type& slot) override;
  void ConnectDeviceError(const FinalSignal::slot_type& slot) override;
  void ConnectReplayEnd(const FinalSignal::slot_type& slot) override;
  void ConnectLog(const LogSignal::slot_type& slot) override;
  float GetCurrentVolume() override;
  std::string GetSystemInfo() override { return systemInfo; }
  void Mute() override { record("recorder.Mute"); }
  void UnMute() override { record("recorder.UnMute"); }
  bool Reinit() override {
    record("recorder.Reinit");
    return reinitResult;
  }

  // The device-check thread: when a body is set, Start runs it on a new
  // thread (unless one runs) and then runs the hook "recorder.Start: device
  // check started". The locking Stop opens stopRequested and joins it, as
  // the real recorder does; JoiningDeviceCheck is true while
  // joinDeviceCheck joins.
  std::function<void(FakeRecorder&)> deviceCheckBody;
  Latch* stopRequested = nullptr;
  void reportDeviceLoss() { deviceErrorSignal(FinalResult(StatusDeviceUnplugged)); }
  void joinDeviceCheck();

  std::atomic<float> volume{0.5f};
  std::string systemInfo = "Input device: Fake Microphone\n";
  bool reinitResult = true;
  AudioSignal audioSignal;
  FinalSignal deviceErrorSignal;
  VolumeSignal volumeSignal;
  FinalSignal replayEndSignal;
  LogSignal logSignal;

 private:
  std::thread deviceCheck;
  std::atomic<bool> joining{false};
};

class FakeRecognizer : public Recognizer, Recording {
 public:
  FakeRecognizer(CallLog& log, Hooks& hooks, uint32_t capacity = 400000, int bufferType = Wait)
      : Recognizer(capacity, 800, 800, bufferType), Recording(log, hooks) {}
  ~FakeRecognizer() override { log.add("recognizer.~"); }

  void ConnectInit(const InitSignal::slot_type& slot) override;
  void ConnectPartial(const PartialSignal::slot_type& slot) override;
  void ConnectFinal(const FinalSignal::slot_type& slot) override;
  void Init(const boost::filesystem::path&, const OptionPairs&) override { record("recognizer.Init(options)"); }
  void Init(const boost::filesystem::path& folder) override { record("recognizer.Init(" + folder.string() + ")"); }
  void RemoveAllGrammars() override { record("recognizer.RemoveAllGrammars"); }
  void Start() override { record("recognizer.Start"); }
  void Stop() override { record("recognizer.Stop"); }
  void EndRecording() override { record("recognizer.EndRecording"); }
  int32_t AddGrammar(const Grammar&) override;
  int32_t AddGrammar(const Grammar&, const GrammarOptions& options) override;
  void SwitchGrammar(int32_t id) override { record("recognizer.SwitchGrammar(" + std::to_string(id) + ")"); }
  void AddDictionary(const Dictionary&) override { record("recognizer.AddDictionary"); }
  void AddDictionary(const Dictionary&, const GrammarOptions&) override { record("recognizer.AddDictionary(options)"); }
  bool RestartFrom(const std::string& word) override;
  void ConnectLog(const LogSignal::slot_type& slot) override;

  void emitInit(int32_t status) { initSignal(InitResult(status)); }
  void emitPartial(int32_t status);
  void emitSegmentation() { finalSignal(FinalSegmentationResult()); }
  uint32_t unread() { return buffer->Unread(); }
  bool pop(short* block) { return buffer->Pop(block); }

  GrammarOptions lastOptions;
  LogSignal logSignal;
};

class FakeEncoder : public Encoder, Recording {
 public:
  FakeEncoder(CallLog& log, Hooks& hooks, uint32_t capacity = 400000, int bufferType = Wait)
      : Encoder(capacity, 800, 320, bufferType), Recording(log, hooks) {}
  ~FakeEncoder() override { log.add("encoder.~"); }

  void SetOption(int) override { record("encoder.SetOption"); }
  void Start() override { record("encoder.Start"); }
  void Stop() override { record("encoder.Stop"); }
  std::string GetResult(int* durationMs) override;
  FlvWriter& GetFlvWriter() override;
  const unsigned char* GetFlacData(int* byteCount) override;
  void ConnectLog(const LogSignal::slot_type& slot) override;

  uint32_t unread() { return buffer->Unread(); }

  std::string encoded = "RkxWAQQAAAAJ";
  int duration = 1234;
  bool setsDuration = true;
  LogSignal logSignal;
};

class FakeMicChecker : public MicChecker, Recording {
 public:
  FakeMicChecker(CallLog& log, Hooks& hooks, uint32_t capacity = 400000, int bufferType = Wait)
      : MicChecker(capacity, 800, 800, bufferType), Recording(log, hooks) {}
  ~FakeMicChecker() override { log.add("micChecker.~"); }

  void Start(bool computeSnr) override;
  void Stop() override { record("micChecker.Stop"); }
  MicCheckResult GetResult() override;
  void ConnectAdjustVolume(const AdjustVolumeSignal::slot_type& slot) override;
  void ConnectLog(const LogSignal::slot_type& slot) override;

  uint32_t unread() { return buffer->Unread(); }

  float snr = 10000.0f;
  AdjustVolumeSignal adjustVolumeSignal;
  LogSignal logSignal;
};

// A facade over the four fakes; the test keeps its own references to them.
struct Engine {
  explicit Engine(uint32_t recognizerCapacity = 400000, int recognizerBuffer = Wait, uint32_t encoderCapacity = 400000,
                  int encoderBuffer = Wait);
  ~Engine();

  CallLog log;
  Hooks hooks;
  boost::shared_ptr<FakeRecorder> recorder;
  boost::shared_ptr<FakeRecognizer> recognizer;
  boost::shared_ptr<FakeEncoder> encoder;
  boost::shared_ptr<FakeMicChecker> micChecker;
  std::unique_ptr<RecognitionSystemImpl> facade;
};

// A fresh folder of this test process, made (and TEMP pointed at it) on the
// first call.
std::string testTempFolder();

// Runs the call on another thread; a call that has not returned within the
// bound is taken for a deadlock and ends the process with a failure.
inline void withinBound(const char* what, const std::function<void()>& call,
                        std::chrono::seconds bound = std::chrono::seconds(20)) {
  testsupport::withinBound(what, call, bound);
}

}  // namespace fakes
