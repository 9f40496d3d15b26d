#pragma once
// The real engine (createRecognitionSystem) on the audio rig, what it sends
// back, and the checks that a run left nothing behind.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "rig/rig.h"
#include "support/command_grammar.h"
#include "support/within_bound.h"
#include "varlo/recognition_system.h"

namespace reliability {

using namespace std::chrono_literals;

extern const char* const MIC;       // the USB microphone the recorder chooses
extern const char* const SPEAKERS;

using testsupport::commandGrammar;
using testsupport::commandWords;

// Sound files made once per process in the rig's scratch folder.
std::string spokenCommand();                 // quiet, "open the door", quiet: about 2 s
std::string longSpeech();                    // the command again and again: about 60 s
std::string noiseFile(double seconds);       // quiet room noise
// Test speech as samples.
std::vector<short> samplesOf(const std::string& file);

// Everything the engine sends to the plug-in's slots, from whichever thread.
class Events {
 public:
  void connect(varlo::RecognitionSystem& engine);

  std::vector<int> inits();
  std::vector<int> deviceErrors();
  std::vector<int> replayEnds();
  std::vector<int> partialStatuses();  // only those other than 0
  size_t partials() { return partialCount; }
  size_t segmentations();
  // One level per recorded block: the blocks the recorder pushed.
  size_t recordedBlocks() { return levels; }
  std::vector<std::string> logs();
  // The FLAC copies sent ("PLUGIN_FLAC" log messages), and the latest one.
  size_t flacCopies();
  std::string lastFlacCopy();

  // Waits at most the bound for the condition (which may use the accessors).
  bool waitFor(const std::function<bool()>& condition, std::chrono::milliseconds bound = 20000ms);
  bool waitBlocks(size_t n, std::chrono::milliseconds bound = 20000ms);

 private:
  void add(std::vector<int>& list, int value);

  std::mutex mutex;
  std::condition_variable changed;
  std::vector<int> inits_, deviceErrors_, replayEnds_, partialStatuses_;
  size_t segmentations_ = 0;
  std::vector<std::string> logs_;
  size_t flacCopies_ = 0;
  std::string lastFlacCopy_;
  std::atomic<size_t> partialCount{0};
  std::atomic<size_t> levels{0};
};

// One engine on the caller's rig, initialised with the build's models, with
// the command grammar selected.
class Engine {
 public:
  Engine();
  ~Engine();
  varlo::RecognitionSystem& operator*() { return *engine; }
  varlo::RecognitionSystem* operator->() { return engine.get(); }
  // Init with the build's plug-in folder; waits for the models.
  void init();
  // Deletes the engine (the plug-in's shut-down), within a bound.
  void destroy();
  bool alive() const { return engine != nullptr; }

  Events events;
  int32_t commands = -1;

 private:
  std::unique_ptr<varlo::RecognitionSystem> engine;
};

// The usual rig: the USB microphone playing the sound and the speakers.
std::unique_ptr<rig::Rig> makeRig(const std::string& sound, bool paced);

// A recording after whatever came before: Start and Stop succeed, blocks
// arrive and the result holds every whole frame of them.
void expectAWholeRecording(Engine& e);

// Threads and open files of this process.
size_t threadCount();
size_t openFileCount();

// Waits for the thread count to come down to at most n (threads that are
// ending), and returns the last count; prints where the threads are when
// more are left.
size_t settleThreads(size_t n, std::chrono::milliseconds bound = 10000ms);

using testsupport::withinBound;

// The recording's length in milliseconds that the encoder gives for the
// blocks pushed: every whole 20 ms frame of them.
int expectedAudioTime(size_t blocks);

// What is wrong with a stop result for the blocks pushed since the start
// (empty when nothing): the duration of every whole frame, and the FLV
// stream holding one tag per frame.
std::string recordingProblem(const varlo::FinalRecordingResult& result, size_t blocks);

// Runs a script call: true when it failed with one of the engine's exceptions
// or the audio library's (what the plug-in turns into a script error); any
// other exception goes on to the test.
bool failsAsScriptError(const std::function<void()>& call);

// A number from the environment, else the default.
long fromEnvironment(const char* name, long otherwise);

}  // namespace reliability
