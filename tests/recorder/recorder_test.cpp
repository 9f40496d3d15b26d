// The recorder on real PortAudio streams of the test rig: device choice,
// capture, levels, replay, the device check, and several recorders.
#include <gtest/gtest.h>
#include <portaudio.h>

#include <atomic>
#include <cstdio>
#include <future>
#include <portaudiocpp/PortAudioCpp.hxx>
#include <thread>

#include "logging/logging.h"
#include "recorder/recorder_rig.h"
#include "varlo/exceptions.h"
#include "win32/audio_model.h"

using namespace varlo;
using namespace recorder_test;

namespace {

// The two microphones carry different sounds, numbered blocks on the USB one and a ramp on the
// internal one, so captured samples tell which device was recorded. SetUp leaves the recorder
// unmade: tests that swap the rig, change a sound or set the log level do so before they call
// make().
class RecorderOnRig : public ::testing::Test {
 protected:
  void SetUp() override {
    usbSound = writeSound("usb.raw", numberedBlocks(40));
    internalSound = writeSound("internal.raw", ramp(40 * BLOCK));
    theRig = usualRig(usbSound, internalSound);
  }
  void TearDown() override {
    // The recorder has to go first: its signal handlers point into the collector and its streams
    // run on the rig, and both of those are members that live until the fixture is destroyed.
    recorder.reset();
    // The level is global, so a test that raised it would otherwise change the logging of the
    // tests after it.
    pluginLogLevel = 0;
  }
  void make() {
    recorder = std::make_shared<RecorderImpl>();
    // Connected before any Init or Start, so the collector sees the signals from the very first
    // block.
    collector.connect(*recorder);
  }
  // Loses the microphone of a running recording: one report, then no other.
  void expectOneReportOfLoss() {
    // Three received blocks prove that the stream is running, so the loss hits a live recording
    // and not one still starting.
    ASSERT_TRUE(collector.waitBlocks(3));
    theRig->lose(USB_MIC);
    ASSERT_TRUE(collector.waitDeviceErrors(1, 3000ms));
    EXPECT_EQ(collector.deviceErrors(), std::vector<int>{StatusDeviceUnplugged});
    // The check has ended: another poll would report again.
    EXPECT_FALSE(collector.waitDeviceErrors(2, 1500ms));
    // Stop must also cope with a stream whose device has gone and whose loss was already reported.
    EXPECT_NO_THROW(recorder->Stop());
  }
  std::string usbSound, internalSound;
  std::unique_ptr<rig::Rig> theRig;
  Collector collector;
  std::shared_ptr<RecorderImpl> recorder;
};

// Takes fewer samples when fewer were captured. A short capture then fails the comparison in the
// test instead of being read past its end.
std::vector<short> firstBlocks(const std::vector<short>& samples, size_t blocks) {
  return std::vector<short>(samples.begin(), samples.begin() + std::min(samples.size(), blocks * BLOCK));
}

}  // namespace

TEST_F(RecorderOnRig, ChoosesTheUsbMicrophoneAndCapturesItsSound) {
  pluginLogLevel = 100;
  std::vector<std::string> messages;
  make();
  recorder->ConnectLog([&](const std::string&, const std::string&, const std::string& m) { messages.push_back(m); });
  recorder->Init();
  // The usual rig lists its three devices as 1 to 3 and "default" as 4, so the move to the USB
  // microphone reads "from4 to1".
  EXPECT_NE(std::find(messages.begin(), messages.end(), "Default device changed to USB from4 to1"), messages.end());
  EXPECT_NE(recorder->GetSystemInfo().find("Current device index: 1 inputChannels: 1 outputChannels: 0 name: " +
                                           std::string(USB_MIC) + "\n"),
            std::string::npos);
  recorder->Start(false);
  ASSERT_TRUE(collector.waitBlocks(40));
  recorder->Stop();
  // Each block carries its own number, so a lost, repeated or swapped block breaks the equality,
  // and so does sound from the internal microphone.
  EXPECT_EQ(firstBlocks(collector.samples(), 40), numberedBlocks(40));
}

