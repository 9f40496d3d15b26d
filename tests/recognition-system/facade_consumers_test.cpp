// The facade over the real recognizer, encoder and microphone checker, fed
// block by block by a stand-in recorder that the test drives: how their
// threads end when they are stopped, and what that leaves of a recording.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sphinxbase/err.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "fakes.h"
#include "logging/logging.h"
#include "recognizer/recognizer_impl.h"
#include "recognizer/speech.h"
#include "support/command_grammar.h"

using namespace varlo;
using namespace fakes;
using namespace std::chrono_literals;
using recognizer_test::concat;
using recognizer_test::silence;

namespace {

typedef std::chrono::steady_clock Clock;

const boost::filesystem::path& speechFolder() {
  static const boost::filesystem::path folder = boost::filesystem::path(testTempFolder()) / "speech";
  boost::filesystem::create_directories(folder);
  return folder;
}

std::vector<short> said(const std::string& text, double silenceAfter = 0.6) {
  return concat({silence(0.3), recognizer_test::speech(speechFolder(), text), silence(silenceAfter, 2)});
}

size_t threadCount() {
  // ThreadSanitizer starts a thread of its own with the first other thread.
  static const bool warmedUp = [] {
    std::thread([] {}).join();
    return true;
  }();
  (void)warmedUp;
  size_t n = 0;
  if (DIR* dir = opendir("/proc/self/task")) {
    while (dirent* e = readdir(dir))
      if (e->d_name[0] != '.') ++n;
    closedir(dir);
  }
  return n;
}

// The count once threads that are ending have gone (at most 10 s).
size_t settledThreadCount(size_t atMost) {
  const auto deadline = Clock::now() + 10s;
  while (threadCount() > atMost && Clock::now() < deadline) std::this_thread::sleep_for(5ms);
  return threadCount();
}

// Everything the facade sends to the plug-in's slots, in order.
struct Received {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::string> events;  // partial results, segmentations, log messages
  std::vector<int> inits;
  std::vector<int> partialStatuses;
  std::vector<std::string> segmentations;  // each as "word first-last ..." per utterance
  std::vector<std::string> flacCopies;
  std::vector<std::string> messages;
  std::vector<int> deviceErrors;

  void connect(RecognitionSystem& facade) {
    facade.ConnectInit([this](const InitResult& r) { add([&] { inits.push_back(r.status); }); });
    facade.ConnectPartial([this](const PartialResult& r) {
      const auto& p = dynamic_cast<const PartialRecognitionResult&>(r);
      add([&] {
        partialStatuses.push_back(r.status);
        events.push_back("partial " + std::to_string(r.status) + " " + p.hyp);
      });
    });
    facade.ConnectSegmentation([this](const FinalResult& r) {
      std::string text;
      for (const std::vector<Segment>& utterance : dynamic_cast<const FinalSegmentationResult&>(r).segments) {
        for (const Segment& s : utterance)
          text += s.word + " " + std::to_string(s.startFrame) + "-" + std::to_string(s.endFrame) + " ";
        text += "| ";
      }
      add([&] {
        segmentations.push_back(text);
        events.push_back("segmentation " + text);
      });
    });
    facade.ConnectDeviceError([this](const FinalResult& r) { add([&] { deviceErrors.push_back(r.status); }); });
    facade.ConnectLog([this](const std::string& c, const std::string& l, const std::string& m) {
      add([&] {
        if (c == "PLUGIN_FLAC") flacCopies.push_back(m);
        messages.push_back(m);
        events.push_back("log " + c + "|" + l + "|" + m);
      });
    });
  }
  void add(const std::function<void()>& change) {
    std::lock_guard<std::mutex> lock(mutex);
    change();
    changed.notify_all();
  }
  template <typename Condition>
  bool waitFor(Condition condition, std::chrono::seconds bound = 120s) {
    std::unique_lock<std::mutex> lock(mutex);
    return changed.wait_for(lock, bound, condition);
  }
  size_t count(const std::string& messagePrefix) {
    std::lock_guard<std::mutex> lock(mutex);
    size_t n = 0;
    for (const std::string& m : messages) n += m.rfind(messagePrefix, 0) == 0;
    return n;
  }
};

class RealConsumers {
 public:
  RealConsumers() {
    err_set_logfp(NULL);  // the decoder library's chatter
    testTempFolder();
    recorder.reset(new FakeRecorder(log, hooks));
    recognizer = createRecognizer(800);
    encoder = createEncoder(320);
    micChecker = createMicChecker(800);
    facade.reset(new RecognitionSystemImpl(recorder, recognizer, encoder, micChecker));
    got.connect(*facade);
    facade->Init(VARLO_BINARY_DIR "/plugin-root");
    EXPECT_TRUE(got.waitFor([&] { return !got.inits.empty(); })) << "no init result";
    EXPECT_EQ(got.inits, std::vector<int>{StatusOk});
    facade->AddDictionary(testsupport::commandWords());
    commands = facade->AddGrammar(testsupport::commandGrammar(), 50);
    facade->SwitchGrammar(commands);
  }

