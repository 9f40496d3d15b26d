/*
 * Runs the real engine against simulated audio devices and gathers what it reports, so that tests
 * can wait for events and judge recordings. A rig supplies the devices, Engine owns the
 * recognition system, and Events receives its callbacks, guarding lists with a mutex and counting
 * blocks and partial results with atomics. An Engine connects its events on construction, and
 * init() must succeed before the command grammar can be used. Tests take a block count before
 * Start and compare the stop result with the blocks added since. The thread and file counts read
 * /proc, so they need Linux.
 */
#include "engine_on_rig.h"

#include "encoder/encoder_support.h"
#include "support/spoken_audio.h"

#include <dirent.h>
#include <unistd.h>
#include <portaudiocpp/Exception.hxx>
#include <sphinxbase/err.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>

namespace reliability {

using namespace varlo;

// These strings both name the devices when the rig is built and select them later, as in
// lose(MIC), so both uses must share the constant.
const char* const MIC = "Microphone (USB Audio Device)";
const char* const SPEAKERS = "Speakers (Onboard)";

namespace {

// The engine's temporary folder (TEMP) is a fresh folder of the process.
struct TempFolder {
  std::string path;
  TempFolder() {
    const char* base = std::getenv("TMPDIR");
    path = std::string(base && *base ? base : "/tmp") + "/varlo-reliability-XXXXXX";
    // mkdtemp replaces the six X characters in place, hence the writable buffer. This runs during
    // static initialisation, before a test exists that could fail, so an error aborts the process.
    if (mkdtemp(&path[0]) == nullptr) std::abort();
    setenv("TEMP", path.c_str(), 1);
  }
  ~TempFolder() {
    // Removes the folder by its stored path, not by TEMP, which a test may have pointed elsewhere
    // in the meantime.
    const std::string command = "rm -rf '" + path + "'";
    if (std::system(command.c_str()) != 0) std::fprintf(stderr, "could not remove %s\n", path.c_str());
  }
};
const TempFolder tempFolder;

// Skipping names with a leading dot leaves out "." and "..". A folder that cannot be opened counts
// as 0.
size_t entries(const char* folder) {
  DIR* dir = opendir(folder);
  if (!dir) return 0;
  size_t n = 0;
  while (dirent* e = readdir(dir))
    if (e->d_name[0] != '.') ++n;
  closedir(dir);
  return n;
}

}  // namespace

std::vector<short> samplesOf(const std::string& file) { return rig::readSamples(file); }

std::string spokenCommand() {
  // The static initialiser runs once, even with several threads calling, and later calls return
  // the same path.
  static const std::string file = [] {
    const std::string speech = rig::speak("open the door", rig::scratchFolder(), "open-the-door");
    std::vector<short> all = testsupport::silence(0.5, 1);
    const std::vector<short> words = rig::readSamples(speech);
    all.insert(all.end(), words.begin(), words.end());
    const std::vector<short> after = testsupport::silence(0.5, 2);
    all.insert(all.end(), after.begin(), after.end());
    const std::string path = rig::scratchFolder() + "/command.raw";
    rig::writeSamples(path, all);
    return path;
  }();
  return file;
}

std::string longSpeech() {
  static const std::string file = [] {
    // Whole copies are appended until there are at least 960000 samples, 60 s at 16000 a second,
    // so the file may run over but never ends in mid-command.
    const std::vector<short> once = rig::readSamples(spokenCommand());
    std::vector<short> all;
    while (all.size() < 60 * 16000) all.insert(all.end(), once.begin(), once.end());
    const std::string path = rig::scratchFolder() + "/long-speech.raw";
    rig::writeSamples(path, all);
    return path;
  }();
  return file;
}

std::string noiseFile(double seconds) {
  // The name carries the length in milliseconds, so 1.5 s gives noise-1500.raw, and a later
  // request for the same length reuses the file.
  const std::string path = rig::scratchFolder() + "/noise-" + std::to_string(static_cast<long>(seconds * 1000)) + ".raw";
  if (!std::ifstream(path)) rig::writeSamples(path, testsupport::silence(seconds, 3));
  return path;
}

// Takes the lock itself, so a caller must not already hold the mutex, which is not recursive.
void Events::add(std::vector<int>& list, int value) {
  std::lock_guard<std::mutex> lock(mutex);
  list.push_back(value);
  changed.notify_all();
}

// The callbacks capture this, so the Events object must outlive the engine. Engine ensures that by
// declaring events before its engine pointer.
void Events::connect(RecognitionSystem& engine) {
  engine.ConnectInit([this](const InitResult& r) { add(inits_, r.status); });
  engine.ConnectPartial([this](const PartialResult& r) {
    ++partialCount;
    if (r.status != StatusOk) add(partialStatuses_, r.status);
  });
  engine.ConnectSegmentation([this](const FinalResult&) {
    std::lock_guard<std::mutex> lock(mutex);
    ++segmentations_;
    changed.notify_all();
  });
  engine.ConnectDeviceError([this](const FinalResult& r) { add(deviceErrors_, r.status); });
  engine.ConnectReplayEnd([this](const FinalResult& r) { add(replayEnds_, r.status); });
  engine.ConnectVolume([this](short) {
    // On the audio callback thread: one per block, so only a counter; the
    // waiters poll it.
    ++levels;
  });
  engine.ConnectLog([this](const std::string& c, const std::string& l, const std::string& m) {
    std::lock_guard<std::mutex> lock(mutex);
    // A FLAC copy can run to megabytes, so only the count and the latest one are kept. Other
    // messages are stored up to 10000, and later ones are dropped.
    if (c == "PLUGIN_FLAC") {
      ++flacCopies_;
      lastFlacCopy_ = m;
    } else if (logs_.size() < 10000) {
      logs_.push_back(c + "|" + l + "|" + m);
    }
    changed.notify_all();
  });
}

// Returns a copy made under the lock, so the caller can walk it while callbacks go on appending.
// The other list accessors do the same.
std::vector<int> Events::inits() {
  std::lock_guard<std::mutex> lock(mutex);
  return inits_;
}
std::vector<int> Events::deviceErrors() {
  std::lock_guard<std::mutex> lock(mutex);
  return deviceErrors_;
}
std::vector<int> Events::replayEnds() {
  std::lock_guard<std::mutex> lock(mutex);
  return replayEnds_;
}
std::vector<int> Events::partialStatuses() {
  std::lock_guard<std::mutex> lock(mutex);
  return partialStatuses_;
}
size_t Events::segmentations() {
  std::lock_guard<std::mutex> lock(mutex);
  return segmentations_;
}
std::vector<std::string> Events::logs() {
  std::lock_guard<std::mutex> lock(mutex);
  return logs_;
}

size_t Events::flacCopies() {
  std::lock_guard<std::mutex> lock(mutex);
  return flacCopies_;
}
std::string Events::lastFlacCopy() {
  std::lock_guard<std::mutex> lock(mutex);
  return lastFlacCopy_;
}

bool Events::waitFor(const std::function<bool()>& condition, std::chrono::milliseconds bound) {
  // The condition reads through the locking accessors; levels come without
  // a notification, so look again every few milliseconds anyway.
  const auto deadline = std::chrono::steady_clock::now() + bound;
  // The condition runs without the mutex held, because the accessors lock it. A notification that
  // slips in between the check and the wait costs at most the 5 ms. Testing before looking at the
  // clock gives even a zero bound one try.
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::unique_lock<std::mutex> lock(mutex);
    changed.wait_for(lock, 5ms);
  }
  return true;
}

