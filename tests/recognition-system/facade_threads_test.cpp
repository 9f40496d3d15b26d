// The facade's handlers on component threads: time-out, device loss, the
// lock they share with Start and Stop, failures inside them, and tear-down.
#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "fakes.h"
#include "logging/logging.h"
#include "snr/snr.h"

using namespace varlo;
using namespace fakes;
using namespace std::chrono_literals;

namespace {

typedef std::vector<std::string> Calls;

// What the plug-in's slots received, from whichever thread.
struct Received {
  // Guards the three vectors, which component threads fill while the test thread reads them.
  std::mutex mutex;
  std::vector<int> partials;
  std::vector<int> deviceErrors;
  std::vector<std::string> messages;
  // Lets a test wait for a loss that is handled on another thread, possibly after the facade call
  // that held it up has returned.
  Latch deviceError;

  void connect(RecognitionSystem& facade) {
    facade.ConnectPartial([this](const PartialResult& r) {
      std::lock_guard<std::mutex> lock(mutex);
      partials.push_back(r.status);
    });
    facade.ConnectDeviceError([this](const FinalResult& r) {
      {
        // The lock ends before the latch opens, so a test woken by the latch finds the status
        // already stored and the mutex free.
        std::lock_guard<std::mutex> lock(mutex);
        deviceErrors.push_back(r.status);
      }
      deviceError.open();
    });
    facade.ConnectLog([this](const std::string& c, const std::string& l, const std::string& m) {
      std::lock_guard<std::mutex> lock(mutex);
      messages.push_back(c + "|" + l + "|" + m);
    });
  }
  // Like the other two getters, returns a copy and keeps the contents, so later checks list the
  // earlier entries too.
  std::vector<int> takePartials() {
    std::lock_guard<std::mutex> lock(mutex);
    return partials;
  }
  std::vector<int> takeDeviceErrors() {
    std::lock_guard<std::mutex> lock(mutex);
    return deviceErrors;
  }
  std::vector<std::string> takeMessages() {
    std::lock_guard<std::mutex> lock(mutex);
    return messages;
  }
};

// Runs the call on a thread of its own, as a component would, and waits for it, so the checks that
// follow need no further synchronisation. An exception leaving the call would end the whole
// process.
template <typename F>
void onThread(F f) {
  std::thread(f).join();
}

// Gives the index of the first occurrence, or the number of calls when there is none;
// DeviceLossDuringStopIsDroppedWithoutDeadlock uses the latter to show that a call was not made.
size_t position(const Calls& calls, const std::string& call) {
  return std::find(calls.begin(), calls.end(), call) - calls.begin();
}

class FacadeThreads : public ::testing::Test {
 protected:
  // Level 100 lets the warnings and errors the handlers write themselves reach the log slot.
  void SetUp() override { pluginLogLevel = 100; }
  void TearDown() override { pluginLogLevel = 0; }
};

TEST_F(FacadeThreads, TimeOutStopsTheOthersAndIsPassedOn) {
  Engine e;
  Received got;
  got.connect(*e.facade);
  onThread([&] { e.recognizer->emitPartial(StatusTimeout); });
  // The recognizer ends its own loop; its recording has ended.
  EXPECT_EQ(e.log.calls(), (Calls{"recorder.Stop()", "encoder.Stop", "micChecker.Stop", "encoder.GetResult",
                                  "micChecker.GetResult", "recognizer.EndRecording"}));
  EXPECT_EQ(got.takePartials(), std::vector<int>{StatusTimeout});
  EXPECT_EQ(got.takeMessages(), Calls{"PLUGIN|WARN|Recorder time out, stop recorder"});

  e.log.clear();
  // Any other status is passed on without stopping a component, so just the time-out triggers the
  // stop sequence.
  onThread([&] { e.recognizer->emitPartial(StatusOk); });
  EXPECT_TRUE(e.log.calls().empty());
  EXPECT_EQ(got.takePartials(), (std::vector<int>{StatusTimeout, StatusOk}));
}

TEST_F(FacadeThreads, DeviceLossStopsEverythingAndIsPassedOn) {
  Engine e;
  Received got;
  got.connect(*e.facade);
  // The handler runs on the thread that reports the loss. It therefore uses the recorder's
  // Stop(true) and not the Stop() that joins the device-check thread, which would then be waiting
  // for itself. The recognizer, unlike in a time-out, is stopped from outside.
  onThread([&] { e.recorder->reportDeviceLoss(); });
  EXPECT_EQ(e.log.calls(), (Calls{"recorder.Stop(true)", "recognizer.Stop", "recognizer.EndRecording", "encoder.Stop",
                                  "micChecker.Stop", "encoder.GetResult", "micChecker.GetResult"}));
  EXPECT_EQ(got.takeDeviceErrors(), std::vector<int>{StatusDeviceUnplugged});
  EXPECT_EQ(got.takeMessages(), Calls{"PLUGIN|WARN|Device unplugged, stop recorder"});

  e.log.clear();
  onThread([&] { e.recorder->deviceErrorSignal(FinalResult(StatusOk)); });
  EXPECT_TRUE(e.log.calls().empty());  // another status: passed on, nothing stopped
  EXPECT_EQ(got.takeDeviceErrors(), (std::vector<int>{StatusDeviceUnplugged, StatusOk}));
}

TEST_F(FacadeThreads, PartialsArrivingWhileTheLockIsHeldAreDropped) {
  // Each case names a call made in the middle of a facade operation that holds the lock. Blocking
  // that call keeps the lock taken for as long as the test needs.
  struct Case {
    const char* blockingCall;
    std::function<void(RecognitionSystem&)> operation;
  } cases[] = {
      {"micChecker.Start(false)", [](RecognitionSystem& f) { f.Start(false); }},
      {"encoder.GetResult", [](RecognitionSystem& f) { f.Stop(); }},
      {"recognizer.SwitchGrammar(2)", [](RecognitionSystem& f) { f.StopSwitchStart(2); }},
  };
  for (const Case& c : cases) {
    Engine e;
    Received got;
    got.connect(*e.facade);
    Latch entered, release;
    // Runs on the operation's thread: the first latch tells the test that the lock is held, the
    // second keeps it held until the partials have been sent.
    e.hooks.set(c.blockingCall, [&] {
      entered.open();
      release.wait();
    });
    auto operation = std::async(std::launch::async, [&] { c.operation(*e.facade); });
    ASSERT_TRUE(entered.waitFor(20000ms)) << c.blockingCall;
    const size_t before = e.log.calls().size();
    // Both results must return while the operation is still blocked. A handler that waited for the
    // lock would exceed the bound, as the latch opens only afterwards.
    withinBound("a partial result", [&] {
      e.recognizer->emitPartial(StatusOk);
      e.recognizer->emitPartial(StatusTimeout);
    });
    EXPECT_EQ(e.log.calls().size(), before) << c.blockingCall;  // the time-out stopped nothing
    release.open();
    operation.get();
    EXPECT_TRUE(got.takePartials().empty()) << c.blockingCall;
  }
}

// Each step of the handler is guarded separately. Two stops fail, yet the checker is still stopped
// and read, the recording is ended and the time-out reaches the plug-in.
TEST_F(FacadeThreads, FailuresInsideTheTimeOutAreLoggedAndTheRestGoesOn) {
  Engine e;
  Received got;
  got.connect(*e.facade);
  e.hooks.set("recorder.Stop()", [] { throw std::runtime_error("stream stop failed"); });
  e.hooks.set("encoder.Stop", [] { throw BoundedBufferFullException(); });
  onThread([&] { e.recognizer->emitPartial(StatusTimeout); });
  // No GetResult of the encoder whose Stop failed: it would wait for ever.
  EXPECT_EQ(e.log.calls(),
            (Calls{"recorder.Stop()", "encoder.Stop", "micChecker.Stop", "micChecker.GetResult", "recognizer.EndRecording"}));
  EXPECT_EQ(got.takePartials(), std::vector<int>{StatusTimeout});
  const Calls messages = got.takeMessages();
  // The first message is the time-out warning, followed by one error for each failed stop in the
  // order of the calls.
  ASSERT_EQ(messages.size(), 3u);
  EXPECT_EQ(messages[1], "PLUGIN|ERROR|recorder Stop failed: stream stop failed");
  // Searching backwards from position 0 can match only at the start, so this tests the beginning
  // of the message and leaves the exception's own text open.
  EXPECT_EQ(messages[2].rfind("PLUGIN|ERROR|encoder Stop failed", 0), 0u);

  e.hooks.set("recorder.Stop()", [] {});
  e.hooks.set("encoder.Stop", [] {});
  withinBound("Stop after a failed time-out", [&] { EXPECT_EQ(e.facade->Stop().audioTime, "1234"); });
}

TEST_F(FacadeThreads, FailuresInsideTheDeviceLossAreLoggedAndTheRestGoesOn) {
  Engine e;
  Received got;
  got.connect(*e.facade);
  // EndRecording and the other components' steps must still follow this failure, so the expected
  // list equals the one of an undisturbed device loss.
  e.hooks.set("recognizer.Stop", [] { throw RecognizerDefectException(); });
  onThread([&] { e.recorder->reportDeviceLoss(); });
  EXPECT_EQ(e.log.calls(), (Calls{"recorder.Stop(true)", "recognizer.Stop", "recognizer.EndRecording", "encoder.Stop",
                                  "micChecker.Stop", "encoder.GetResult", "micChecker.GetResult"}));
  EXPECT_EQ(got.takeDeviceErrors(), std::vector<int>{StatusDeviceUnplugged});
  e.hooks.set("recognizer.Stop", [] {});
  withinBound("Stop after a failed device-loss handler", [&] { e.facade->Stop(); });
}

// An exception that escaped from a component's thread would end the process, so the facade has to
// hold it back. The final Stop needs the lock and would exceed its bound if one of the three
// handlers had kept it.
TEST_F(FacadeThreads, ThrowingPluginSlotsEndNoThreadAndFreeTheLock) {
  Engine e;
  e.facade->ConnectPartial([&e](const PartialResult&) { throw std::runtime_error("page handler " + e.recorder->systemInfo); });
  e.facade->ConnectDeviceError([&e](const FinalResult&) { throw std::runtime_error("page handler " + e.recorder->systemInfo); });
  onThread([&] {
    EXPECT_NO_THROW(e.recognizer->emitPartial(StatusOk));
    EXPECT_NO_THROW(e.recognizer->emitPartial(StatusTimeout));
    EXPECT_NO_THROW(e.recorder->reportDeviceLoss());
  });
  withinBound("Stop after throwing page handlers", [&] { e.facade->Stop(); });
}

// The recorder's locking Stop joins the device-check thread while Stop
// holds the system lock; a device loss reported right then must not wait
// for that lock.
TEST_F(FacadeThreads, DeviceLossDuringStopIsDroppedWithoutDeadlock) {
  Engine e;
  Received got;
  got.connect(*e.facade);
  Latch stopRequested;
  // The fake opens this latch when its Stop is requested. The device check waits for it, which
  // places the report in the time when Stop is waiting for that thread to end.
  e.recorder->stopRequested = &stopRequested;
  e.recorder->deviceCheckBody = [&](FakeRecorder& recorder) {
    stopRequested.wait();
    recorder.reportDeviceLoss();
  };
  e.facade->Start(false);
  e.log.clear();
  withinBound("Stop with a device loss during the join", [&] { e.facade->Stop(); });
  // The report was dropped as a whole: the plug-in heard nothing and the device-loss stop did not
  // run.
  EXPECT_TRUE(got.takeDeviceErrors().empty());
  EXPECT_EQ(position(e.log.calls(), "recorder.Stop(true)"), e.log.calls().size());  // not handled
}

// During Start, unlike during Stop, a loss must not be dropped, or the engine would go on
// recording from a device that is gone. The handler waits until Start has finished and then stops
// everything.
TEST_F(FacadeThreads, DeviceLossDuringStartWaitsForStartAndIsHandled) {
  Engine e;
  Received got;
  got.connect(*e.facade);
  Latch report, reported;
  e.recorder->deviceCheckBody = [&](FakeRecorder& recorder) {
    report.wait();
    reported.open();
    recorder.reportDeviceLoss();
  };
  // The checker is the last component Start calls, so the lock is held here. Waiting for the
  // second latch makes sure that the device-check thread is about to report.
  e.hooks.set("micChecker.Start(false)", [&] {
    report.open();
    reported.wait();
    std::this_thread::sleep_for(20ms);  // give the report time to reach the lock
  });
  withinBound("Start with a device loss", [&] { e.facade->Start(false); });
  // Start may return before the waiting handler has run, so the test waits for the plug-in's slot
  // before it reads the log.
  ASSERT_TRUE(got.deviceError.waitFor(20000ms));
  const Calls calls = e.log.calls();
  EXPECT_LT(position(calls, "micChecker.Start(false)"), position(calls, "recorder.Stop(true)"));
  EXPECT_EQ(got.takeDeviceErrors(), std::vector<int>{StatusDeviceUnplugged});
  withinBound("Stop", [&] { e.facade->Stop(); });
}

TEST_F(FacadeThreads, DeviceLossAtTheFirstPollOfANewDeviceCheckIsHandled) {
  // The microphone is gone as the recorder's Start starts its device check,
  // which reports at once, before that Start has returned.
  Engine e;
  Received got;
  got.connect(*e.facade);
  Latch reporting;
  e.recorder->deviceCheckBody = [&](FakeRecorder& recorder) {
    reporting.open();
    recorder.reportDeviceLoss();
  };
  // This hook runs inside the recorder's Start, once the device-check thread exists. Holding it
  // there makes the report arrive at the earliest moment possible.
  e.hooks.set("recorder.Start: device check started", [&] {
    reporting.wait();
    std::this_thread::sleep_for(20ms);  // give the report time to reach the lock
  });
  withinBound("Start with a device loss", [&] { e.facade->Start(false); });
  ASSERT_TRUE(got.deviceError.waitFor(10000ms)) << "the loss was dropped";
  const Calls calls = e.log.calls();
  // The loss waited through the remainder of Start, so the checker was started before the
  // device-loss stop began.
  EXPECT_LT(position(calls, "micChecker.Start(false)"), position(calls, "recorder.Stop(true)"));
  EXPECT_EQ(got.takeDeviceErrors(), std::vector<int>{StatusDeviceUnplugged});
  withinBound("Stop", [&] { e.facade->Stop(); });
}

TEST_F(FacadeThreads, StartEndingAReportingDeviceCheckDoesNotDeadlock) {
  // A recorder whose Start ends the device check still running from the
  // previous Start, just as that check reports a lost device.
  Engine e;
  Latch report;
  std::atomic<int> threads{0};
  e.recorder->deviceCheckBody = [&](FakeRecorder& recorder) {
    // Just the first device check reports. The one begun by the second Start returns at once, so
    // it cannot disturb the case under test.
    if (threads++ > 0) return;
    report.wait();
    recorder.reportDeviceLoss();
  };
  e.facade->Start(false);
  // Joins the old device check while Start holds the lock. The report must give up waiting for
  // that lock, otherwise the join and the report would wait for each other for ever.
  e.hooks.set("recorder.Start(false)", [&] {
    report.open();
    e.recorder->joinDeviceCheck();
  });
  withinBound("a second Start", [&] { e.facade->Start(false); });
  e.hooks.set("recorder.Start(false)", [] {});
  withinBound("Stop", [&] { e.facade->Stop(); });
}

TEST_F(FacadeThreads, DeviceLossRacingStopNeverDeadlocks) {
  // A fixed seed gives the same delays on each run, though the threads' actual timing still
  // varies. Both sides wait up to 1.5 ms, which lets the report fall before, during or after Stop.
  std::mt19937 random(2024);
  std::uniform_int_distribution<int> delay(0, 1500);
  int handled = 0;
  for (int round = 0; round < 300; ++round) {
    Engine e;
    Received got;
    got.connect(*e.facade);
    // Drawn on the test thread and captured by value, because the generator is used again below
    // while the device check may be running.
    const int reportAfter = delay(random);
    e.recorder->deviceCheckBody = [&, reportAfter](FakeRecorder& recorder) {
      std::this_thread::sleep_for(std::chrono::microseconds(reportAfter));
      recorder.reportDeviceLoss();
    };
    e.facade->Start(false);
    std::this_thread::sleep_for(std::chrono::microseconds(delay(random)));
    withinBound("Stop racing a device loss", [&] { e.facade->Stop(); });
    const Calls calls = e.log.calls();
    // Stop has joined the device check by now, so the log and the received statuses no longer
    // change. Either outcome is right, and the test asks only that the two agree.
    const bool wasHandled = !got.takeDeviceErrors().empty();
    handled += wasHandled;
    // Handled reports ran the whole device-loss stop; dropped ones nothing.
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "recorder.Stop(true)"), wasHandled ? 1 : 0) << round;
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "recorder.Stop()"), 1) << round;
  }
  // The number depends on timing, so it goes into the test report and is not asserted.
  RecordProperty("handled", handled);
}

