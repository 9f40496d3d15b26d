// The real engine on the rig while its threads race: the browser thread's
// calls while audio flows, device loss at random moments, shut-down in the
// middle of things, and two engines of one process. What must hold: nothing
// waits for ever, every failure is a script error, the engine keeps working
// afterwards and leaves no thread behind.
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "engine_on_rig.h"

using namespace reliability;
using namespace varlo;

namespace {

unsigned seed() { return static_cast<unsigned>(fromEnvironment("VARLO_SEED", 11)); }

void pause(std::mt19937& random, int mostMs) {
  std::this_thread::sleep_for(std::chrono::milliseconds(std::uniform_int_distribution<int>(0, mostMs)(random)));
}

class EngineRaces : public ::testing::Test {
 protected:
  void SetUp() override { threadsBefore = threadCount(); }
  void TearDown() override {
    // Every thread of the engine, the audio library and the rig has ended.
    EXPECT_EQ(settleThreads(threadsBefore), threadsBefore);
  }
  size_t threadsBefore = 0;
};

TEST_F(EngineRaces, BrowserCallsWhileAudioFlows) {
  auto theRig = makeRig(longSpeech(), true);
  Engine e;
  e.init();
  const int32_t second = e->AddGrammar(commandGrammar(), 30);
  std::mt19937 random(seed());
  const std::vector<std::function<void()>> calls = {
      [&] { e->Start(false); },
      [&] { e->Start(true); },
      [&] { e->StopSwitchStart(second); },
      [&] { e->StopSwitchStart(e.commands); },
      [&] { e->SwitchGrammar(second); },
      [&] { e->RestartFrom("the"); },
      [&] { e->Replay(); },
      [&] { e->ReplayStop(); },
      [&] { e->Mute(); },
      [&] { e->UnMute(); },
      [&] { e->SetVolume(std::uniform_real_distribution<float>(0.0f, 1.0f)(random)); },
      [&] { e->AddGrammar(commandGrammar(), 60); },
      [&] { e->SystemInfo(); },
      [&] { e->EnablePluginLogs(); },
      [&] { e->DisablePluginLogs(); },
  };
  int scriptErrors = 0;
  withinBound("the browser thread's calls", [&] {
    for (int i = 0; i < 60; ++i) {
      // Every tenth call a Stop, the others at random.
      if (i % 10 == 9) {
        scriptErrors += failsAsScriptError([&] { e->Stop(); });
      } else {
        scriptErrors += failsAsScriptError(calls[random() % calls.size()]);
      }
      pause(random, 15);
    }
  });
  RecordProperty("scriptErrors", scriptErrors);
  e->DisablePluginLogs();
  expectAWholeRecording(e);
  EXPECT_TRUE(e.events.deviceErrors().empty());
}

// The microphone goes at a random moment around a Start, a Stop or a
// replay. Each loss is reported at most once (exactly once when a recording
// runs on after it), a failure is a script error, and with the microphone
// back the engine records again.
//
// Left out is the moment inside the audio library's start of a stopped
// stream: PortAudio's ALSA host waits for ever when the device fails to
// prepare there (its callback thread ends holding the start's lock). The
// recorder looks for the microphone just before, which leaves only that
// window of a few microseconds open, which the sanitizer builds widen.
enum class Moment { Start, Stop, ReplayFromIdle, ReplayWithinARecording };

class DeviceLoss : public EngineRaces, public ::testing::WithParamInterface<Moment> {};

TEST_P(DeviceLoss, AtARandomMoment) {
  auto theRig = makeRig(longSpeech(), true);
  Engine e;
  e.init();
  std::mt19937 random(seed() + static_cast<unsigned>(GetParam()));
  auto loseAfter = [&](int mostMs) {
    const int delay = std::uniform_int_distribution<int>(0, mostMs)(random);
    return std::thread([&, delay] {
      std::this_thread::sleep_for(std::chrono::milliseconds(delay));
      theRig->lose(MIC);
    });
  };
  auto expectAReport = [&](size_t before) {
    EXPECT_TRUE(e.events.waitFor([&] { return e.events.deviceErrors().size() > before; }))
        << "a recording lost its microphone without a report";
  };
  withinBound("device losses", [&] {
    for (int round = 0; round < 3; ++round) {
      const size_t reportsBefore = e.events.deviceErrors().size();
      switch (GetParam()) {
        case Moment::Start:
          if (round == 0) {  // gone before: the rig has no other microphone
            theRig->lose(MIC);
            EXPECT_TRUE(failsAsScriptError([&] { e->Start(false); }));
          } else if (round == 1) {  // gone as the first blocks come in
            e->Start(false);
            loseAfter(40).join();
            expectAReport(reportsBefore);
          } else {  // gone during a Start over a running recording
            e->Start(false);
            ASSERT_TRUE(e.events.waitBlocks(e.events.recordedBlocks() + 2));
            std::thread loser = loseAfter(20);
            failsAsScriptError([&] { e->Start(false); });
            loser.join();
            expectAReport(reportsBefore);
          }
          failsAsScriptError([&] { e->Stop(); });
          break;
        case Moment::Stop: {
          e->Start(false);
          ASSERT_TRUE(e.events.waitBlocks(e.events.recordedBlocks() + 2));
          std::thread loser = loseAfter(40);
          failsAsScriptError([&] { e->Stop(); });
          loser.join();
          break;
        }
        case Moment::ReplayFromIdle:
        case Moment::ReplayWithinARecording: {
          e->Start(false);
          ASSERT_TRUE(e.events.waitBlocks(e.events.recordedBlocks() + 4));
          if (GetParam() == Moment::ReplayFromIdle) failsAsScriptError([&] { e->Stop(); });
          failsAsScriptError([&] { e->Replay(); });
          loseAfter(100).join();
          std::this_thread::sleep_for(1200ms);  // a device check would have looked by now
          failsAsScriptError([&] { e->ReplayStop(); });
          failsAsScriptError([&] { e->Stop(); });
          break;
        }
      }
      std::this_thread::sleep_for(1200ms);  // a late report would come within a poll
      EXPECT_LE(e.events.deviceErrors().size(), reportsBefore + 1) << "round " << round;
      theRig->restore(MIC);
      expectAWholeRecording(e);
    }
  });
  for (int status : e.events.deviceErrors()) EXPECT_EQ(status, StatusDeviceUnplugged);
  RecordProperty("reports", static_cast<int>(e.events.deviceErrors().size()));
}

std::string momentName(const ::testing::TestParamInfo<Moment>& info) {
  static const char* const names[] = {"DuringStart", "DuringStop", "DuringAReplayFromIdle",
                                      "DuringAReplayWithinARecording"};
  return names[static_cast<int>(info.param)];
}

INSTANTIATE_TEST_SUITE_P(Moments, DeviceLoss,
                         ::testing::Values(Moment::Start, Moment::Stop, Moment::ReplayFromIdle,
                                           Moment::ReplayWithinARecording),
                         momentName);

// The plug-in normally stops the engine first; deleting it in the middle of
// things must still end every thread and leave nothing running.
struct ShutDownMoment {
  const char* name;
  std::function<void(Engine&, rig::Rig&)> reach;
};

class ShutDown : public EngineRaces, public ::testing::WithParamInterface<ShutDownMoment> {};

TEST_P(ShutDown, EndsEveryThread) {
  auto theRig = makeRig(longSpeech(), true);
  Engine e;
  GetParam().reach(e, *theRig);
  e.destroy();
}

const ShutDownMoment shutDownMoments[] = {
    {"WhileTheModelsLoad", [](Engine& e, rig::Rig&) { e->Init(VARLO_PLUGIN_ROOT); }},
    {"WhileRecording",
     [](Engine& e, rig::Rig&) {
       e.init();
       e->Start(false);
       ASSERT_TRUE(e.events.waitBlocks(4));
     }},
    {"WhileReplaying",
     [](Engine& e, rig::Rig&) {
       e.init();
       e->Start(false);
       ASSERT_TRUE(e.events.waitBlocks(10));
       e->Replay();
     }},
    {"WhileALostMicrophoneIsHandled",
     [](Engine& e, rig::Rig& theRig) {
       e.init();
       e->Start(false);
       ASSERT_TRUE(e.events.waitBlocks(2));
       theRig.lose(MIC);
       std::this_thread::sleep_for(1100ms);  // the device check finds it meanwhile
     }},
};

INSTANTIATE_TEST_SUITE_P(Moments, ShutDown, ::testing::ValuesIn(shutDownMoments),
                         [](const ::testing::TestParamInfo<ShutDownMoment>& info) {
                           return std::string(info.param.name);
                         });

// Several plug-in instances share the audio library: one engine coming and
// going does not disturb the recording of another.
TEST_F(EngineRaces, AnEngineComesAndGoesWhileAnotherRecords) {
  auto theRig = makeRig(longSpeech(), true);
  Engine first;
  first.init();
  first->Start(false);
  ASSERT_TRUE(first.events.waitBlocks(2));
  {
    Engine second;
    second.init();
    second->Start(false);
    ASSERT_TRUE(second.events.waitBlocks(4));
    second->Replay();
    second.destroy();
  }
  const size_t now = first.events.recordedBlocks();
  EXPECT_TRUE(first.events.waitBlocks(now + 6)) << "the other engine's end stopped this recording";
  const FinalRecordingResult result = first->Stop();
  EXPECT_EQ(recordingProblem(result, first.events.recordedBlocks()), "");
  EXPECT_TRUE(first.events.deviceErrors().empty());
}

}  // namespace