// n is a total since the events were connected, not a number of further blocks. With 120 recorded,
// waiting for six more means passing 126.
bool Events::waitBlocks(size_t n, std::chrono::milliseconds bound) {
  return waitFor([&] { return levels >= n; }, bound);
}

Engine::Engine() {
  err_set_logfp(NULL);  // the decoder library's chatter
  engine.reset(createRecognitionSystem());
  // Connected before Init can be called, so the init result cannot be missed.
  events.connect(*engine);
}

Engine::~Engine() {
  if (engine) destroy();
}

void Engine::init() {
  // Remembering the earlier count makes a repeated init wait for its own result and not accept an
  // old one. A failed ASSERT only leaves this function, so the caller carries on with commands
  // unchanged.
  const size_t before = events.inits().size();
  engine->Init(VARLO_PLUGIN_ROOT);
  ASSERT_TRUE(events.waitFor([&] { return events.inits().size() > before; }, 60000ms)) << "no init result";
  ASSERT_EQ(events.inits().back(), StatusOk);
  engine->AddDictionary(commandWords());
  commands = engine->AddGrammar(commandGrammar(), 50);
  engine->SwitchGrammar(commands);
}

void Engine::destroy() {
  // Leaves the pointer null, so the destructor does not delete again and operator-> must not be
  // used afterwards.
  withinBound("deleting the engine", [&] { engine.reset(); });
}