TEST_F(FacadeThreads, TimeOutRacingDeviceLossNeverDeadlocks) {
  std::mt19937 random(7);
  std::uniform_int_distribution<int> delay(0, 1000);
  for (int round = 0; round < 200; ++round) {
    Engine e;
    Received got;
    got.connect(*e.facade);
    // Holds both reporting threads back until the two exist, so that their delays count from about
    // the same moment.
    Latch go;
    const int reportAfter = delay(random);
    e.recorder->deviceCheckBody = [&, reportAfter](FakeRecorder& recorder) {
      go.wait();
      std::this_thread::sleep_for(std::chrono::microseconds(reportAfter));
      recorder.reportDeviceLoss();
    };
    e.facade->Start(false);
    withinBound("a time-out racing a device loss", [&] {
      std::thread recognizerThread([&] {
        go.wait();
        // The generator is free for this thread: the device check's delay was drawn before, and
        // the test thread draws nothing until the join.
        std::this_thread::sleep_for(std::chrono::microseconds(delay(random)));
        e.recognizer->emitPartial(StatusTimeout);
      });
      go.open();
      recognizerThread.join();
      e.facade->Stop();
    });
    // At most one of the two was handled; the other found the lock taken.
    EXPECT_LE(got.takePartials().size() + got.takeDeviceErrors().size(), 2u);
  }
}