// The level of a block is its largest absolute sample, held to 32767. Each altered block tests one
// part of that rule: block 1 is silent, block 2 has the lowest short, block 3 peaks on a negative
// sample and block 4 peaks on its very last one.
TEST_F(RecorderOnRig, SendsOneLevelPerBlockByThePeakRule) {
  std::vector<short> sound = ramp(6 * BLOCK);
  std::fill(sound.begin() + 1 * BLOCK, sound.begin() + 2 * BLOCK, 0);
  // The absolute value of -32768 is 32768, which does not fit in a short. The expected level is
  // 32767, so the rule has to clamp and not wrap to a negative number.
  sound[2 * BLOCK + 17] = -32768;
  std::fill(sound.begin() + 3 * BLOCK, sound.begin() + 4 * BLOCK, 3);
  // Among samples of 3, the values -1200 and 1000 must give 1200. Taking the largest signed sample
  // would give 1000.
  sound[3 * BLOCK + 5] = -1200;
  sound[3 * BLOCK + 6] = 1000;
  // Index 799 is the last of the 800 samples, so a scan that stops one short misses this peak.
  sound[4 * BLOCK + 799] = 32767;
  theRig->play(USB_MIC, writeSound("levels.raw", sound));
  make();
  recorder->Init();
  recorder->Start(false);
  // The sound has six blocks, 0 to 5. Waiting for eight makes sure that level 6, the first one
  // after the sound, has been sent.
  ASSERT_TRUE(collector.waitBlocks(8));
  recorder->Stop();
  const std::vector<short> levels = collector.levels();
  ASSERT_GE(levels.size(), 8u);
  EXPECT_EQ(levels[1], 0);
  EXPECT_EQ(levels[2], 32767);
  EXPECT_EQ(levels[3], 1200);
  EXPECT_EQ(levels[4], 32767);
  EXPECT_EQ(levels[6], 0);  // silence after the sound
  // Compared after Stop, when neither count grows any more. The collector's limit of 4000 levels
  // is far above what is recorded here.
  EXPECT_EQ(levels.size(), collector.blocks());
}

TEST_F(RecorderOnRig, ReplayPlaysTheRecordingThenSendsOneReplayEnd) {
  make();
  recorder->Init();
  recorder->Start(false);
  ASSERT_TRUE(collector.waitBlocks(40));
  recorder->Stop();
  // While recording the speakers played silence only.
  const std::vector<short> whileRecording = theRig->played(SPEAKERS);
  EXPECT_FALSE(whileRecording.empty());
  EXPECT_TRUE(allZero(whileRecording.begin(), whileRecording.end()));
  // Drops the silence played during the recording, so that what is read later comes from the
  // replay alone.
  theRig->clearPlayed(SPEAKERS);
  const size_t recorded = collector.blocks();
  recorder->StartPlay();
  ASSERT_TRUE(collector.waitReplayEnds(1));
  const std::vector<short> played = afterSilence(theRig->played(SPEAKERS));
  // The replay can be longer than 40 blocks, because capture may run on past the end of the sound
  // before Stop takes effect. Those extra blocks are recorded silence, hence the check for zeros
  // after block 40.
  ASSERT_GE(played.size(), 40 * BLOCK);
  EXPECT_EQ(firstBlocks(played, 40), numberedBlocks(40));
  EXPECT_TRUE(allZero(played.begin() + 40 * BLOCK, played.end()));
  EXPECT_EQ(collector.blocks(), recorded);  // nothing is recorded while replaying
  EXPECT_EQ(collector.replayEnds(), std::vector<int>{StatusOk});
  recorder->StopPlay();
}

TEST_F(RecorderOnRig, ReplayStoreKeepsTheFirst3600Blocks) {
  // Ten blocks more than the store holds. The ramp is never zero, so if block 3600 or a later one
  // were stored, it would show up as sound after the first 3600 * 800 = 2,880,000 samples.
  const std::vector<short> sound = ramp(3610 * BLOCK);
  theRig->play(USB_MIC, writeSound("long.raw", sound));
  // Keeps no samples or levels but still counts blocks and replay ends, which is all the waits
  // below need.
  Collector counter(0);
  make();
  counter.connect(*recorder);
  recorder->Init();
  recorder->Start(false);
  ASSERT_TRUE(counter.waitBlocks(3610, 60000ms));
  recorder->Stop();
  theRig->clearPlayed(SPEAKERS);
  recorder->StartPlay();
  ASSERT_TRUE(counter.waitReplayEnds(1, 60000ms));
  const std::vector<short> played = afterSilence(theRig->played(SPEAKERS));
  ASSERT_GE(played.size(), 3600 * BLOCK);
  EXPECT_TRUE(std::equal(played.begin(), played.begin() + 3600 * BLOCK, sound.begin()));
  EXPECT_TRUE(allZero(played.begin() + 3600 * BLOCK, played.end()));
}

// An empty store still gives exactly one replay end with StatusOk, so a caller that waits for the
// end is not left hanging.
TEST_F(RecorderOnRig, ReplayOfNothingEndsAtOnce) {
  make();
  recorder->Init();
  recorder->StartPlay();
  ASSERT_TRUE(collector.waitReplayEnds(1));
  EXPECT_EQ(collector.replayEnds(), std::vector<int>{StatusOk});
  recorder->StopPlay();
}

