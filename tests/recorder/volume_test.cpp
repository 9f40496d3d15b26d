// Input volume, mute and microphone boost: on rig streams with the mirrored
// sound system (Core Audio by default, WinMM on an older Windows), and
// MicBoostCheck over sound systems of the test's own.
#include <gtest/gtest.h>

#include <portaudiocpp/PortAudioCpp.hxx>

#include "logging/logging.h"
#include "recorder/recorder_rig.h"
#include "win32/audio_model.h"
#include "win32/emulation.h"

using namespace varlo;
using namespace recorder_test;
namespace sound = win32::sound;

namespace {

// On the usual rig the stream records from device 1: wave-in 0, mixer 1,
// capture endpoint 1.
constexpr int MIC_MIXER = 1;
constexpr int MIC_ENDPOINT = 1;
constexpr DWORD MICROPHONE = MIXERLINE_COMPONENTTYPE_SRC_MICROPHONE;

// Reads the mirrored sound system directly, so a test sees what really reached the control and not
// what the recorder believes.
long micControl(DWORD type) { return sound::controlValue(MIC_MIXER, MICROPHONE, type); }

// Init is left to the tests, because many of them first set a volume, a mute or a Windows version
// that Init has to find.
class VolumeOnRig : public ::testing::Test {
 protected:
  void SetUp() override {
    theRig = usualRig(writeSound("volume.raw", ramp(4 * BLOCK)));
    // Holding the audio library keeps the mirrored devices (and what a test
    // sets on them) from being rebuilt by the recorder's Init.
    audioLibrary.reset(new portaudio::AutoSystem());
    // The mirror is built from the devices of the running library, so this comes after the library
    // is held and before a test changes anything.
    sound::mirrorAudioLibrary();
    recorder = std::make_shared<RecorderImpl>();
  }
  void TearDown() override {
    // The recorder and then the library hold are released before the mirror is built anew, which
    // drops whatever the test set or installed. The rig is a member and outlives all of this.
    recorder.reset();
    audioLibrary.reset();
    sound::mirrorAudioLibrary();
    win32::resetWindowsVersion();
    pluginLogLevel = 0;
  }
  // The mirror as it is, changed by the test and installed in its place.
  template <class Change>
  void changeSystem(Change change) {
    // The snapshot is a copy: the change has no effect on the recorder until the copy is
    // installed.
    sound::SoundSystem s = sound::snapshot();
    change(s);
    sound::install(s);
  }
  std::unique_ptr<rig::Rig> theRig;
  std::unique_ptr<portaudio::AutoSystem> audioLibrary;
  std::shared_ptr<RecorderImpl> recorder;
};

struct Step {
  float from;
  bool up;
  float to;
};
const Step steps[] = {{0.9f, false, 0.55f}, {0.5f, false, 0.3f},  {0.25f, false, 0.15f},
                      {0.1f, false, 0.05f}, {0.08f, false, 0.05f}, {0.95f, true, 1.0f}};

}  // namespace

TEST_F(VolumeOnRig, InitRaisesALowVolumeOnly) {
  sound::setCaptureVolume(MIC_ENDPOINT, 0.1f);
  recorder->Init();
  EXPECT_FLOAT_EQ(sound::captureVolume(MIC_ENDPOINT), 0.2f);
  // Exactly 0.2 is the border: it is kept, as is the 0.5 tried next. Only the 0.1 above is raised.
  sound::setCaptureVolume(MIC_ENDPOINT, 0.2f);
  recorder->Init();
  EXPECT_FLOAT_EQ(sound::captureVolume(MIC_ENDPOINT), 0.2f);
  sound::setCaptureVolume(MIC_ENDPOINT, 0.5f);
  recorder->Init();
  EXPECT_FLOAT_EQ(recorder->GetCurrentVolume(), 0.5f);
}