TEST_F(FacadeThreads, AfterAFailedStopSwitchStartTheRecordersPushesGoOn) {
  // The real encoder and mic checker stay stopped with the recording made
  // before the failed switch. Their buffers fill with 25 s of audio, and the
  // recorder's pushes must go on all the same; the next Stop brings that
  // recording with its speech-to-noise estimate.
  CallLog log;
  Hooks hooks;
  boost::shared_ptr<FakeRecorder> recorder(new FakeRecorder(log, hooks));
  // The fake recognizer comes first in the audio order and takes nothing out of its buffer. It
  // must hold 48000 + 600 * 800 = 528000 samples, or it would fill up itself and hide what the
  // encoder and the checker do.
  boost::shared_ptr<FakeRecognizer> recognizer(new FakeRecognizer(log, hooks, 2000000));
  boost::shared_ptr<MicChecker> micChecker = createMicChecker(800);
  testTempFolder();
  RecognitionSystemImpl facade(recorder, recognizer, createEncoder(320), micChecker);
  facade.Start(true);
  // 3 s of room noise with louder bursts, as speech would be.
  std::mt19937 random(5);
  std::vector<short> sound(60 * 800);
  for (size_t i = 0; i < sound.size(); ++i) {
    // The index splits the sound into half-second pieces of 8000 samples. Of the six pieces,
    // numbers 1 and 4 are loud and the others quiet, which gives the estimate both speech and
    // noise to work on.
    const int amplitude = (i / 8000) % 3 == 1 ? 6000 : 40;
    sound[i] = static_cast<short>(std::uniform_int_distribution<int>(-amplitude, amplitude)(random));
  }
  for (size_t i = 0; i < sound.size(); i += 800) recorder->audioSignal(sound.data() + i);
  micChecker->WaitEmpty();  // the checker has counted every block
  hooks.set("recognizer.SwitchGrammar(9)", [] { throw RecognizerInvalidGrammarIdException(); });
  EXPECT_THROW(facade.StopSwitchStart(9), RecognizerInvalidGrammarIdException);
  const std::vector<short> block(800, 1000);
  // Thirty seconds are more than the 25 s the stopped consumers can hold, so the last pushes meet
  // full buffers and must return all the same.
  withinBound("30 s of audio after a failed switch", [&] {
    for (int i = 0; i < 600; ++i) recorder->audioSignal(block.data());
  });
  FinalRecordingResult result;
  withinBound("Stop", [&] { result = facade.Stop(); });
  // 48000 samples at 16 per millisecond make 3000 ms. The 30 s pushed after the failed switch must
  // not lengthen the recording.
  EXPECT_EQ(result.audioTime, "3000");  // every frame of the 3 s, none after them
  char estimate[32];
  std::snprintf(estimate, sizeof estimate, "%f",
                static_cast<double>(estimate_snr(sound.data(), static_cast<int32_t>(sound.size()))));
  EXPECT_EQ(result.snr, estimate);
  EXPECT_NE(result.snr, "10000.000000");
}