TEST_F(RecorderOnRig, SecondStartEmptiesTheStoreWithoutRestartingTheStream) {
  theRig->setPaced(true);
  make();
  recorder->Init();
  recorder->Start(false);
  ASSERT_TRUE(collector.waitBlocks(3));
  // Cleared while the stream runs, so a "capture start" found later could only come from the
  // second Start.
  theRig->clearEvents(USB_MIC);
  const size_t before = collector.blocks();
  recorder->Start(false);
  ASSERT_TRUE(collector.waitBlocks(before + 4));
  recorder->Stop();
  EXPECT_EQ(count(theRig->events(USB_MIC), "capture start"), 0u);
  const std::vector<short> samples = collector.samples();
  // The expected length comes from what arrived: with 7 blocks captured, the samples must read 1
  // to 7 in order. This works while the count stays within the 40 blocks of the sound.
  EXPECT_EQ(samples, numberedBlocks(samples.size() / BLOCK));  // no gap, no repeat across the second Start
  theRig->clearPlayed(SPEAKERS);
  recorder->StartPlay();
  ASSERT_TRUE(collector.waitReplayEnds(1));
  const std::vector<short> played = afterSilence(theRig->played(SPEAKERS));
  ASSERT_GE(played.size(), BLOCK);
  // The replay begins with a block recorded after the second Start.
  EXPECT_GT(played[0], static_cast<short>(before));
  recorder->StopPlay();
}

TEST_F(RecorderOnRig, StartAfterAReplayThatEndedMakesANewStream) {
  make();
  recorder->Init();
  recorder->Start(false);
  ASSERT_TRUE(collector.waitBlocks(2));
  recorder->Stop();
  recorder->StartPlay();
  ASSERT_TRUE(collector.waitReplayEnds(1));
  theRig->clearEvents(USB_MIC);
  // Sets the block count back to zero. Otherwise the blocks of the first recording would satisfy
  // the wait after the next Start at once.
  collector.forget();
  EXPECT_NO_THROW(recorder->Start(false));
  ASSERT_TRUE(collector.waitBlocks(2));
  recorder->Stop();
  const std::vector<std::string> events = theRig->events(USB_MIC);
  EXPECT_GE(count(events, "capture close"), 1u);
  EXPECT_EQ(count(events, "capture start"), 1u);
}

TEST_F(RecorderOnRig, MicCheckStartMakesANewStream) {
  make();
  recorder->Init();
  // Drops the events of Init, so the close counted below belongs to Start(true) replacing the
  // stream that Init had made.
  theRig->clearEvents(USB_MIC);
  recorder->Start(true);
  ASSERT_TRUE(collector.waitBlocks(1));
  recorder->Stop();
  EXPECT_GE(count(theRig->events(USB_MIC), "capture close"), 1u);
  theRig->clearEvents(USB_MIC);
  recorder->Start(false);
  recorder->Stop();
  // The stream is kept: the one opening and closing is the look whether the
  // microphone is still there.
  EXPECT_EQ(count(theRig->events(USB_MIC), "capture open"), 1u);
  EXPECT_EQ(count(theRig->events(USB_MIC), "capture close"), 1u);
}

// System information is empty as long as there is no stream, so it serves here to show that Stop
// created one. The events then show that this stream was opened but never started.
TEST_F(RecorderOnRig, StopWithoutAStreamOpensOne) {
  make();
  EXPECT_EQ(recorder->GetSystemInfo(), "");
  theRig->clearEvents(USB_MIC);
  EXPECT_NO_THROW(recorder->Stop());
  EXPECT_NE(recorder->GetSystemInfo(), "");
  const std::vector<std::string> events = theRig->events(USB_MIC);
  EXPECT_GE(count(events, "capture open"), 1u);
  EXPECT_EQ(count(events, "capture start"), 0u);
  EXPECT_NO_THROW(recorder->Stop());  // a stopped stream is left alone
}