TEST_F(VolumeOnRig, InitSwitchesTheBoostOffAndTheMuteControlOff) {
  sound::setControlValue(MIC_MIXER, MICROPHONE, MIXERCONTROL_CONTROLTYPE_MUTE, 1);
  // Makes sure the boost is on to begin with, since the 0 expected after Init would otherwise
  // prove nothing.
  ASSERT_EQ(micControl(MIXERCONTROL_CONTROLTYPE_ONOFF), 1);
  recorder->Init();
  EXPECT_EQ(micControl(MIXERCONTROL_CONTROLTYPE_ONOFF), 0);
  EXPECT_EQ(micControl(MIXERCONTROL_CONTROLTYPE_MUTE), 0);
  // Only the first mixer with a boost is changed.
  EXPECT_EQ(sound::controlValue(2, MICROPHONE, MIXERCONTROL_CONTROLTYPE_ONOFF), 1);
}

TEST_F(VolumeOnRig, AdjustVolumeStepsOnCoreAudio) {
  recorder->Init();
  for (const Step& step : steps) {
    SCOPED_TRACE(step.from);
    // Sets the starting level afresh, so each row stands alone and does not build on the result of
    // the one before.
    recorder->SetVolume(step.from);
    recorder->AdjustVolume(step.up);
    EXPECT_FLOAT_EQ(recorder->GetCurrentVolume(), step.to);
    EXPECT_FLOAT_EQ(sound::captureVolume(MIC_ENDPOINT), step.to);
  }
}

TEST_F(VolumeOnRig, AdjustVolumeStepsOnWinmm) {
  // Has to come before Init. Version 5.1 has no Core Audio, so the recorder goes through the WinMM
  // mixer instead.
  win32::setWindowsVersion(5, 1);
  recorder->Init();
  for (const Step& step : steps) {
    SCOPED_TRACE(step.from);
    recorder->SetVolume(step.from);
    recorder->AdjustVolume(step.up);
    EXPECT_NEAR(recorder->GetCurrentVolume(), step.to, 1e-4);
    // The mixer control holds whole numbers from 0 to 65535, so 0.55 becomes about 36044. Rounding
    // on the way there and back is why this test allows a tolerance.
    EXPECT_NEAR(micControl(MIXERCONTROL_CONTROLTYPE_VOLUME), step.to * 65535, 2);
  }
}

TEST_F(VolumeOnRig, AdjustVolumeSaysWhatItDid) {
  pluginLogLevel = 100;
  std::vector<std::string> messages;
  recorder->ConnectLog([&](const std::string&, const std::string& level, const std::string& m) {
    // Other levels are left out, so the last message kept is the one AdjustVolume wrote.
    if (level == "DEBUG") messages.push_back(m);
  });
  recorder->Init();
  recorder->SetVolume(0.9f);
  recorder->AdjustVolume(false);
  EXPECT_EQ(messages.back(), "Set volume from 0.9 to 0.55");
}

TEST_F(VolumeOnRig, WinmmReadFailureStepsFromMinusOne) {
  win32::setWindowsVersion(5, 1);
  recorder->Init();
  changeSystem([](sound::SoundSystem& s) {
    for (sound::Destination& d : s.mixers[MIC_MIXER].destinations)
      for (sound::Line& line : d.sources)
        for (sound::Control& c : line.controls)
          if (line.componentType == MICROPHONE && c.type == MIXERCONTROL_CONTROLTYPE_VOLUME) c.failRead = true;
  });
  // A failed read gives -1, which differs from the 0 returned when there is no stream or no volume
  // control.
  EXPECT_FLOAT_EQ(recorder->GetCurrentVolume(), -1.0f);
  recorder->AdjustVolume(true);
  // A step up from -1 lands on the lowest level, 0.05. In mixer units that is 3276.75, cut to
  // 3276.
  EXPECT_EQ(micControl(MIXERCONTROL_CONTROLTYPE_VOLUME), static_cast<long>(0.05f * 65535));
}