TEST_F(FacadeThreads, DestructionWaitsForAHandlerUnderWay) {
  Engine e;
  Latch inSlot, release;
  // The slot blocks inside the facade's handler, so the handler is certain to be under way when
  // the destruction begins.
  e.facade->ConnectPartial([&](const PartialResult&) {
    inSlot.open();
    release.wait();
  });
  std::thread recognizerThread([&] { e.recognizer->emitPartial(StatusOk); });
  ASSERT_TRUE(inSlot.waitFor(20000ms));
  // Destroys the facade on another thread, since the call is expected to block and the test thread
  // has to open the latch that frees it.
  auto destroyed = std::async(std::launch::async, [&] { e.facade.reset(); });
  EXPECT_EQ(destroyed.wait_for(100ms), std::future_status::timeout);  // the handler still runs
  release.open();
  withinBound("the destructor", [&] { destroyed.get(); });
  recognizerThread.join();
}

TEST_F(FacadeThreads, NoHandlerRunsAfterDestruction) {
  Engine e;
  Received got;
  got.connect(*e.facade);
  std::atomic<bool> running{true};
  std::atomic<int> emitted{0};
  auto emitter = [&](std::function<void()> emit) {
    // The function is captured by value because the parameter is gone once the helper returns. The
    // flag and the counter are captured by reference and outlive the threads, which are joined
    // below.
    return std::thread([&, emit] {
      while (running) {
        emit();
        ++emitted;
      }
    });
  };
  std::vector<std::thread> threads;
  threads.push_back(emitter([&] { e.recognizer->emitPartial(StatusOk); }));
  threads.push_back(emitter([&] { e.recognizer->emitInit(StatusOk); }));
  threads.push_back(emitter([&] { e.recorder->deviceErrorSignal(FinalResult(StatusOk)); }));
  threads.push_back(emitter([&] { e.encoder->logSignal("PLUGIN", "INFO", "x"); }));
  while (emitted < 400) std::this_thread::yield();
  e.facade.reset();  // while the component threads go on emitting
  // Taken after the destructor has returned. From here on the sizes must stand still, however
  // often the components emit.
  const size_t partials = got.takePartials().size();
  const size_t errors = got.takeDeviceErrors().size();
  const size_t messages = got.takeMessages().size();
  // At least 400 further emissions are awaited, counted over all four threads, so that a slot
  // still connected would have had many chances to show up in the sizes.
  const int after = emitted;
  while (emitted < after + 400) std::this_thread::yield();
  running = false;
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(got.takePartials().size(), partials);
  EXPECT_EQ(got.takeDeviceErrors().size(), errors);
  EXPECT_EQ(got.takeMessages().size(), messages);
}

}  // namespace
