/*
 * Carries out the fakes' calls: each recorded one is logged and then runs the hook set under
 * exactly the same text, so a hook that throws cuts off whatever the fake would do next. The log
 * and the hooks have a mutex each, because the facade, the test and the device-check thread may
 * reach them at once. Engine ties the parts together: it builds the fakes on one log, hands them
 * to a real facade and tears both down in a fixed order.
 */
#include "fakes.h"

#include <stdlib.h>

#include <boost/filesystem.hpp>
#include <sstream>
#include <stdexcept>

namespace fakes {

void CallLog::add(const std::string& call) {
  std::lock_guard<std::mutex> lock(mutex);
  list.push_back(call);
}

// Gives a copy made under the lock, so a test can walk it while other threads go on adding.
std::vector<std::string> CallLog::calls() {
  std::lock_guard<std::mutex> lock(mutex);
  return list;
}

void CallLog::clear() {
  std::lock_guard<std::mutex> lock(mutex);
  list.clear();
}

void Hooks::set(const std::string& call, std::function<void()> hook) {
  std::lock_guard<std::mutex> lock(mutex);
  hooks[call] = std::move(hook);
}

void Hooks::run(const std::string& call) {
  // The hook is copied out and run after the lock is released. A hook may therefore wait on a
  // Latch or call set() itself without blocking the hooks of other threads.
  std::function<void()> hook;
  {
    std::lock_guard<std::mutex> lock(mutex);
    auto it = hooks.find(call);
    if (it == hooks.end()) return;
    hook = it->second;
  }
  hook();
}

void Latch::open() {
  std::lock_guard<std::mutex> lock(mutex);
  state = true;
  opened.notify_all();
}

void Latch::wait() {
  std::unique_lock<std::mutex> lock(mutex);
  // The predicate covers spurious wake-ups and an open() that came before the wait.
  opened.wait(lock, [this] { return state; });
}

bool Latch::waitFor(std::chrono::milliseconds bound) {
  std::unique_lock<std::mutex> lock(mutex);
  // False means the bound passed with the gate still closed.
  return opened.wait_for(lock, bound, [this] { return state; });
}

bool Latch::isOpen() {
  std::lock_guard<std::mutex> lock(mutex);
  return state;
}

// Recorder

FakeRecorder::~FakeRecorder() {
  // The thread's body uses this object, and destroying a std::thread that is still joinable ends
  // the process.
  joinDeviceCheck();
  log.add("recorder.~");
}

void FakeRecorder::Start(bool isMicCheck) {
  record(isMicCheck ? "recorder.Start(true)" : "recorder.Start(false)");
  // A thread stays joinable after its body returns, so a second Start begins a new check only once
  // the old one has been joined.
  if (deviceCheckBody && !deviceCheck.joinable()) {
    deviceCheck = std::thread([this] { deviceCheckBody(*this); });
    hooks.run("recorder.Start: device check started");
  }
}

void FakeRecorder::Stop() {
  // Opened before the join, since a body that waits on this latch would otherwise never end and
  // the join would hang. It also precedes the hook, which may throw or wait.
  if (stopRequested) stopRequested->open();
  record("recorder.Stop()");
  joinDeviceCheck();
}

void FakeRecorder::joinDeviceCheck() {
  if (!deviceCheck.joinable()) return;
  joining = true;
  deviceCheck.join();
  joining = false;
}

void FakeRecorder::SetVolume(float v) {
  std::ostringstream call;
  // The stream's formatting decides the hook's name: 1.0f gives "recorder.SetVolume(1)".
  call << "recorder.SetVolume(" << v << ")";
  record(call.str());
  volume = v;
}

void FakeRecorder::AdjustVolume(bool up) {
  record(up ? "recorder.AdjustVolume(up)" : "recorder.AdjustVolume(down)");
  volume = volume + (up ? 0.1f : -0.1f);
}

void FakeRecorder::ConnectVolume(const VolumeSignal::slot_type& slot) {
  record("recorder.ConnectVolume");
  connectOnly(volumeSignal, slot);
}

void FakeRecorder::ConnectAudio(const AudioSignal::slot_type& slot) {
  record("recorder.ConnectAudio");
  audioSignal.connect(slot);
}

void FakeRecorder::ConnectDeviceError(const FinalSignal::slot_type& slot) {
  record("recorder.ConnectDeviceError");
  deviceErrorSignal.connect(slot);
}

void FakeRecorder::ConnectReplayEnd(const FinalSignal::slot_type& slot) {
  record("recorder.ConnectReplayEnd");
  replayEndSignal.connect(slot);
}

void FakeRecorder::ConnectLog(const LogSignal::slot_type& slot) {
  record("recorder.ConnectLog");
  connectOnly(logSignal, slot);
}

float FakeRecorder::GetCurrentVolume() {
  record("recorder.GetCurrentVolume");
  return volume;
}

// Recognizer

void FakeRecognizer::ConnectInit(const InitSignal::slot_type& slot) {
  record("recognizer.ConnectInit");
  // The qualified name reaches the base version; a plain call would recurse into this override.
  Listener::ConnectInit(slot);
}

void FakeRecognizer::ConnectPartial(const PartialSignal::slot_type& slot) {
  record("recognizer.ConnectPartial");
  Listener::ConnectPartial(slot);
}

void FakeRecognizer::ConnectFinal(const FinalSignal::slot_type& slot) {
  record("recognizer.ConnectFinal");
  Listener::ConnectFinal(slot);
}

int32_t FakeRecognizer::AddGrammar(const Grammar&) {
  record("recognizer.AddGrammar");
  // Differs from the 12 of the other overload, so a later "recognizer.SwitchGrammar(12)" in the
  // log tells which one supplied the id.
  return 11;
}

int32_t FakeRecognizer::AddGrammar(const Grammar&, const GrammarOptions& options) {
  record("recognizer.AddGrammar(options)");
  lastOptions = options;
  return 12;
}

bool FakeRecognizer::RestartFrom(const std::string& word) {
  record("recognizer.RestartFrom(" + word + ")");
  return word == "yes";
}

void FakeRecognizer::ConnectLog(const LogSignal::slot_type& slot) {
  record("recognizer.ConnectLog");
  connectOnly(logSignal, slot);
}

void FakeRecognizer::emitPartial(int32_t status) {
  PartialRecognitionResult result;
  result.status = status;
  result.hyp = "yes";
  partialSignal(result);
}

// Encoder

std::string FakeEncoder::GetResult(int* durationMs) {
  record("encoder.GetResult");
  // With setsDuration false the caller's variable keeps whatever it held before.
  if (setsDuration) *durationMs = duration;
  return encoded;
}

FlvWriter& FakeEncoder::GetFlvWriter() { throw std::logic_error("the facade never asks for the FLV writer"); }

const unsigned char* FakeEncoder::GetFlacData(int* byteCount) {
  *byteCount = 0;
  return nullptr;
}

void FakeEncoder::ConnectLog(const LogSignal::slot_type& slot) {
  record("encoder.ConnectLog");
  connectOnly(logSignal, slot);
}

// Microphone checker

void FakeMicChecker::Start(bool computeSnr) { record(computeSnr ? "micChecker.Start(true)" : "micChecker.Start(false)"); }

MicCheckResult FakeMicChecker::GetResult() {
  record("micChecker.GetResult");
  MicCheckResult result;
  result.snr = snr;
  result.valid = true;
  return result;
}

void FakeMicChecker::ConnectAdjustVolume(const AdjustVolumeSignal::slot_type& slot) {
  record("micChecker.ConnectAdjustVolume");
  connectOnly(adjustVolumeSignal, slot);
}

void FakeMicChecker::ConnectLog(const LogSignal::slot_type& slot) {
  record("micChecker.ConnectLog");
  connectOnly(logSignal, slot);
}

// Engine

Engine::Engine(uint32_t recognizerCapacity, int recognizerBuffer, uint32_t encoderCapacity, int encoderBuffer)
    : recorder(new FakeRecorder(log, hooks)),
      recognizer(new FakeRecognizer(log, hooks, recognizerCapacity, recognizerBuffer)),
      encoder(new FakeEncoder(log, hooks, encoderCapacity, encoderBuffer)),
      micChecker(new FakeMicChecker(log, hooks)) {
  // Comes before the facade is built, so TEMP already points at the test folder during its
  // construction.
  testTempFolder();
  facade.reset(new RecognitionSystemImpl(recorder, recognizer, encoder, micChecker));
  // Drops the calls made while the facade was being built; a test starts with an empty log.
  log.clear();
}

Engine::~Engine() {
  // The facade goes first, while the log and hooks its calls end in still exist. The fakes hold
  // both by reference, so none may outlive the Engine.
  facade.reset();
  recorder->joinDeviceCheck();
}

namespace {
std::string madeFolder;
}

std::string testTempFolder() {
  if (madeFolder.empty()) {
    char pattern[] = "/tmp/varlo-facade-test-XXXXXX";
    if (mkdtemp(pattern) == nullptr) throw std::runtime_error("cannot make a temporary folder");
    madeFolder = pattern;
    // The handler captures nothing, as atexit takes a plain function pointer; hence the folder's
    // name at namespace scope. The error_code overload keeps a failed removal from throwing during
    // exit.
    std::atexit([] {
      boost::system::error_code ignored;
      boost::filesystem::remove_all(madeFolder, ignored);
    });
    setenv("TEMP", madeFolder.c_str(), 1);
  }
  return madeFolder;
}

}  // namespace fakes