TEST_F(VolumeOnRig, MuteSavesTheVolumeOnceAndUnMuteRestoresIt) {
  recorder->Init();
  recorder->SetVolume(0.6f);
  recorder->Mute();
  EXPECT_FLOAT_EQ(sound::captureVolume(MIC_ENDPOINT), 0.0f);
  EXPECT_EQ(micControl(MIXERCONTROL_CONTROLTYPE_MUTE), 1);
  recorder->SetVolume(0.3f);  // sets the level, stays muted
  EXPECT_FLOAT_EQ(sound::captureVolume(MIC_ENDPOINT), 0.3f);
  // Were the volume saved again here, 0.3 would replace the saved 0.6 and UnMute would bring back
  // the wrong level.
  recorder->Mute();  // already muted: nothing happens
  EXPECT_FLOAT_EQ(sound::captureVolume(MIC_ENDPOINT), 0.3f);
  recorder->UnMute();
  EXPECT_FLOAT_EQ(sound::captureVolume(MIC_ENDPOINT), 0.6f);
  EXPECT_EQ(micControl(MIXERCONTROL_CONTROLTYPE_MUTE), 0);
}

TEST_F(VolumeOnRig, UnMuteWhenNotMutedDoesNothing) {
  recorder->Init();
  recorder->SetVolume(0.4f);
  // The control is muted behind the recorder's back. UnMute goes by the recorder's own state,
  // which is not muted, and so leaves the control alone.
  sound::setControlValue(MIC_MIXER, MICROPHONE, MIXERCONTROL_CONTROLTYPE_MUTE, 1);
  recorder->UnMute();
  EXPECT_EQ(micControl(MIXERCONTROL_CONTROLTYPE_MUTE), 1);
  EXPECT_FLOAT_EQ(sound::captureVolume(MIC_ENDPOINT), 0.4f);
}

TEST_F(VolumeOnRig, AdjustVolumeWhileMutedUnmutesFirst) {
  recorder->Init();
  recorder->SetVolume(0.6f);
  recorder->Mute();
  recorder->AdjustVolume(false);
  // UnMute brings back 0.6 and the step down of 0.2 gives 0.4. Stepping from the muted level of 0
  // could not end there.
  EXPECT_FLOAT_EQ(sound::captureVolume(MIC_ENDPOINT), 0.4f);
  EXPECT_EQ(micControl(MIXERCONTROL_CONTROLTYPE_MUTE), 0);
}

TEST_F(VolumeOnRig, MuteWithoutAStreamRestoresNothingSaved) {
  recorder->Mute();
  recorder->UnMute();  // no stream: stays muted
  recorder->Init();
  recorder->UnMute();
  // Mute had no stream to read a volume from, so nothing but 0 is there to restore. The mirror
  // started at 0.75, so the 0 comes from this UnMute.
  EXPECT_FLOAT_EQ(sound::captureVolume(MIC_ENDPOINT), 0.0f);
}

TEST_F(VolumeOnRig, StartUnmutes) {
  recorder->Init();
  recorder->SetVolume(0.7f);
  recorder->Mute();
  recorder->Start(false);
  recorder->Stop();
  EXPECT_FLOAT_EQ(sound::captureVolume(MIC_ENDPOINT), 0.7f);
}

TEST_F(VolumeOnRig, StreamOfAnotherHostApiHasNoVolumeButAMuteControl) {
  changeSystem([](sound::SoundSystem& s) {
    // Cuts the link from the wave devices to PortAudio's device numbers, mappers included, so the
    // stream's device can no longer be matched to a volume.
    for (sound::WaveDevice& w : s.waveIn) w.portAudioDevice = -1;
    for (sound::WaveDevice& w : s.waveOut) w.portAudioDevice = -1;
    s.waveInMapper.portAudioDevice = s.waveOutMapper.portAudioDevice = -1;
  });
  recorder->Init();
  EXPECT_EQ(recorder->GetCurrentVolume(), 0.0f);
  recorder->SetVolume(0.3f);
  // 0.75 is the level the mirror starts with, so SetVolume changed nothing.
  EXPECT_FLOAT_EQ(sound::captureVolume(MIC_ENDPOINT), 0.75f);
  recorder->Mute();
  EXPECT_EQ(micControl(MIXERCONTROL_CONTROLTYPE_MUTE), 1);
  recorder->UnMute();
  EXPECT_EQ(micControl(MIXERCONTROL_CONTROLTYPE_MUTE), 0);
}

