/*
 * Ties the recorder, recognizer, encoder and mic checker into one engine. The recorder pushes each
 * audio block to the three consumers, and the mic checker sends volume corrections back to the
 * recorder. Start, Stop and StopSwitchStart run under systemLock and depend on the order of their
 * steps, as results can be collected only from stopped components. Results and errors arrive on
 * component threads, where the handlers clean up after a timeout or an unplugged device before
 * passing the event on. The destructor waits until no handler is running.
 */
#include "recognition-system/recognition_system_impl.h"

#include <boost/bind/bind.hpp>
#include <chrono>
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <exception>
#include <thread>
#include <vector>

#include "logging/logging.h"
#include "win32/windows.h"

namespace varlo {

namespace {

// The attribute has the compiler check the arguments from the second one on against the format
// string.
std::string printfText(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string printfText(const char* format, ...) {
  char text[64];
  va_list args;
  va_start(args, format);
  // Output beyond 63 characters is cut off, so this suits only short texts such as single numbers.
  std::vsnprintf(text, sizeof(text), format, args);
  va_end(args);
  return text;
}

const DWORD infoBufferSize = 32767;

}  // namespace

// The handlers are bound to a raw this, so their slots track handlerToken instead. A signal holds
// a reference to a tracked object while it calls the slot; the token's deleter therefore runs only
// after the destructor has dropped its reference and the last running handler has returned.
RecognitionSystemImpl::RecognitionSystemImpl(boost::shared_ptr<Recorder> recorder,
                                             boost::shared_ptr<Recognizer> recognizer,
                                             boost::shared_ptr<Encoder> encoder,
                                             boost::shared_ptr<MicChecker> micChecker)
    : recorder(std::move(recorder)),
      recognizer(std::move(recognizer)),
      encoder(std::move(encoder)),
      micChecker(std::move(micChecker)),
      handlerCalls(std::make_shared<HandlerCalls>()) {
  // The deleter keeps its own reference to the shared block, so the mutex it is still unlocking
  // outlives this object even if the destructor has already woken up.
  std::shared_ptr<HandlerCalls> calls = handlerCalls;
  handlerToken = boost::shared_ptr<int>(new int(0), [calls](int* token) {
    delete token;
    // Setting done under the mutex makes sure that the destructor either sees it or is already
    // waiting for the notification.
    std::lock_guard<std::mutex> lock(calls->mutex);
    calls->done = true;
    calls->ended.notify_all();
  });

  setupLogging();

  using boost::placeholders::_1;
  using boost::placeholders::_2;
  using boost::placeholders::_3;
  // The parameters are moved into the members: connect through the members.
  this->recorder->ConnectAudio(
      AudioSignal::slot_type(&Listener::Push, this->recognizer.get(), _1).track(this->recognizer));
  // The raw pointer adds no ownership; tracking drops the connection once the encoder is gone, and
  // keeps the encoder alive during a push.
  this->recorder->ConnectAudio(AudioSignal::slot_type(&Listener::Push, this->encoder.get(), _1).track(this->encoder));
  this->recorder->ConnectAudio(
      AudioSignal::slot_type(&Listener::Push, this->micChecker.get(), _1).track(this->micChecker));
  // Closes the loop: the mic checker judges the audio it receives and adjusts the recorder that
  // produces it.
  this->micChecker->ConnectAdjustVolume(
      AdjustVolumeSignal::slot_type(&Recorder::AdjustVolume, this->recorder.get(), _1).track(this->recorder));
  this->recognizer->ConnectInit(InitSignal::slot_type(&RecognitionSystemImpl::onInit, this, _1).track(handlerToken));
  this->recognizer->ConnectPartial(
      PartialSignal::slot_type(&RecognitionSystemImpl::onPartial, this, _1).track(handlerToken));
  // Device errors come from the recorder and go to onFinal. The recognizer's final results do not
  // pass through it; ConnectSegmentation hooks the caller's slot straight to the recognizer.
  this->recorder->ConnectDeviceError(
      FinalSignal::slot_type(&RecognitionSystemImpl::onFinal, this, _1).track(handlerToken));
  const LogSignal::slot_type logSlot =
      LogSignal::slot_type(&RecognitionSystemImpl::onLog, this, _1, _2, _3).track(handlerToken);
  this->recorder->ConnectLog(logSlot);
  this->micChecker->ConnectLog(logSlot);
  this->recognizer->ConnectLog(logSlot);
  this->encoder->ConnectLog(logSlot);

  cleanTempFolders();
}

// Must not run inside one of the handlers: that handler's reference to the token would keep done
// false and the wait would never end.
RecognitionSystemImpl::~RecognitionSystemImpl() {
  VARLO_LOG(INFO) << "varlo::RecognitionSystemImpl::~RecognitionSystemImpl";
  // From here no component thread enters a handler; wait for those inside.
  handlerToken.reset();
  // Locked only after the reset: with no handler running, the reset calls the deleter on this very
  // thread, and the deleter takes the same mutex. The predicate covers the case where done was set
  // before the wait.
  std::unique_lock<std::mutex> lock(handlerCalls->mutex);
  handlerCalls->ended.wait(lock, [this] { return handlerCalls->done; });
}

void RecognitionSystemImpl::Init(const boost::filesystem::path& pluginFolder, boost::optional<int32_t> level) {
  // The atomic exchange lets one caller through. A repeated call just signals StatusOk and leaves
  // the recognizer and the recorder alone.
  if (initialized.exchange(true)) {
    initSignal(InitResult(StatusOk));
    return;
  }
  VARLO_LOG(INFO) << "plugin current path: " << pluginFolder.string();
  VARLO_MSG(logSignal, "PLUGIN", "DEBUG", "Plugin current path:" << pluginFolder.string());
  try {
    recognizer->Init(pluginFolder);
  } catch (...) {
    // No initialisation is under way: let the next Init try again.
    initialized = false;
    throw;
  }
  // Without a level the current plugin log level stays.
  if (level) pluginLogLevel = *level;
  try {
    recorder->Init();
  } catch (const RecorderException&) {
    // No usable input device: the recorder's later operations report it.
  } catch (const PlayerException&) {
  }
}

// Removes the grammars only; a recording under way is not stopped.
void RecognitionSystemImpl::Reset() { recognizer->RemoveAllGrammars(); }

// If recorder->Start throws, nothing has been started yet and the exception simply passes on.
// After that, each flag is set once its component runs, so undoStart stops only those. The mic
// checker needs no flag, as nothing after its Start can fail. The caller gets the original
// exception in either case.
void RecognitionSystemImpl::Start(bool isMicCheck) {
  VARLO_LOG(INFO) << "varlo::RecognitionSystemImpl::Start";
  std::lock_guard<std::mutex> lock(systemLock);
  recorder->Start(isMicCheck);
  bool recognizerStarted = false;
  bool encoderStarted = false;
  try {
    recognizer->Start();
    recognizerStarted = true;
    encoder->Start();
    encoderStarted = true;
    micChecker->Start(isMicCheck);
  } catch (...) {
    undoStart(recognizerStarted, encoderStarted);
    throw;
  }
}

void RecognitionSystemImpl::undoStart(bool recognizerStarted, bool encoderStarted) {
  // Left running, the recorder would fill buffers nobody drains and then
  // block its callback for good.
  VARLO_LOG(INFO) << "Start failed, stopping what was started";
  // The recorder goes first, which ends the flow of audio before its consumers are stopped. Each
  // step is guarded so that one failure does not keep the others from running.
  guarded("recorder Stop", [this] { recorder->Stop(); });
  if (encoderStarted) discardRecording(false);
  if (recognizerStarted) {
    guarded("recognizer Stop", [this] { recognizer->Stop(); });
    guarded("recognizer EndRecording", [this] { recognizer->EndRecording(); });
  }
}

// Stops the consumers and throws their results away, so that the next recording does not begin
// with leftovers. Start's undo passes false because the mic checker was not started.
void RecognitionSystemImpl::discardRecording(bool withMicChecker) {
  const bool encoderStopped = guarded("encoder Stop", [this] { encoder->Stop(); });
  const bool micCheckerStopped = withMicChecker && guarded("mic checker Stop", [this] { micChecker->Stop(); });
  // A GetResult without its Stop would wait for ever.
  if (encoderStopped) {
    guarded("encoder GetResult", [this] {
      int durationMs = 0;
      encoder->GetResult(&durationMs);
    });
  }
  if (micCheckerStopped) guarded("mic checker GetResult", [this] { micChecker->GetResult(); });
}

// The recorder stops first so that no new audio reaches the consumers, and each result is fetched
// after its component's Stop, since GetResult waits for the end of the recording. An exception in
// any step leaves through the caller, and the later steps are skipped.
FinalRecordingResult RecognitionSystemImpl::Stop() {
  VARLO_LOG(INFO) << "varlo::RecognitionSystemImpl::Stop";
  FinalRecordingResult result;
  std::lock_guard<std::mutex> lock(systemLock);
  recorder->Stop();
  encoder->Stop();
  micChecker->Stop();
  recognizer->Stop();
  // Without it, a Start right after this Stop would decode the end of this
  // recording as the beginning of the next one.
  recognizer->EndRecording();
  int durationMs = 0;
  result.encodedData = encoder->GetResult(&durationMs);
  const MicCheckResult check = micChecker->GetResult();
  fillResult(result, durationMs, check);
  return result;
}

// Cuts the recording in two without stopping the recorder: the part so far is returned, and
// encoding and mic checking start afresh under the new grammar. The consumers stop before the
// switch and restart only after both results are collected.
FinalRecordingResult RecognitionSystemImpl::StopSwitchStart(int32_t grammarId) {
  VARLO_LOG(INFO) << "varlo::RecognitionSystemImpl::StopSwitchStart";
  FinalRecordingResult result;
  std::lock_guard<std::mutex> lock(systemLock);
  int durationMs = 0;
  // A failure leaves the encoder and the checker stopped with the recording
  // made so far, for the next Stop (a restart here would collect and drop
  // it). The recorder goes on pushing meanwhile; into the full buffer of a
  // stopped consumer a push drops its block instead of waiting.
  encoder->Stop();
  micChecker->Stop();
  recognizer->SwitchGrammar(grammarId);  // an unknown id throws here
  const MicCheckResult check = micChecker->GetResult();
  result.encodedData = encoder->GetResult(&durationMs);
  micChecker->Start(false);
  encoder->Start();
  fillResult(result, durationMs, check);
  return result;
}

// All numbers go out as text: a duration of 1500 gives "1500" and an snr of 12.5 gives
// "12.500000", as %f prints six decimals.
void RecognitionSystemImpl::fillResult(FinalRecordingResult& result, int durationMs, const MicCheckResult& check) {
  result.audioTime = printfText("%i", durationMs);
  // Truncated, not rounded: 0.29f, just below 0.29, gives 28.
  result.volume = printfText("%i", static_cast<int>(recorder->GetCurrentVolume() * 100.0));
  result.snr = printfText("%f", static_cast<double>(check.snr));
}

void RecognitionSystemImpl::Replay() {
  VARLO_LOG(INFO) << "varlo::RecognitionSystemImpl::Replay";
  recorder->StartPlay();
}

void RecognitionSystemImpl::ReplayStop() {
  VARLO_LOG(INFO) << "varlo::RecognitionSystemImpl::ReplayStop";
  recorder->StopPlay();
}

int32_t RecognitionSystemImpl::AddGrammar(const Grammar& grammar) { return recognizer->AddGrammar(grammar); }

// Only the sensitivity comes from the caller; the other options set here are the same for each
// grammar added this way.
int32_t RecognitionSystemImpl::AddGrammar(const Grammar& grammar, int16_t sensitivity) {
  GrammarOptions options;
  options.reserved1 = 0.0f;
  options.minPhones = 2;
  options.reserved2 = 6;
  options.sensitivity = sensitivity;
  options.noGarbage = false;
  options.compoundWords = false;
  options.writeGrammarFile = false;
  options.fixedExitProbability = false;
  options.reserved3 = 0.01f;
  options.silenceProbability = 0.1f;
  options.restartWord.clear();
  return recognizer->AddGrammar(grammar, options);
}

// Unlike StopSwitchStart this leaves the encoder and the mic checker running, so the recording is
// not split.
void RecognitionSystemImpl::SwitchGrammar(int32_t grammarId) { recognizer->SwitchGrammar(grammarId); }

void RecognitionSystemImpl::AddDictionary(const Dictionary& dictionary) { recognizer->AddDictionary(dictionary); }

void RecognitionSystemImpl::ConnectInit(const InitSignal::slot_type& slot) { connectOnly(initSignal, slot); }

void RecognitionSystemImpl::ConnectPartial(const PartialSignal::slot_type& slot) { connectOnly(partialSignal, slot); }

void RecognitionSystemImpl::ConnectSegmentation(const FinalSignal::slot_type& slot) { recognizer->ConnectFinal(slot); }

void RecognitionSystemImpl::ConnectDeviceError(const FinalSignal::slot_type& slot) { connectOnly(deviceErrorSignal, slot); }

void RecognitionSystemImpl::ConnectReplayEnd(const FinalSignal::slot_type& slot) { recorder->ConnectReplayEnd(slot); }

void RecognitionSystemImpl::ConnectVolume(const VolumeSignal::slot_type& slot) { recorder->ConnectVolume(slot); }

void RecognitionSystemImpl::ConnectLog(const LogSignal::slot_type& slot) { connectOnly(logSignal, slot); }

void RecognitionSystemImpl::SetVolume(float volume) { recorder->SetVolume(volume); }

void RecognitionSystemImpl::Log(const std::string& text) { VARLO_LOG(INFO) << "PLUGINLOG: " << text; }

bool RecognitionSystemImpl::RestartFrom(const std::string& word) { return recognizer->RestartFrom(word); }

std::string RecognitionSystemImpl::SystemInfo() {
  std::string text;
  std::vector<char> buffer(infoBufferSize, '\0');
  // The size is both input and output: it holds the capacity before a call and the length after
  // it, so it must be reset before the next one. A call that fails leaves its line out of the
  // text.
  DWORD size = infoBufferSize;
  if (GetComputerNameA(buffer.data(), &size)) text += "Machine Name: " + std::string(buffer.data()) + "\n";
  size = infoBufferSize;
  if (GetUserNameA(buffer.data(), &size)) text += "User Name: " + std::string(buffer.data()) + "\n";
  MEMORYSTATUSEX memory = {};
  // Windows requires the structure's size to be set before the call. The zeroed structure makes a
  // failed call show as 0 MB.
  memory.dwLength = sizeof(memory);
  GlobalMemoryStatusEx(&memory);
  // Bytes are divided by 1048576, so 8589934592 bytes print as 8192 MB.
  text += printfText("Memory: %" PRId64 " MB\n", static_cast<int64_t>(memory.ullTotalPhys / (1u << 20)));
  text += recorder->GetSystemInfo();
  VARLO_LOG(INFO) << "System Info: " << text;
  return text;
}

void RecognitionSystemImpl::Mute() { recorder->Mute(); }

void RecognitionSystemImpl::UnMute() { recorder->UnMute(); }

void RecognitionSystemImpl::EnableLogs() { fileLoggingEnabled = true; }

void RecognitionSystemImpl::DisableLogs() { fileLoggingEnabled = false; }

// Replaces the level given to Init; a later Init with a level that gets past its first check
// replaces it in turn.
void RecognitionSystemImpl::EnablePluginLogs() { pluginLogLevel = 100; }

void RecognitionSystemImpl::DisablePluginLogs() { pluginLogLevel = 0; }

// More than a query: each call runs the recorder's Reinit and returns its outcome.
bool RecognitionSystemImpl::OutputDeviceStatus() { return recorder->Reinit(); }

// Runs one step and returns whether it finished without an exception, which discardRecording uses
// to decide if a result may be fetched. Failures go to the log file and to the log signal.
bool RecognitionSystemImpl::guarded(const char* step, const std::function<void()>& call) {
  // Worker threads have no caller to hand a failure to; the engine must stay
  // stoppable, so the failure is reported and the handler goes on.
  try {
    call();
    return true;
  } catch (const std::exception& e) {
    VARLO_LOG(INFO) << step << " failed: " << e.what();
    VARLO_MSG(logSignal, "PLUGIN", "ERROR", step << " failed: " << e.what());
  } catch (...) {
    VARLO_LOG(INFO) << step << " failed";
    VARLO_MSG(logSignal, "PLUGIN", "ERROR", step << " failed");
  }
  return false;
}

void RecognitionSystemImpl::onInit(const InitResult& result) {
  // Cleared before the signal goes out, so a slot that reacts to the failure by calling Init again
  // is let through.
  if (result.status != StatusOk) initialized = false;
  VARLO_LOG(INFO) << "Initialized done with status " << result.status;
  initSignal(result);
}

void RecognitionSystemImpl::onPartial(const PartialResult& result) {
  // Never waits: the lock's holder may be joining this very thread.
  std::unique_lock<std::mutex> lock(systemLock, std::try_to_lock);
  // A partial result that arrives while Start, Stop or another handler holds the lock is dropped,
  // and a timeout status with it.
  if (!lock.owns_lock()) return;
  if (result.status == StatusTimeout) {
    VARLO_LOG(INFO) << "Time out, stop recorder";
    VARLO_MSG(logSignal, "PLUGIN", "WARN", "Recorder time out, stop recorder");
    // Same order as in Stop: the source of the audio first, then its consumers.
    guarded("recorder Stop", [this] { recorder->Stop(); });
    discardRecording(true);
    // The run has ended; this is its thread.
    guarded("recognizer EndRecording", [this] { recognizer->EndRecording(); });
  }
  // Called with systemLock held. The mutex is not recursive, so a slot must not call Start, Stop
  // or StopSwitchStart directly on this thread.
  guarded("partial result handler", [&] { partialSignal(result); });
}

void RecognitionSystemImpl::onFinal(const FinalResult& result) {
  // Waits for the lock, unless its holder is joining the device-check thread,
  // which is this thread: then the report is dropped, as that holder is
  // stopping (or restarting) the capture anyway.
  while (!systemLock.try_lock()) {
    // Polled between short sleeps because the holder may begin joining this thread while it waits;
    // a blocking lock would never notice and both threads would hang.
    if (recorder->JoiningDeviceCheck()) {
      VARLO_LOG(INFO) << "Device error " << result.status << " while the recorder stops, dropped";
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  // Takes over the mutex locked by the loop, so that it is released on every way out.
  std::lock_guard<std::mutex> lock(systemLock, std::adopt_lock);
  if (result.status == StatusDeviceUnplugged) {
    VARLO_LOG(INFO) << "Device unplugged, stop recorder";
    VARLO_MSG(logSignal, "PLUGIN", "WARN", "Device unplugged, stop recorder");
    guarded("recorder Stop", [this] { recorder->Stop(true); });
    // Unlike after a timeout, the recognizer's run has not ended by itself, so it is stopped
    // before EndRecording.
    guarded("recognizer Stop", [this] { recognizer->Stop(); });
    guarded("recognizer EndRecording", [this] { recognizer->EndRecording(); });
    discardRecording(true);
  }
  // Passes on every status, not just an unplugged device, after any cleanup is done. The lock is
  // still held here, so the rule for slots in onPartial applies too.
  guarded("device error handler", [&] { deviceErrorSignal(result); });
}

// Takes no lock, so a message that a component emits while Start or Stop holds systemLock gets
// through without blocking.
void RecognitionSystemImpl::onLog(const std::string& category, const std::string& level, const std::string& message) {
  logSignal(category, level, message);
}

}  // namespace varlo