// The audio library would wait for ever starting a stream whose microphone
// went while it was stopped; the recorder takes the microphone that is left.
TEST_F(RecorderOnRig, MicrophoneGoneWhileStoppedLeavesStartAndReplayWorking) {
  make();
  recorder->Init();
  recorder->Start(false);
  ASSERT_TRUE(collector.waitBlocks(2));
  recorder->Stop();
  theRig->lose(USB_MIC);
  collector.forget();
  // The calls run on a thread of their own so that the test can put a time limit on them, since
  // the failure looked for here is a Start that never returns.
  auto attempts = std::async(std::launch::async, [&] {
    recorder->Start(false);
    EXPECT_TRUE(collector.waitBlocks(2));
    recorder->Stop();
    recorder->StartPlay();
    recorder->StopPlay();
  });
  if (attempts.wait_for(20s) == std::future_status::timeout) {
    std::fprintf(stderr, "Start on a lost microphone did not return\n");
    // Leaving the test normally would not help: the destructor of a future from std::async waits
    // for its task, and that task is stuck. Ending the process at once is the only way out.
    std::_Exit(3);
  }
  // Passes on an exception thrown by the calls, which would otherwise stay unseen in the future.
  attempts.get();
  EXPECT_EQ(firstBlocks(collector.samples(), 2), firstBlocks(ramp(40 * BLOCK), 2));  // the internal one
  EXPECT_TRUE(collector.deviceErrors().empty());
}

TEST_F(RecorderOnRig, LostDeviceIsReportedOnce) {
  make();
  // The collector runs this on the device-check thread before it notes the status. The first
  // report is therefore visible to the test only after Stop(true) has returned, and a Stop that
  // waited for that same thread would never return.
  collector.onDeviceError = [this] { recorder->Stop(true); };
  recorder->Init();
  recorder->Start(false);
  expectOneReportOfLoss();
  // Plugged in again, the next Start records from it on a new stream.
  theRig->restore(USB_MIC);
  // Clears the block count but keeps the noted device errors, so the wait below needs fresh
  // blocks.
  collector.forget();
  recorder->Start(false);
  EXPECT_TRUE(collector.waitBlocks(2));
  recorder->Stop();
}

// If each Start left its own check running, both would report the lost microphone and the wait for
// a second report would succeed.
TEST_F(RecorderOnRig, StartTwiceStillMeansOneDeviceCheck) {
  make();
  recorder->Init();
  recorder->Start(false);
  recorder->Start(false);
  expectOneReportOfLoss();
}

// The second Start comes while the old check may still be finishing. Two surviving checks would
// report twice and none would report nothing; the helper fails in both cases.
TEST_F(RecorderOnRig, StartRightAfterStopPlayKeepsOneDeviceCheck) {
  make();
  recorder->Init();
  recorder->Start(false);
  recorder->StopPlay();  // the device check ends at its next poll
  recorder->Start(false);
  expectOneReportOfLoss();
}

TEST_F(RecorderOnRig, DeviceCheckTakesTheEndOfAReplayForNoLoss) {
  make();
  recorder->Init();
  recorder->Start(false);
  ASSERT_TRUE(collector.waitBlocks(3));
  recorder->StartPlay();  // during the recording
  ASSERT_TRUE(collector.waitReplayEnds(1, 30000ms));
  // The stream is no longer active once the replay has ended, which the device check could mistake
  // for a lost device. The wait gives it time for further polls.
  EXPECT_FALSE(collector.waitDeviceErrors(1, 1500ms));
  EXPECT_EQ(collector.replayEnds().size(), 1u);
  recorder->Stop();
}

TEST_F(RecorderOnRig, StopPlayDuringARecordingEndsItWithoutAReport) {
  make();
  recorder->Init();
  recorder->Start(false);
  ASSERT_TRUE(collector.waitBlocks(3));
  recorder->StopPlay();
  // Read as soon as StopPlay has returned. The same count 1.5 seconds later shows that no block is
  // delivered after that return.
  const size_t after = collector.blocks();
  EXPECT_FALSE(collector.waitDeviceErrors(1, 1500ms));
  EXPECT_EQ(collector.blocks(), after);
  recorder->Stop();
}

TEST_F(RecorderOnRig, ReinitDuringARecordingLeavesAStoppedStream) {
  make();
  recorder->Init();
  recorder->Start(false);
  ASSERT_TRUE(collector.waitBlocks(3));
  EXPECT_TRUE(recorder->Reinit());
  const size_t after = collector.blocks();
  EXPECT_FALSE(collector.waitDeviceErrors(1, 1500ms));
  EXPECT_EQ(collector.blocks(), after);
  recorder->Start(false);
  // The count was not reset, so the target is two more than before.
  EXPECT_TRUE(collector.waitBlocks(after + 2));
  recorder->Stop();
}