// Setting and adjusting without a stream must neither throw nor touch the endpoint, which keeps
// its 0.5.
TEST_F(VolumeOnRig, NoStreamNoVolume) {
  sound::setCaptureVolume(MIC_ENDPOINT, 0.5f);
  EXPECT_EQ(recorder->GetCurrentVolume(), 0.0f);
  recorder->SetVolume(0.9f);
  recorder->AdjustVolume(true);
  EXPECT_FLOAT_EQ(sound::captureVolume(MIC_ENDPOINT), 0.5f);
}

namespace {

// The default value of 1 means switched on, so a boost that the check turned off shows as 0.
// Volume controls range up to 65535 and all others are switches from 0 to 1.
sound::Control control(DWORD type, DWORD value = 1) {
  sound::Control c;
  c.type = type;
  c.values = {value};
  c.maximum = type == MIXERCONTROL_CONTROLTYPE_VOLUME ? 65535 : 1;
  return c;
}

// A mixer whose recording destination has one source line with these controls.
sound::Mixer mixerWith(DWORD sourceType, std::vector<sound::Control> controls) {
  sound::Line source;
  source.componentType = sourceType;
  source.name = "Source";
  source.controls = std::move(controls);
  sound::Destination recording;
  recording.componentType = MIXERLINE_COMPONENTTYPE_DST_WAVEIN;
  recording.name = "Recording";
  recording.sources = {source};
  sound::Mixer mixer;
  mixer.name = "Mixer";
  mixer.destinations = {recording};
  return mixer;
}

sound::Mixer microphoneWith(std::vector<sound::Control> controls) {
  return mixerWith(MICROPHONE, std::move(controls));
}

// Takes a new snapshot on each call, so it shows what the check has just written. The indexes 0
// rely on mixers built by mixerWith, with one destination and one source line.
long sourceControl(int mixer, size_t control) {
  return static_cast<long>(sound::snapshot().mixers[mixer].destinations[0].sources[0].controls[control].values[0]);
}

class MicBoost : public ::testing::Test {
 protected:
  // Puts the mirrored devices back in place of the test's own, which would otherwise stay
  // installed for later tests.
  void TearDown() override { sound::mirrorAudioLibrary(); }
  // Installs a sound system that has nothing but these mixers, then runs the check on a temporary
  // recorder. No Init is called, so the check has to work without a stream.
  bool check(const std::vector<sound::Mixer>& mixers) {
    sound::SoundSystem s;
    s.mixers = mixers;
    sound::install(s);
    return RecorderImpl().MicBoostCheck();
  }
};

}  // namespace

TEST_F(MicBoost, NoMixerOrNoMicrophoneFindsNothing) {
  EXPECT_FALSE(check({}));
  // The control would count as a boost, but it sits on a line-in source and not on a microphone.
  EXPECT_FALSE(check({mixerWith(MIXERLINE_COMPONENTTYPE_SRC_LINE, {control(MIXERCONTROL_CONTROLTYPE_ONOFF)})}));
  EXPECT_FALSE(check({microphoneWith({control(MIXERCONTROL_CONTROLTYPE_VOLUME)})}));
  EXPECT_FALSE(check({microphoneWith({})}));
}