void expectAWholeRecording(Engine& e) {
  const size_t before = e.events.recordedBlocks();
  ASSERT_FALSE(failsAsScriptError([&] { e->Start(false); })) << "Start failed";
  ASSERT_TRUE(e.events.waitBlocks(before + 6)) << "no audio";
  FinalRecordingResult result;
  ASSERT_FALSE(failsAsScriptError([&] { result = e->Stop(); })) << "Stop failed";
  // The count is read after Stop, so blocks that arrived beyond the six waited for are included.
  EXPECT_EQ(recordingProblem(result, e.events.recordedBlocks() - before), "");
}

std::unique_ptr<rig::Rig> makeRig(const std::string& sound, bool paced) {
  std::unique_ptr<rig::Rig> r(new rig::Rig({rig::microphone(MIC, sound), rig::speaker(SPEAKERS)}, MIC, SPEAKERS));
  r->setPaced(paced);
  return r;
}

size_t threadCount() {
  // ThreadSanitizer starts a thread of its own with the first other thread.
  static const bool warmedUp = [] {
    std::thread([] {}).join();
    return true;
  }();
  (void)warmedUp;
  return entries("/proc/self/task");
}

// The count includes the descriptor that the listing itself holds open, so compare it only with
// another count from here.
size_t openFileCount() { return entries("/proc/self/fd"); }

// A count already below n is returned at once as it is, so a caller testing for equality also
// notices missing threads.
size_t settleThreads(size_t n, std::chrono::milliseconds bound) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  size_t count = threadCount();
  while (count > n && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(10ms);
    count = threadCount();
  }
  if (count > n) testsupport::printThreads();
  return count;
}

// A block has 800 samples and a 20 ms frame 320. The integer division must come before the
// multiplication by 20 to drop a partial frame: 7 blocks are 5600 samples, 17 whole frames, 340 ms
// and not 350.
int expectedAudioTime(size_t blocks) { return static_cast<int>(blocks * 800 / 320 * 20); }

std::string recordingProblem(const FinalRecordingResult& result, size_t blocks) {
  const int expected = expectedAudioTime(blocks);
  if (result.audioTime != std::to_string(expected))
    return "audio time " + result.audioTime + " for " + std::to_string(blocks) + " blocks, not " +
           std::to_string(expected);
  const testsupport::ParsedFlv flv = testsupport::parseFlv(testsupport::base64Decode(result.encodedData));
  if (!flv.ok) return "the recording is no whole FLV stream";
  // With one tag per 20 ms frame, 340 ms needs exactly 17 tags.
  if (flv.tags.size() * 20 != static_cast<size_t>(expected))
    return std::to_string(flv.tags.size()) + " FLV tags for " + std::to_string(expected) + " ms";
  return "";
}

// Both handlers are empty and fall through to the final return. Tests ignore the result where
// success and a script error are equally acceptable.
bool failsAsScriptError(const std::function<void()>& call) {
  try {
    call();
    return false;
  } catch (const BaseException&) {
  } catch (const portaudio::PaException&) {
  }
  return true;
}

long fromEnvironment(const char* name, long otherwise) {
  const char* value = std::getenv(name);
  if (!value || !*value) return otherwise;
  char* end = nullptr;
  const long n = std::strtol(value, &end, 10);
  // The whole string must be a positive number: "7" gives 7, while "7s", "0" and "-3" give the
  // default.
  return end && *end == '\0' && n > 0 ? n : otherwise;
}

}  // namespace reliability