// Three threads replace, start and stop the one stream at the same time. Any order of the calls is
// allowed, but none may throw, and the recorder must still be able to record afterwards.
TEST_F(RecorderOnRig, StreamChangesOnSeveralThreadsNeverCollide) {
  make();
  recorder->Init();
  recorder->Start(false);
  std::atomic<int> failures{0};
  // An exception that leaves a thread's function ends the whole process, so it is caught here and
  // counted. The counter is atomic because all three threads use this.
  auto guarded = [&](std::function<void()> call) {
    try {
      call();
    } catch (const std::exception&) {
      ++failures;
    }
  };
  std::thread reinit([&] {
    for (int i = 0; i < 15; ++i) guarded([&] { recorder->Reinit(); });
  });
  std::thread replay([&] {
    for (int i = 0; i < 15; ++i) {
      guarded([&] { recorder->StartPlay(); });
      guarded([&] { recorder->StopPlay(); });
    }
  });
  std::thread capture([&] {  // as the recognizer's time-out does
    for (int i = 0; i < 15; ++i) {
      guarded([&] { recorder->Start(false); });
      guarded([&] { recorder->Stop(); });
      // Reads the volume through the stream while the other threads may be replacing it.
      recorder->GetCurrentVolume();
    }
  });
  reinit.join();
  replay.join();
  capture.join();
  EXPECT_EQ(failures, 0);
  recorder->Start(false);
  // Comes after Start, so blocks left from the threads' recordings do not count and the two
  // awaited ones are new.
  collector.forget();
  EXPECT_TRUE(collector.waitBlocks(2));
  recorder->Stop();
}

TEST_F(RecorderOnRig, LenovoUsbIsPassedOverForTheDefault) {
  // The usual rig has to be gone before another one is built.
  theRig.reset();
  rig::Rig lenovo({rig::microphone("Lenovo USB Headset", usbSound), rig::speaker(SPEAKERS)});
  make();
  recorder->Init();
  // This rig has two devices, so "default" is index 3. Choosing the headset by its USB name would
  // have given index 1.
  EXPECT_NE(recorder->GetSystemInfo().find("Current device index: 3 inputChannels: 1 outputChannels: 1 name: default"),
            std::string::npos);
  recorder->Start(false);
  ASSERT_TRUE(collector.waitBlocks(40));
  recorder->Stop();
  EXPECT_EQ(firstBlocks(collector.samples(), 40), numberedBlocks(40));  // "default" captures from it
}

TEST_F(RecorderOnRig, NoMicrophoneMeansNoStream) {
  theRig.reset();
  rig::Rig speakersOnly({rig::speaker(SPEAKERS)});
  make();
  EXPECT_THROW(recorder->Init(), RecorderException);
  // The failed Init left no stream. These calls try to make one themselves, as Stop does on a
  // working rig, and report that they could not.
  EXPECT_THROW(recorder->Start(false), RecorderNotInitializedException);
  EXPECT_THROW(recorder->Stop(), RecorderNotInitializedException);
  EXPECT_THROW(recorder->StartPlay(), RecorderNotInitializedException);
  EXPECT_THROW(recorder->StopPlay(), RecorderNotInitializedException);
  EXPECT_TRUE(recorder->Reinit());  // there is an output device
  EXPECT_EQ(recorder->GetCurrentVolume(), 0.0f);
}

TEST_F(RecorderOnRig, NoSpeakerMeansNoOutputDevice) {
  theRig.reset();
  rig::Rig microphoneOnly({rig::microphone(USB_MIC, usbSound)});
  make();
  EXPECT_THROW(recorder->Init(), PlayerException);
  // Reinit answers whether there is an output device: false here, although a microphone is
  // present, and true on the rig with speakers only.
  EXPECT_FALSE(recorder->Reinit());
}

TEST(Recorders, DestroyingOneLeavesTheOtherRecording) {
  // Declared first so that it is destroyed last, after the recorders whose signals point to it.
  Collector collector;
  auto theRig = usualRig(writeSound("two.raw", numberedBlocks(40)));
  auto first = createRecorder();
  auto second = createRecorder();
  collector.connect(*second);
  first->Init();
  second->Init();
  // Both recorders share the one PortAudio library of the process. Destroying the first must not
  // shut it down under the second, which starts its stream only afterwards.
  first.reset();
  second->Start(false);
  ASSERT_TRUE(collector.waitBlocks(40));
  second->Stop();
  const std::vector<short> samples = collector.samples();
  EXPECT_EQ(std::vector<short>(samples.begin(), samples.begin() + 40 * BLOCK), numberedBlocks(40));
  second.reset();
  // With the last recorder gone the library must be shut down as well, which is checked in the C++
  // wrapper and in PortAudio itself.
  EXPECT_FALSE(portaudio::System::exists());
  EXPECT_EQ(Pa_GetDeviceCount(), paNotInitialized);
}
