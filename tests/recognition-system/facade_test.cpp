/*
 * Drives the facade, RecognitionSystemImpl, with fake recorder, recognizer, encoder and mic
 * checker instead of real audio and decoding. The fakes append their calls to a shared CallLog,
 * and tests compare that log with an expected list, so order, arguments and surplus calls are
 * checked at once. Hooks attach code to a call by its logged text, mostly to make it throw. Tests
 * that start from a running engine clear the log after the set-up calls, so that the list holds
 * just the operation under test. Signals are emitted through the fakes to act as the components.
 */
#include <gtest/gtest.h>

#include <boost/filesystem.hpp>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "fakes.h"
#include "logging/logging.h"
#include "win32/testing.h"

using namespace varlo;
using namespace fakes;
namespace fs = boost::filesystem;

namespace {

// Compared as a whole, so an expected list also fails on a call that should not have been made.
typedef std::vector<std::string> Calls;
typedef std::tuple<std::string, std::string, std::string> Triple;

// The log level and the file-logging switch are globals that outlive a test. They are reset before
// and after each one, so a test that leaves level 37 behind cannot make the next one emit
// messages.
class Facade : public ::testing::Test {
 protected:
  void SetUp() override {
    // Constructing the facade prunes the folder named by TEMP, so TEMP has to point into the test
    // folder before an engine is built.
    setenv("TEMP", testTempFolder().c_str(), 1);
    pluginLogLevel = 0;
    fileLoggingEnabled = false;
  }
  void TearDown() override {
    pluginLogLevel = 0;
    fileLoggingEnabled = false;
  }
  // The slot keeps a pointer to the fixture. Engines are locals of the test bodies and are gone
  // before the fixture's members are. Connecting replaces an earlier log slot of the same engine.
  void collectLog(Engine& e) {
    e.facade->ConnectLog([this](const std::string& c, const std::string& l, const std::string& m) {
      std::lock_guard<std::mutex> lock(logMutex);
      messages.emplace_back(c, l, m);
    });
  }
  // Returns a copy and clears nothing, so a second call in one test shows the earlier messages
  // again.
  std::vector<Triple> takeMessages() {
    std::lock_guard<std::mutex> lock(logMutex);
    return messages;
  }
  std::mutex logMutex;
  std::vector<Triple> messages;
};

TEST_F(Facade, ConstructionWiresTheComponentsInOrder) {
  CallLog log;
  Hooks hooks;
  boost::shared_ptr<FakeRecorder> recorder(new FakeRecorder(log, hooks));
  boost::shared_ptr<FakeRecognizer> recognizer(new FakeRecognizer(log, hooks));
  boost::shared_ptr<FakeEncoder> encoder(new FakeEncoder(log, hooks));
  boost::shared_ptr<FakeMicChecker> micChecker(new FakeMicChecker(log, hooks));
  testTempFolder();
  RecognitionSystemImpl facade(recorder, recognizer, encoder, micChecker);
  // The three ConnectAudio entries are the three consumers of the recorder's audio. They read
  // alike, so this list cannot tell which consumer comes first; the next test settles that.
  EXPECT_EQ(log.calls(), (Calls{"recorder.ConnectAudio", "recorder.ConnectAudio", "recorder.ConnectAudio",
                                "micChecker.ConnectAdjustVolume", "recognizer.ConnectInit",
                                "recognizer.ConnectPartial", "recorder.ConnectDeviceError", "recorder.ConnectLog",
                                "micChecker.ConnectLog", "recognizer.ConnectLog", "encoder.ConnectLog"}));
}

TEST_F(Facade, AudioGoesToRecognizerThenEncoderThenMicChecker) {
  // Throwing buffers of one block show the order: a full consumer stops the
  // emission before the consumers after it.
  std::vector<short> block(800, 1);
  {
    // The first size and mode belong to the recognizer's buffer. With room for 800 samples one
    // block fills it, and the second block throws out of the recognizer's slot, which also ends
    // the emission for the slots after it.
    Engine e(800, Throw);
    e.recorder->audioSignal(block.data());
    EXPECT_EQ(e.recognizer->unread(), 800u);
    EXPECT_EQ(e.encoder->unread(), 800u);
    EXPECT_EQ(e.micChecker->unread(), 800u);
    EXPECT_THROW(e.recorder->audioSignal(block.data()), BoundedBufferFullException);
    EXPECT_EQ(e.encoder->unread(), 800u);  // not reached
    EXPECT_EQ(e.micChecker->unread(), 800u);
  }
  {
    // Here the recognizer has ample room and the encoder, set by the second pair, is the one that
    // throws. The recognizer ends at 800 + 800 = 1600 while the checker keeps its first 800, which
    // places the encoder between them.
    Engine e(400000, Wait, 800, Throw);
    e.recorder->audioSignal(block.data());
    EXPECT_THROW(e.recorder->audioSignal(block.data()), BoundedBufferFullException);
    EXPECT_EQ(e.recognizer->unread(), 1600u);  // before the encoder
    EXPECT_EQ(e.micChecker->unread(), 800u);   // after it
  }
}

TEST_F(Facade, ComponentConnectionsEndWithTheComponent) {
  Engine e;
  // A weak pointer watches the recognizer without keeping it alive, so that its end can be
  // observed below.
  boost::weak_ptr<FakeRecognizer> recognizer = e.recognizer;
  // The checker's request reaches the recorder only through the connection the facade made, which
  // is why a recorder call shows up here.
  e.micChecker->adjustVolumeSignal(true);
  EXPECT_EQ(e.log.calls(), (Calls{"recorder.AdjustVolume(up)"}));
  EXPECT_EQ(e.recorder->audioSignal.num_slots(), 3u);

  // The recorder must outlive the facade for its signal to be emitted afterwards. The engine's own
  // references to the consumers are dropped next, since any one left over would keep its component
  // and its slot alive.
  boost::shared_ptr<FakeRecorder> recorder = e.recorder;
  e.recognizer.reset();
  e.encoder.reset();
  e.micChecker.reset();
  e.facade.reset();  // the facade held the last references to the consumers
  EXPECT_TRUE(recognizer.expired());
  std::vector<short> block(800, 1);
  recorder->audioSignal(block.data());  // reaches nobody
  EXPECT_EQ(recorder->audioSignal.num_slots(), 0u);
}

TEST_F(Facade, DestructionReleasesMicCheckerEncoderRecognizerRecorder) {
  CallLog log;
  Hooks hooks;
  testTempFolder();
  {
    // The pointers are passed as temporaries, so the facade holds the only references and its
    // destructor ends the fakes. The expected order is the reverse of the constructor's arguments.
    RecognitionSystemImpl facade(boost::shared_ptr<Recorder>(new FakeRecorder(log, hooks)),
                                 boost::shared_ptr<Recognizer>(new FakeRecognizer(log, hooks)),
                                 boost::shared_ptr<Encoder>(new FakeEncoder(log, hooks)),
                                 boost::shared_ptr<MicChecker>(new FakeMicChecker(log, hooks)));
    // Drops the entries made by the construction, so that just the destructor's calls remain to be
    // compared.
    log.clear();
  }
  EXPECT_EQ(log.calls(), (Calls{"micChecker.~", "encoder.~", "recognizer.~", "recorder.~"}));
}

TEST_F(Facade, FirstInitStartsRecognizerThenRecorder) {
  Engine e;
  collectLog(e);
  // Level 1 is enough to let the path message through. It is tested against the level in force
  // before the call, and 37 is stored afterwards.
  pluginLogLevel = 1;
  e.facade->Init("/opt/plugin", 37);
  EXPECT_EQ(e.log.calls(), (Calls{"recognizer.Init(/opt/plugin)", "recorder.Init"}));
  EXPECT_EQ(pluginLogLevel, 37);
  EXPECT_EQ(takeMessages(), (std::vector<Triple>{{"PLUGIN", "DEBUG", "Plugin current path:/opt/plugin"}}));
}

TEST_F(Facade, InitLevelAppliesAfterThePathMessage) {
  Engine e;
  collectLog(e);
  e.facade->Init("/opt/plugin", 37);  // level 0 before the call: no message
  EXPECT_TRUE(takeMessages().empty());
  EXPECT_EQ(pluginLogLevel, 37);

  Engine other;
  // The level is shared by both engines and still holds 37 from the first. A fresh value of 5
  // makes it visible that an Init without a level leaves it alone.
  pluginLogLevel = 5;
  other.facade->Init("/opt/plugin");
  EXPECT_EQ(pluginLogLevel, 5);  // no level: left as it was
}

// A second Init calls no component and ignores both its path and its level. It answers status 0
// itself, on the calling thread and before Init returns, even though the recognizer has not
// reported yet.
TEST_F(Facade, RepeatedInitOnlySendsStatusZero) {
  Engine e;
  std::vector<int> statuses;
  std::thread::id sentOn;
  e.facade->ConnectInit([&](const InitResult& r) {
    statuses.push_back(r.status);
    sentOn = std::this_thread::get_id();
  });
  e.facade->Init("/opt/plugin", 37);
  e.log.clear();
  e.facade->Init("/elsewhere", 80);
  EXPECT_TRUE(e.log.calls().empty());
  EXPECT_EQ(pluginLogLevel, 37);  // the level of the repeated call is not applied
  EXPECT_EQ(statuses, std::vector<int>{0});
  EXPECT_EQ(sentOn, std::this_thread::get_id());

  // The repeated call's 0 does not use up or replace the recognizer's own report, so a slot can
  // receive status 0 twice.
  e.recognizer->emitInit(StatusOk);  // the first initialisation's own result follows
  EXPECT_EQ(statuses, (std::vector<int>{0, 0}));
}

// A failure status from the recognizer takes the engine back to uninitialised, so the next Init
// calls both components again. After StatusOk the engine counts as initialised and Init calls
// nothing.
TEST_F(Facade, FailedInitialisationLetsTheNextInitTryAgain) {
  for (int status : {StatusDecoderFailed, StatusConfigFailed}) {
    Engine e;
    std::vector<int> statuses;
    e.facade->ConnectInit([&](const InitResult& r) { statuses.push_back(r.status); });
    e.facade->Init("/opt/plugin");
    e.recognizer->emitInit(status);
    e.log.clear();
    e.facade->Init("/opt/plugin");
    EXPECT_EQ(e.log.calls(), (Calls{"recognizer.Init(/opt/plugin)", "recorder.Init"})) << status;
    // Just the recognizer's failure reached the slot. The second Init sent no status 0 of its own,
    // as it would have done on an engine still counted as initialised.
    EXPECT_EQ(statuses, std::vector<int>{status});
  }
  Engine ready;
  ready.facade->Init("/opt/plugin");
  ready.recognizer->emitInit(StatusOk);
  ready.log.clear();
  ready.facade->Init("/opt/plugin");
  EXPECT_TRUE(ready.log.calls().empty());
}

TEST_F(Facade, RecognizerInitThrowingLeavesTheEngineUninitialised) {
  Engine e;
  // The fake logs a call before it runs the hook, so a call that throws still appears in the
  // expected list.
  e.hooks.set("recognizer.Init(/opt/plugin)", [] { throw RecognizerInitThreadException(); });
  EXPECT_THROW(e.facade->Init("/opt/plugin", 37), RecognizerInitThreadException);
  EXPECT_EQ(e.log.calls(), Calls{"recognizer.Init(/opt/plugin)"});  // recorder not initialised
  EXPECT_EQ(pluginLogLevel, 0);                                      // level not applied

  // An empty hook replaces the throwing one and makes the call succeed again.
  e.hooks.set("recognizer.Init(/opt/plugin)", [] {});
  e.log.clear();
  e.facade->Init("/opt/plugin");  // tries anew rather than re-sending status 0
  EXPECT_EQ(e.log.calls(), (Calls{"recognizer.Init(/opt/plugin)", "recorder.Init"}));
}

TEST_F(Facade, InitDropsOnlyTheRecordersDeviceExceptions) {
  // Init swallows the three device exceptions when the recorder raises them. Everything else from
  // the recorder reaches the caller, the full-buffer exception included.
  struct Case {
    const char* name;
    std::function<void()> raise;
    bool propagates;
  } cases[] = {
      {"RecorderException", [] { throw RecorderException(); }, false},
      {"RecorderNotInitializedException", [] { throw RecorderNotInitializedException(); }, false},
      {"PlayerException", [] { throw PlayerException(); }, false},
      {"BoundedBufferFullException", [] { throw BoundedBufferFullException(); }, true},
      {"std::runtime_error", [] { throw std::runtime_error("audio library"); }, true},
  };
  for (const Case& c : cases) {
    Engine e;
    e.hooks.set("recorder.Init", c.raise);
    bool thrown = false;
    // The cases throw different types, so the catch takes anything and the flag records merely
    // whether something came out.
    try {
      e.facade->Init("/opt/plugin");
    } catch (...) {
      thrown = true;
    }
    EXPECT_EQ(thrown, c.propagates) << c.name;
  }
}

// The mic-check flag goes to the recorder and the checker; the recognizer and the encoder are
// started without it.
TEST_F(Facade, StartCallsTheComponentsInOrder) {
  for (bool micCheck : {false, true}) {
    Engine e;
    e.facade->Start(micCheck);
    const std::string arg = micCheck ? "(true)" : "(false)";
    EXPECT_EQ(e.log.calls(),
              (Calls{"recorder.Start" + arg, "recognizer.Start", "encoder.Start", "micChecker.Start" + arg}));
  }
}

TEST_F(Facade, FailedStartStopsWhatItStartedAndRethrows) {
  // The component that failed is not stopped itself; the undo covers those started before it, with
  // the recorder first. If the checker fails, the encoder is stopped and its result collected
  // before the recognizer is stopped and its recording ended.
  struct Case {
    const char* failing;
    Calls expected;
  } cases[] = {
      {"recorder.Start(false)", {"recorder.Start(false)"}},
      {"recognizer.Start", {"recorder.Start(false)", "recognizer.Start", "recorder.Stop()"}},
      {"encoder.Start",
       {"recorder.Start(false)", "recognizer.Start", "encoder.Start", "recorder.Stop()", "recognizer.Stop",
        "recognizer.EndRecording"}},
      {"micChecker.Start(false)",
       {"recorder.Start(false)", "recognizer.Start", "encoder.Start", "micChecker.Start(false)", "recorder.Stop()",
        "encoder.Stop", "encoder.GetResult", "recognizer.Stop", "recognizer.EndRecording"}},
  };
  for (const Case& c : cases) {
    Engine e;
    e.hooks.set(c.failing, [] { throw RecognizerNotInitializedException(); });
    EXPECT_THROW(e.facade->Start(false), RecognizerNotInitializedException) << c.failing;
    EXPECT_EQ(e.log.calls(), c.expected) << c.failing;
    e.hooks.set(c.failing, [] {});
    e.log.clear();
    e.facade->Stop();  // the lock was released
    // Eight is the length of the complete Stop sequence listed in
    // StopCallsInOrderAndFormatsTheResult. A failed Start therefore does not shorten the next
    // Stop.
    EXPECT_EQ(e.log.calls().size(), 8u) << c.failing;
  }
}

TEST_F(Facade, FailedStartRethrowsTheOriginalEvenWhenTheUndoFails) {
  Engine e;
  e.hooks.set("recognizer.Start", [] { throw std::runtime_error("the first failure"); });
  // The undo's own Stop fails as well. That second exception must not take the place of the first,
  // which the text checked below identifies.
  e.hooks.set("recorder.Stop()", [] { throw RecorderNotInitializedException(); });
  try {
    e.facade->Start(true);
    FAIL() << "Start returned";
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(error.what(), "the first failure");
  }
}

TEST_F(Facade, StopCallsInOrderAndFormatsTheResult) {
  Engine e;
  e.facade->Start(true);
  e.log.clear();
  e.recorder->volume = 0.5f;
  e.micChecker->snr = 10000.0f;
  const FinalRecordingResult result = e.facade->Stop();
  // The recorder stops first, so no new audio comes in while its consumers stop. The volume is
  // read last because collecting the checker's result may still change it, as
  // StopShowsTheVolumeAdjustedByTheChecker shows.
  EXPECT_EQ(e.log.calls(), (Calls{"recorder.Stop()", "encoder.Stop", "micChecker.Stop", "recognizer.Stop",
                                  "recognizer.EndRecording", "encoder.GetResult", "micChecker.GetResult",
                                  "recorder.GetCurrentVolume"}));
  EXPECT_EQ(result.encodedData, "RkxWAQQAAAAJ");
  EXPECT_EQ(result.audioTime, "1234");
  EXPECT_EQ(result.volume, "50");
  EXPECT_EQ(result.snr, "10000.000000");
  EXPECT_EQ(result.status, StatusOk);
}

// The volume is multiplied by 100 and cut off, not rounded: 0.999f gives 99.9 and prints 99. For
// 0.29f the exact product is about 28.9999992, which rounded to float would become 29, so the
// expected 28 also requires the product to be kept in a wider type.
TEST_F(Facade, ResultNumbersArePrintedAsStated) {
  struct Case {
    float volume;
    float snr;
    int duration;
    // When false, the fake leaves the duration it was handed untouched. The expected "0" then
    // holds only if the facade has set its variable to 0 before the call.
    bool setsDuration;
    const char *volumeText, *snrText, *audioTime;
  } cases[] = {
      {0.5f, 10000.0f, 1234, true, "50", "10000.000000", "1234"},
      {0.29f, 12.5f, 20, true, "28", "12.500000", "20"},  // 0.29f is just below 0.29: truncated
      {1.0f, -3.25f, 0, true, "100", "-3.250000", "0"},
      {0.0f, 0.0f, 999, false, "0", "0.000000", "0"},  // duration left untouched
      {0.999f, 7.0f, 163500, true, "99", "7.000000", "163500"},
  };
  for (const Case& c : cases) {
    Engine e;
    e.recorder->volume = c.volume;
    e.micChecker->snr = c.snr;
    e.encoder->duration = c.duration;
    e.encoder->setsDuration = c.setsDuration;
    // Both ways of ending a recording have to format alike. The braces run Stop first and
    // StopSwitchStart second, on an engine that was never started.
    for (const FinalRecordingResult& r : {e.facade->Stop(), e.facade->StopSwitchStart(1)}) {
      EXPECT_EQ(r.volume, c.volumeText) << c.volume;
      EXPECT_EQ(r.snr, c.snrText) << c.snr;
      EXPECT_EQ(r.audioTime, c.audioTime) << c.duration;
    }
  }
}

TEST_F(Facade, StopShowsTheVolumeAdjustedByTheChecker) {
  Engine e;
  e.recorder->volume = 0.5f;
  // The checker asks for more volume while its result is being collected. One step takes 50 to 60,
  // so a volume read before GetResult would print 50.
  e.hooks.set("micChecker.GetResult", [&] { e.micChecker->adjustVolumeSignal(true); });
  EXPECT_EQ(e.facade->Stop().volume, "60");
}

TEST_F(Facade, StopPropagatesComponentFailuresAndStaysUsable) {
  Engine e;  // never initialised: the recorder's own Stop reports it
  e.hooks.set("recorder.Stop()", [] { throw RecorderNotInitializedException(); });
  // The very first step fails here, so no other component is called. The second failure, in the
  // encoder's GetResult, comes late in the sequence; both must release the lock for the last Stop
  // to work.
  EXPECT_THROW(e.facade->Stop(), RecorderNotInitializedException);
  EXPECT_EQ(e.log.calls(), Calls{"recorder.Stop()"});
  e.hooks.set("recorder.Stop()", [] {});
  e.hooks.set("encoder.GetResult", [] { throw std::runtime_error("join failed"); });
  EXPECT_THROW(e.facade->Stop(), std::runtime_error);
  e.hooks.set("encoder.GetResult", [] {});
  EXPECT_EQ(e.facade->Stop().audioTime, "1234");
}

TEST_F(Facade, StopSwitchStartKeepsTheRecorderRunning) {
  Engine e;
  e.facade->Start(true);
  e.log.clear();
  const FinalRecordingResult result = e.facade->StopSwitchStart(7);
  // The list has no Stop or Start of the recorder. The grammar changes while the encoder and the
  // checker are stopped, and both results are collected before either restarts. The checker
  // restarts with false although Start was given true, so a mic check does not carry over to the
  // next recording.
  EXPECT_EQ(e.log.calls(),
            (Calls{"encoder.Stop", "micChecker.Stop", "recognizer.SwitchGrammar(7)", "micChecker.GetResult",
                   "encoder.GetResult", "micChecker.Start(false)", "encoder.Start", "recorder.GetCurrentVolume"}));
  EXPECT_EQ(result.encodedData, "RkxWAQQAAAAJ");
  EXPECT_EQ(result.audioTime, "1234");
}

TEST_F(Facade, FailedStopSwitchStartLeavesTheConsumersStoppedAndRethrows) {
  // A restart of the encoder and the checker would collect and drop the
  // recording made so far; the next Stop collects it.
  struct Case {
    const char* failing;
    Calls expected;
  } cases[] = {
      {"recognizer.SwitchGrammar(7)", {"encoder.Stop", "micChecker.Stop", "recognizer.SwitchGrammar(7)"}},
      {"encoder.GetResult",
       {"encoder.Stop", "micChecker.Stop", "recognizer.SwitchGrammar(7)", "micChecker.GetResult", "encoder.GetResult"}},
  };
  // Both cases throw the same type whichever component fails, since what matters is that the
  // exception comes out unchanged and that no restart follows it in the log.
  for (const Case& c : cases) {
    Engine e;
    e.facade->Start(true);
    e.log.clear();
    e.hooks.set(c.failing, [] { throw RecognizerInvalidGrammarIdException(); });
    EXPECT_THROW(e.facade->StopSwitchStart(7), RecognizerInvalidGrammarIdException) << c.failing;
    EXPECT_EQ(e.log.calls(), c.expected) << c.failing;  // the recorder goes on
    e.hooks.set(c.failing, [] {});
    EXPECT_EQ(e.facade->Stop().audioTime, "1234") << c.failing;  // the lock was released
  }
}

TEST_F(Facade, UnlockedOperationsGoToTheirComponent) {
  Engine e;
  Grammar grammar;
  // Each operation must lead to exactly one component call. The assertions inside the lambdas
  // check the return value too: 11 and 12 tell the two AddGrammar overloads apart, and the int16_t
  // cast selects the one with a sensitivity.
  struct Case {
    std::function<void()> call;
    std::string expected;
  } cases[] = {
      {[&] { e.facade->Reset(); }, "recognizer.RemoveAllGrammars"},
      {[&] { e.facade->Replay(); }, "recorder.StartPlay"},
      {[&] { e.facade->ReplayStop(); }, "recorder.StopPlay"},
      {[&] { EXPECT_EQ(e.facade->AddGrammar(grammar), 11); }, "recognizer.AddGrammar"},
      {[&] { EXPECT_EQ(e.facade->AddGrammar(grammar, int16_t(-3)), 12); }, "recognizer.AddGrammar(options)"},
      {[&] { e.facade->SwitchGrammar(4); }, "recognizer.SwitchGrammar(4)"},
      {[&] { e.facade->AddDictionary(Dictionary{{"yes", "Y EH S"}}); }, "recognizer.AddDictionary"},
      {[&] { e.facade->SetVolume(0.25f); }, "recorder.SetVolume(0.25)"},
      {[&] { EXPECT_TRUE(e.facade->RestartFrom("yes")); }, "recognizer.RestartFrom(yes)"},
      {[&] { EXPECT_FALSE(e.facade->RestartFrom("no")); }, "recognizer.RestartFrom(no)"},
      {[&] { e.facade->Mute(); }, "recorder.Mute"},
      {[&] { e.facade->UnMute(); }, "recorder.UnMute"},
      {[&] { EXPECT_TRUE(e.facade->OutputDeviceStatus()); }, "recorder.Reinit"},
  };
  for (const Case& c : cases) {
    e.log.clear();
    c.call();
    EXPECT_EQ(e.log.calls(), Calls{c.expected});
  }
}

TEST_F(Facade, AddGrammarWithSensitivityFillsTheOptions) {
  Engine e;
  e.facade->RestartFrom("yes");
  // The lowest int16_t shows whether the sign survives the widening; going through an unsigned
  // type would give 32768.
  e.facade->AddGrammar(Grammar(), int16_t(-32768));
  const GrammarOptions& o = e.recognizer->lastOptions;
  EXPECT_EQ(o.reserved1, 0.0f);
  EXPECT_EQ(o.minPhones, 2);
  EXPECT_EQ(o.reserved2, 6);
  EXPECT_EQ(o.sensitivity, -32768);  // widened, sign kept
  EXPECT_FALSE(o.noGarbage);
  EXPECT_FALSE(o.compoundWords);
  EXPECT_FALSE(o.writeGrammarFile);
  EXPECT_FALSE(o.fixedExitProbability);
  // The float literals make exact equality work. A double 0.01 would differ from the stored float.
  EXPECT_EQ(o.reserved3, 0.01f);
  EXPECT_EQ(o.silenceProbability, 0.1f);
  EXPECT_EQ(o.restartWord, "");
}

// The slots append to one string, so it shows which of them ran and in what order. A second
// connection replaces the first for each signal but replay end, where both run in the order
// connected.
TEST_F(Facade, ConnectsReplaceExceptReplayEnd) {
  Engine e;
  std::string calls;
  e.facade->ConnectInit([&](const InitResult&) { calls += "init1 "; });
  e.facade->ConnectInit([&](const InitResult&) { calls += "init2 "; });
  e.facade->ConnectPartial([&](const PartialResult&) { calls += "partial1 "; });
  e.facade->ConnectPartial([&](const PartialResult&) { calls += "partial2 "; });
  e.facade->ConnectSegmentation([&](const FinalResult&) { calls += "segmentation1 "; });
  e.facade->ConnectSegmentation([&](const FinalResult&) { calls += "segmentation2 "; });
  e.facade->ConnectDeviceError([&](const FinalResult&) { calls += "device1 "; });
  e.facade->ConnectDeviceError([&](const FinalResult&) { calls += "device2 "; });
  e.facade->ConnectReplayEnd([&](const FinalResult&) { calls += "replay1 "; });
  e.facade->ConnectReplayEnd([&](const FinalResult&) { calls += "replay2 "; });
  e.facade->ConnectVolume([&](short) { calls += "volume1 "; });
  e.facade->ConnectVolume([&](short) { calls += "volume2 "; });
  e.facade->ConnectLog([&](const std::string&, const std::string&, const std::string&) { calls += "log1 "; });
  e.facade->ConnectLog([&](const std::string&, const std::string&, const std::string&) { calls += "log2 "; });

  e.recognizer->emitInit(StatusOk);
  e.recognizer->emitPartial(StatusOk);
  e.recognizer->emitSegmentation();
  // StatusOk keeps the facade's device-loss handling out of this; the result is simply passed on.
  e.recorder->deviceErrorSignal(FinalResult(StatusOk));
  e.recorder->replayEndSignal(FinalResult(StatusOk));
  e.recorder->volumeSignal(100);
  e.recorder->logSignal("PLUGIN", "INFO", "x");
  EXPECT_EQ(calls, "init2 partial2 segmentation2 device2 replay1 replay2 volume2 log2 ");
}

// The signals of all four components end in the single slot given to ConnectLog. The facade
// neither filters by level nor rewrites the three strings.
TEST_F(Facade, LogMessagesOfEveryComponentPassUnchanged) {
  Engine e;
  collectLog(e);
  pluginLogLevel = 0;  // the component tested its switch already
  e.recorder->logSignal("PLUGIN", "WARN", "from the recorder");
  e.micChecker->logSignal("PLUGIN", "INFO", "from the checker");
  e.recognizer->logSignal("PLUGIN", "DEBUG", "from the recognizer");
  e.encoder->logSignal("PLUGIN_FLAC", "logger", "ZkxhQw==");
  EXPECT_EQ(takeMessages(), (std::vector<Triple>{{"PLUGIN", "WARN", "from the recorder"},
                                                 {"PLUGIN", "INFO", "from the checker"},
                                                 {"PLUGIN", "DEBUG", "from the recognizer"},
                                                 {"PLUGIN_FLAC", "logger", "ZkxhQw=="}}));
}

TEST_F(Facade, SwitchesAndLogSendNoMessage) {
  Engine e;
  collectLog(e);
  e.facade->EnableLogs();
  EXPECT_TRUE(fileLoggingEnabled);
  e.facade->DisableLogs();
  EXPECT_FALSE(fileLoggingEnabled);
  e.facade->EnablePluginLogs();
  EXPECT_EQ(pluginLogLevel, 100);
  // The level is 100 at this point, so an absent message cannot be put down to the level filter.
  e.facade->Log("from the page");
  EXPECT_TRUE(takeMessages().empty());
  e.facade->DisablePluginLogs();
  EXPECT_EQ(pluginLogLevel, 0);
}

// Makes the replaced system calls work again after each test, so that a forced failure does not
// reach later tests, and then lets the base fixture reset the log switches.
class SystemInfo : public Facade {
 protected:
  void TearDown() override {
    win32test::restoreSystemCall(win32test::SystemCall::GetComputerNameA);
    win32test::restoreSystemCall(win32test::SystemCall::GetUserNameA);
    win32test::restoreSystemCall(win32test::SystemCall::GlobalMemoryStatusEx);
    Facade::TearDown();
  }
};

// Builds the expected line from the same system call the facade's text depends on, so the test
// holds on any machine. A failed call gives an empty string, matching a line the facade leaves
// out. The size goes in as the buffer's capacity and may be changed by the call.
std::string line(const char* label, bool (*call)(char*, DWORD*)) {
  std::vector<char> buffer(32767, '\0');
  DWORD size = 32767;
  return call(buffer.data(), &size) ? label + std::string(buffer.data()) + "\n" : "";
}

std::string memoryLine() {
  MEMORYSTATUSEX status = {};
  // The call requires the structure's size to be filled in beforehand. Shifting by 20 turns bytes
  // into units of 1024 * 1024, so 8589934592 bytes print as 8192 MB.
  status.dwLength = sizeof(status);
  GlobalMemoryStatusEx(&status);
  return "Memory: " + std::to_string(status.ullTotalPhys >> 20) + " MB\n";
}

TEST_F(SystemInfo, MachineUserMemoryThenTheDevices) {
  Engine e;
  const std::string machine = line("Machine Name: ", [](char* b, DWORD* s) -> bool { return GetComputerNameA(b, s); });
  const std::string user = line("User Name: ", [](char* b, DWORD* s) -> bool { return GetUserNameA(b, s); });
  // With an empty machine line the comparisons below could not show that the line is present in
  // one case and left out in another.
  ASSERT_FALSE(machine.empty());
  EXPECT_EQ(e.facade->SystemInfo(), machine + user + memoryLine() + "Input device: Fake Microphone\n");

  // A failed name query drops its whole line, while a failed memory query still prints 0 MB. The
  // user-name failure stays in force for the last check, which is why both names are missing
  // there.
  win32test::failSystemCall(win32test::SystemCall::GetUserNameA, ERROR_INVALID_PARAMETER);
  EXPECT_EQ(e.facade->SystemInfo(), machine + memoryLine() + "Input device: Fake Microphone\n");
  win32test::failSystemCall(win32test::SystemCall::GetComputerNameA, ERROR_INVALID_PARAMETER);
  win32test::failSystemCall(win32test::SystemCall::GlobalMemoryStatusEx, ERROR_INVALID_PARAMETER);
  EXPECT_EQ(e.facade->SystemInfo(), "Memory: 0 MB\nInput device: Fake Microphone\n");  // always there
}

TEST_F(Facade, ConstructionPrunesTheTemporaryFolder) {
  const std::string temp = testTempFolder() + "/prune";
  fs::create_directories(temp);
  // The backslash is an ordinary character in a file name here, so this folder lies beside "prune"
  // and not inside it. Its entry therefore does not add to the count of the first folder.
  fs::create_directories(temp + "\\Low");
  for (int i = 0; i < 101; ++i) {
    // The unnamed stream creates an empty file and closes it at once.
    std::ofstream(temp + "/varlo-" + std::to_string(i) + ".log");
    std::ofstream(temp + "\\Low/varlo-" + std::to_string(i) + ".log");
  }
  // Has to come before the engine, whose construction does the pruning. Each folder goes from 101
  // files to 10.
  setenv("TEMP", temp.c_str(), 1);
  Engine e;
  auto count = [](const std::string& dir) {
    return std::distance(fs::directory_iterator(dir), fs::directory_iterator());
  };
  EXPECT_EQ(count(temp), 10);
  EXPECT_EQ(count(temp + "\\Low"), 10);
}

TEST_F(Facade, BrokenTemporaryFolderDoesNotStopConstruction) {
  const std::string loop = testTempFolder() + "/loop";
  fs::create_symlink(loop, loop);  // querying it fails: too many levels of links
  setenv("TEMP", loop.c_str(), 1);
  // The engine is built and destroyed within the statement, so an exception from either step would
  // fail the test.
  EXPECT_NO_THROW(Engine());
}

}  // namespace