TEST_F(MicBoost, StopsAtTheFirstMixerWithABoost) {
  EXPECT_TRUE(check({microphoneWith({control(MIXERCONTROL_CONTROLTYPE_MUTE)}),
                     microphoneWith({control(MIXERCONTROL_CONTROLTYPE_VOLUME, 500),
                                     control(MIXERCONTROL_CONTROLTYPE_LOUDNESS)}),
                     microphoneWith({control(MIXERCONTROL_CONTROLTYPE_ONOFF)})}));
  EXPECT_EQ(sourceControl(0, 0), 1);  // a MUTE control is no boost
  // The volume control precedes the boost on the same line. Its 500 must survive, as the check
  // writes only to the boost.
  EXPECT_EQ(sourceControl(1, 0), 500);
  EXPECT_EQ(sourceControl(1, 1), 0);
  // Still on, because the search ended at the second mixer.
  EXPECT_EQ(sourceControl(2, 0), 1);
}

TEST_F(MicBoost, EveryBooleanKindCountsAndOnlyTheFirstIsSwitched) {
  for (DWORD type : {MIXERCONTROL_CONTROLTYPE_BOOLEAN, MIXERCONTROL_CONTROLTYPE_ONOFF,
                     MIXERCONTROL_CONTROLTYPE_LOUDNESS}) {
    SCOPED_TRACE(type);
    EXPECT_TRUE(check({microphoneWith({control(type), control(MIXERCONTROL_CONTROLTYPE_BOOLEAN)})}));
    EXPECT_EQ(sourceControl(0, 0), 0);
    // The second switch on the same line is a boost by kind as well, yet it stays on.
    EXPECT_EQ(sourceControl(0, 1), 1);
  }
}

TEST_F(MicBoost, ABoostThatCannotBeWrittenStillEndsTheSearch) {
  sound::Control stuck = control(MIXERCONTROL_CONTROLTYPE_ONOFF);
  stuck.failWrite = true;
  // The result says that a boost was found, not that it was switched off: the stuck control keeps
  // its 1 and the second mixer is not tried in its place.
  EXPECT_TRUE(check({microphoneWith({stuck}), microphoneWith({control(MIXERCONTROL_CONTROLTYPE_ONOFF)})}));
  EXPECT_EQ(sourceControl(0, 0), 1);
  EXPECT_EQ(sourceControl(1, 0), 1);
}

TEST_F(MicBoost, MixersThatFailAreSkipped) {
  sound::Mixer closed = microphoneWith({control(MIXERCONTROL_CONTROLTYPE_ONOFF)});
  closed.failOpen = true;
  sound::Mixer unreadable = microphoneWith({control(MIXERCONTROL_CONTROLTYPE_ONOFF)});
  unreadable.failLineControls = true;
  // One mixer cannot be opened and the next cannot list its controls. Neither failure may end the
  // search, so the boost of the third is found and switched off.
  EXPECT_TRUE(check({closed, unreadable, microphoneWith({control(MIXERCONTROL_CONTROLTYPE_ONOFF)})}));
  EXPECT_EQ(sourceControl(0, 0), 1);
  EXPECT_EQ(sourceControl(1, 0), 1);
  EXPECT_EQ(sourceControl(2, 0), 0);
}

TEST_F(MicBoost, MuteControlFallsBackToMixerZero) {
  // Without a stream the input index is 0: wave-in -1, the mapper, which has no mixer here.
  sound::SoundSystem s;
  // The volume comes first and two MUTE controls follow, so the test can tell whether the right
  // kind is picked and only its first control is written.
  s.mixers = {microphoneWith({control(MIXERCONTROL_CONTROLTYPE_VOLUME, 9), control(MIXERCONTROL_CONTROLTYPE_MUTE, 0),
                              control(MIXERCONTROL_CONTROLTYPE_MUTE, 0)})};
  sound::install(s);
  RecorderImpl recorder;
  // Called without Init, so the recorder has no device of its own and has to fall back to mixer 0.
  recorder.ControlInputMute(1);
  EXPECT_EQ(sourceControl(0, 0), 9);
  EXPECT_EQ(sourceControl(0, 1), 1);
  EXPECT_EQ(sourceControl(0, 2), 0);  // the first MUTE control only
}