  // Pushes the samples in whole blocks, as the recorder's callback does, and
  // waits until every consumer has taken them all.
  size_t push(std::vector<short> samples) {
    // Whole blocks and whole Speex frames, so that every buffer empties.
    samples.resize((samples.size() + 1599) / 1600 * 1600, 0);
    const size_t blocks = samples.size() / 800;
    size_t decoded = 0;
    {
      std::lock_guard<std::mutex> lock(got.mutex);
      decoded = got.partialStatuses.size();
    }
    for (size_t i = 0; i < samples.size(); i += 800) recorder->audioSignal(samples.data() + i);
    EXPECT_TRUE(got.waitFor([&] { return got.partialStatuses.size() >= decoded + blocks; })) << "not decoded";
    encoder->WaitEmpty();
    micChecker->WaitEmpty();
    return blocks;
  }

  // Ends every component: the plug-in's shut-down.
  void destroy() {
    facade.reset();
    micChecker.reset();
    encoder.reset();
    recognizer.reset();
    recorder.reset();
  }

  CallLog log;
  Hooks hooks;
  boost::shared_ptr<FakeRecorder> recorder;
  boost::shared_ptr<Recognizer> recognizer;
  boost::shared_ptr<Encoder> encoder;
  boost::shared_ptr<MicChecker> micChecker;
  std::unique_ptr<RecognitionSystemImpl> facade;
  Received got;
  int32_t commands = -1;
};

class FacadeConsumers : public ::testing::Test {
 protected:
  void SetUp() override { pluginLogLevel = 100; }  // every FLAC copy and log message goes out
  void TearDown() override { pluginLogLevel = 0; }
};

TEST_F(FacadeConsumers, TheSameRecordingGivesTheSameResultsWhetherTheConsumersWereWokenOrTimedOut) {
  struct Outcome {
    FinalRecordingResult result;
    std::vector<std::string> events, segmentations, flacCopies;
    size_t blocks = 0;
  };
  const std::vector<short> recording = said("open the door");
  auto record = [&](bool leftToTimeOut) {
    RealConsumers e;
    Outcome o;
    e.facade->Start(true);
    o.blocks = e.push(recording);
    // Every consumer's wait for the next block passes its deadline: the
    // three threads end as they did before a stop could wake them.
    if (leftToTimeOut) std::this_thread::sleep_for(2500ms);
    o.result = e.facade->Stop();
    std::lock_guard<std::mutex> lock(e.got.mutex);
    o.events = e.got.events;
    o.segmentations = e.got.segmentations;
    o.flacCopies = e.got.flacCopies;
    return o;
  };
  const Outcome woken = record(false);
  const Outcome timedOut = record(true);

  EXPECT_EQ(woken.result.audioTime, std::to_string(woken.blocks * 800 / 320 * 20));  // every frame
  ASSERT_EQ(woken.segmentations.size(), 1u);
  EXPECT_NE(woken.segmentations[0].find("open"), std::string::npos) << woken.segmentations[0];
  ASSERT_EQ(woken.flacCopies.size(), 1u);

  EXPECT_EQ(timedOut.result.encodedData, woken.result.encodedData);
  EXPECT_EQ(timedOut.result.audioTime, woken.result.audioTime);
  EXPECT_EQ(timedOut.result.volume, woken.result.volume);
  EXPECT_EQ(timedOut.result.snr, woken.result.snr);
  EXPECT_EQ(timedOut.segmentations, woken.segmentations);
  EXPECT_EQ(timedOut.flacCopies, woken.flacCopies);
  EXPECT_EQ(timedOut.events, woken.events);
}

// After a stop the producer is quiet, so each consumer's thread waits for a
// block that will not come; the stopping side wakes it. None of these waits
// out the 2 s deadline, and each ends with the consumers' threads ended
// (StopSwitchStart with the new ones running).
TEST_F(FacadeConsumers, EveryWayOfStoppingEndsTheConsumersAtOnce) {
  struct Way {
    const char* name;
    std::function<void(RealConsumers&)> prepare;  // not timed
    std::function<void(RealConsumers&)> stop;
    size_t threadsLeft;  // consumer threads running afterwards
  } ways[] = {
      {"Stop", nullptr, [](RealConsumers& e) { e.facade->Stop(); }, 0},
      {"StopSwitchStart", nullptr, [](RealConsumers& e) { e.facade->StopSwitchStart(e.commands); }, 3},
      {"the time-out",
       // Quiet room noise up to two blocks short of the recognizer's time-out.
       [](RealConsumers& e) {
         size_t decoded = 0;
         {
           std::lock_guard<std::mutex> lock(e.got.mutex);
           decoded = e.got.partialStatuses.size();
         }
         e.push(silence((3268 - decoded) * 0.05, 4));
       },
       [](RealConsumers& e) {
         const std::vector<short> last = silence(0.1, 5);
         for (size_t i = 0; i < last.size(); i += 800) e.recorder->audioSignal(last.data() + i);
         EXPECT_TRUE(e.got.waitFor([&] { return !e.got.partialStatuses.empty() &&
                                                e.got.partialStatuses.back() == StatusTimeout; }));
       },
       0},
      {"a lost microphone", nullptr,
       [](RealConsumers& e) { std::thread([&] { e.recorder->reportDeviceLoss(); }).join(); }, 0},
      {"shut-down", nullptr, [](RealConsumers& e) { e.destroy(); }, 0},
  };
  for (const Way& way : ways) {
    const size_t before = threadCount();
    RealConsumers e;
    ASSERT_EQ(settledThreadCount(before), before) << "the models' loading thread";
    e.facade->Start(false);
    EXPECT_EQ(threadCount(), before + 3) << way.name;
    e.push(said("open the door"));
    if (way.prepare) way.prepare(e);
    const Clock::time_point stopping = Clock::now();
    withinBound(way.name, [&] { way.stop(e); });
    // The wait ends well before the deadline of the wait for audio.
    EXPECT_LT(Clock::now() - stopping, 2s) << way.name;
    EXPECT_EQ(settledThreadCount(before + way.threadsLeft), before + way.threadsLeft) << way.name;
    if (e.facade) withinBound("the last Stop", [&] { e.facade->Stop(); });
  }
}

// Leftover audio re-used at the start of a run is the audio behind the last
// word of the run before, decoded again when a grammar switch cut into it.
// A recording that ended has no such audio for the next one, however soon
// the next Start comes. The recognizer's clock stands still here, so only
// that rule decides, not how fast the calls follow each other.
TEST_F(FacadeConsumers, StopSwitchStartReusesTheLeftoverAndAStartAfterAStopDoesNot) {
  RealConsumers e;
  e.facade->AddDictionary({{"7", "S EH V AH N"}});
  const int32_t digitGrammar = e.facade->AddGrammar(testsupport::sevenGrammar());
  e.facade->SwitchGrammar(digitGrammar);
  const boost::posix_time::ptime now = boost::posix_time::microsec_clock::local_time();
  boost::dynamic_pointer_cast<RecognizerImpl>(e.recognizer)->SetClock([now] { return now; });
  const std::string reused = "About to re-use leftover ";

  e.facade->Start(false);
  e.push(said("seven", 1.0));
  e.facade->StopSwitchStart(digitGrammar);
  e.push(said("seven", 1.0));
  EXPECT_EQ(e.got.count(reused), 1u) << "the switch re-used nothing";

  e.facade->Stop();
  e.facade->Start(false);
  e.push(silence(0.2, 6));
  e.facade->Stop();
  EXPECT_EQ(e.got.count(reused), 1u) << "the new recording began with the end of the last one";
}

}  // namespace
