// A bounded soak of the real engine on the rig: several engines (pages)
// side by side run start-stop cycles on real-time speech, then lose their
// microphone again and again. Every recording must hold all of its audio,
// nothing may wait for ever, and afterwards no thread and no open file is
// left (the AddressSanitizer build adds the leak check at exit).
//
// The short form is the default; the long form:
//   VARLO_SOAK_CYCLES=1000 VARLO_SOAK_LOSSES=1000 VARLO_SOAK_SECONDS=1800 ./reliability_soak_test
// (the losses count what the engines see: each loss of the shared
// microphone is one for every engine).
// VARLO_SOAK_ENGINES (10) sets how many engines share the work and
// VARLO_SOAK_SECONDS (600) bounds the time: past it no new cycle starts.
#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "engine_on_rig.h"

using namespace reliability;
using namespace varlo;

namespace {

typedef std::chrono::steady_clock Clock;

struct Settings {
  long cycles = fromEnvironment("VARLO_SOAK_CYCLES", 100);
  long losses = fromEnvironment("VARLO_SOAK_LOSSES", 20);
  long engines = fromEnvironment("VARLO_SOAK_ENGINES", 10);
  std::chrono::seconds bound{fromEnvironment("VARLO_SOAK_SECONDS", 600)};
};

// Problems found on the engines' threads, reported at the end.
class Problems {
 public:
  void add(const std::string& problem) {
    std::lock_guard<std::mutex> lock(mutex);
    if (list.size() < 20) list.push_back(problem);
    ++count;
  }
  void report() {
    std::lock_guard<std::mutex> lock(mutex);
    for (const std::string& p : list) ADD_FAILURE() << p;
    EXPECT_EQ(count, 0) << "problems in all";
  }

 private:
  std::mutex mutex;
  std::vector<std::string> list;
  int count = 0;
};

// One recording of a few blocks; false after a problem.
bool cycle(Engine& e, std::mt19937& random, Problems& problems, const std::string& who) {
  const size_t blocks = std::uniform_int_distribution<size_t>(2, 12)(random);
  const size_t before = e.events.recordedBlocks();
  const size_t segmentations = e.events.segmentations();
  try {
    e->Start(false);
    if (!e.events.waitBlocks(before + blocks)) {
      problems.add(who + ": no audio");
      return false;
    }
    const FinalRecordingResult result = e->Stop();
    const std::string problem = recordingProblem(result, e.events.recordedBlocks() - before);
    if (!problem.empty()) problems.add(who + ": " + problem);
    if (e.events.segmentations() != segmentations + 1) problems.add(who + ": no segmentation for the recording");
    return problem.empty();
  } catch (const std::exception& error) {
    problems.add(who + ": " + error.what());
    return false;
  }
}

// Runs the work for every engine at once, each on a thread of its own (its
// page's browser thread).
void onEveryEngine(size_t engines, const std::function<void(size_t)>& work) {
  std::vector<std::thread> pages;
  for (size_t i = 0; i < engines; ++i) pages.emplace_back(work, i);
  for (std::thread& page : pages) page.join();
}

TEST(Soak, CyclesAndDeviceLossesLeaveNothingBehind) {
  const Settings settings;
  const size_t threadsBefore = threadCount();
  const size_t filesBefore = openFileCount();
  const Clock::time_point deadline = Clock::now() + settings.bound;
  std::atomic<long> cyclesHeld{0};
  long lossesHeld = 0;
  Problems problems;
  {
    auto theRig = makeRig(longSpeech(), true);
    std::vector<std::unique_ptr<Engine>> engines;
    for (long i = 0; i < settings.engines; ++i) {
      engines.emplace_back(new Engine);
      engines.back()->init();
    }
    ASSERT_FALSE(HasFatalFailure());
    Clock::time_point phase = Clock::now();
    auto lap = [&](const char* what) {
      const Clock::time_point now = Clock::now();
      std::printf("%s: %.1f s\n", what, std::chrono::duration<double>(now - phase).count());
      phase = now;
    };
    lap("engines made");

    // Start-stop cycles, shared out among the engines.
    std::atomic<long> cyclesTaken{0};
    withinBound("the start-stop cycles", [&] {
      onEveryEngine(engines.size(), [&](size_t i) {
        std::mt19937 random(static_cast<unsigned>(i + 1));
        while (cyclesTaken++ < settings.cycles && Clock::now() < deadline) {
          if (!cycle(*engines[i], random, problems, "engine " + std::to_string(i))) return;
          ++cyclesHeld;
        }
      });
    }, settings.bound + std::chrono::seconds(120));
    lap("cycles");

    // Device losses: the engines share the microphone, so one loss is a loss
    // for each of them; each reports it once and records again afterwards.
    withinBound("the device losses", [&] {
      while (lossesHeld < settings.losses && Clock::now() < deadline) {
        std::vector<size_t> reports;
        for (auto& e : engines) {
          reports.push_back(e->events.deviceErrors().size());
          (*e)->Start(false);
        }
        for (auto& e : engines) ASSERT_TRUE(e->events.waitBlocks(e->events.recordedBlocks() + 2));
        theRig->lose(MIC);
        for (size_t i = 0; i < engines.size(); ++i) {
          Events& events = engines[i]->events;
          if (!events.waitFor([&] { return events.deviceErrors().size() > reports[i]; }))
            problems.add("engine " + std::to_string(i) + ": a lost microphone was not reported");
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1100));  // a second report would come by now
        for (size_t i = 0; i < engines.size(); ++i) {
          const std::vector<int> errors = engines[i]->events.deviceErrors();
          if (errors.size() != reports[i] + 1 || errors.back() != StatusDeviceUnplugged)
            problems.add("engine " + std::to_string(i) + ": " + std::to_string(errors.size() - reports[i]) +
                         " reports of one loss");
          // The page's Stop after the loss returns what is left: nothing.
          (*engines[i])->Stop();
        }
        theRig->restore(MIC);
        lossesHeld += static_cast<long>(engines.size());
      }
    }, settings.bound + std::chrono::seconds(120));
    lap("device losses");

    // Each engine still records whole recordings after all that.
    withinBound("the last cycles", [&] {
      onEveryEngine(engines.size(), [&](size_t i) {
        std::mt19937 random(static_cast<unsigned>(100 + i));
        cycle(*engines[i], random, problems, "engine " + std::to_string(i));
      });
    });
    lap("last cycle");
    for (auto& e : engines) e->destroy();
    lap("engines destroyed");
  }
  problems.report();
  RecordProperty("cycles", static_cast<int>(cyclesHeld));
  RecordProperty("losses", static_cast<int>(lossesHeld));
  std::printf("held %ld start-stop cycles and %ld device losses on %ld engines\n", cyclesHeld.load(), lossesHeld,
              settings.engines);
  if (Clock::now() >= deadline) std::printf("the time bound ended the soak early\n");
  EXPECT_GT(cyclesHeld, 0);
  EXPECT_EQ(settleThreads(threadsBefore), threadsBefore) << "threads left behind";
  EXPECT_EQ(openFileCount(), filesBefore) << "files left open";
}

}  // namespace
