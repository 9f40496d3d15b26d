// The sound-mixer access on real streams of the test rig, with its WinMM and
// Core Audio back ends over the sound model.
#include <gtest/gtest.h>
#include <portaudio.h>

#include <cmath>
#include <memory>
#include <string>

#include "mixer/mixer.h"
#include "rig/rig.h"
#include "win32/audio_model.h"
#include "win32/emulation.h"

using namespace varlo;
namespace sound = win32::sound;

namespace {

constexpr DWORD MICROPHONE = MIXERLINE_COMPONENTTYPE_SRC_MICROPHONE;

const char* const USB_MIC = "Microphone (USB Audio Device)";

// The stream the recorder would open: device 1 in (wave-in 0, mixer 1,
// capture endpoint 1), "default" out (device 4: wave-out 4, mixer 4,
// render endpoint 4).
class MixerOnRig : public ::testing::Test {
 protected:
  void SetUp() override {
    // The rig must exist before Pa_Initialize, which is when PortAudio lists the devices. The
    // sound model is then built from that list, and the COM count is taken last as the baseline
    // for the leak check in TearDown.
    theRig.reset(new rig::Rig({rig::microphone(USB_MIC), rig::microphone("Line In"), rig::speaker("Speakers")}));
    ASSERT_EQ(Pa_Initialize(), paNoError);
    sound::mirrorAudioLibrary();
    comObjects = sound::liveComObjects();
  }
  void TearDown() override {
    // The tests leave their stream open, so everything is closed here before PortAudio ends. The
    // object and handle counts are compared after that, which turns a leak in any test into a
    // failure.
    closeAll();
    Pa_Terminate();
    sound::mirrorAudioLibrary();
    // Tests change the Windows version and the exported functions for the whole process, so both
    // go back to their defaults for the next test.
    win32::resetWindowsVersion();
    win32::setVersionFunctionsExported(true, true);
    EXPECT_EQ(sound::liveComObjects(), comObjects);
    EXPECT_EQ(sound::openMixerHandles(), 0);
  }
  void openStream() {
    // One channel of 16-bit samples each way, at 16000 Hz with 800 frames per buffer. The stream
    // is opened but not started, which is enough for finding its devices.
    PaStreamParameters in{1, 1, paInt16, Pa_GetDeviceInfo(1)->defaultLowInputLatency, nullptr};
    PaStreamParameters out{4, 1, paInt16, Pa_GetDeviceInfo(4)->defaultLowOutputLatency, nullptr};
    ASSERT_EQ(Pa_OpenStream(&stream, &in, &out, 16000, 800, paClipOff, callback, nullptr), paNoError);
  }
  // A failed ASSERT only leaves this helper and not the test that called it.
  void open() {
    openStream();
    handle = mixer_open(stream);
    ASSERT_NE(handle, nullptr);
  }
  // The mixer handle was made from the stream, so it goes first. Both pointers are cleared, which
  // lets TearDown call this again after a test has already closed everything.
  void closeAll() {
    if (handle) mixer_close(handle);
    handle = nullptr;
    if (stream) Pa_CloseStream(stream);
    stream = nullptr;
  }
  // A stream on each system opens a handle only on the first.
  void expectOnlyTheFirstOpens(const std::vector<sound::SoundSystem>& systems) {
    // The first system is the working one and the others each break one thing in it, so a missing
    // handle can be put down to that one change.
    for (size_t i = 0; i < systems.size(); ++i) {
      SCOPED_TRACE(i);
      sound::install(systems[i]);
      openStream();
      handle = mixer_open(stream);
      EXPECT_EQ(handle != nullptr, i == 0);
      closeAll();
    }
  }
  // Needed only to open the stream; it would keep a running stream going without touching the
  // buffers.
  static int callback(const void*, void*, unsigned long, const PaStreamCallbackTimeInfo*, PaStreamCallbackFlags,
                      void*) {
    return paContinue;
  }
  std::unique_ptr<rig::Rig> theRig;
  PaStream* stream = nullptr;
  MixerHandle* handle = nullptr;
  int comObjects = 0;
};

// Reads the control in the sound model directly, not through the handle, so a setter and getter
// that agree on a wrong place are still caught. Mixer 1 belongs to the recorder's input device.
long micVolume(int mixer = 1) { return sound::controlValue(mixer, MICROPHONE, MIXERCONTROL_CONTROLTYPE_VOLUME); }

// Operations return null for a missing name, and a std::string must not be built from null.
std::string text(const char* name) { return name ? name : "(none)"; }

}  // namespace

TEST_F(MixerOnRig, StreamOnMirroredDevicesIsMme) {
  openStream();
  EXPECT_EQ(Pa_GetStreamHostApiType(stream), paMME);
}

TEST_F(MixerOnRig, CoreAudioSetsTheCaptureEndpointAndRefusesOutOfRange) {
  open();
  mixer_set_input_volume(handle, 0.3f);
  // Checked in the model as well as through the getter, which shows that endpoint 1 was changed
  // and not another.
  EXPECT_FLOAT_EQ(sound::captureVolume(1), 0.3f);
  EXPECT_FLOAT_EQ(mixer_get_input_volume(handle), 0.3f);
  // Values outside 0 to 1 are dropped rather than clamped: clamping would have left 0 after these
  // two calls, not 0.3.
  mixer_set_input_volume(handle, 1.5f);
  mixer_set_input_volume(handle, -0.5f);
  EXPECT_FLOAT_EQ(mixer_get_input_volume(handle), 0.3f);
  // 49151 is the control's starting value, 0.75 * 65535 cut to an integer.
  EXPECT_EQ(micVolume(), 49151);  // the WinMM control is not Core Audio's
}

TEST_F(MixerOnRig, CoreAudioOperations) {
  open();
  // Core Audio has endpoints instead of mixers, so there are none to count or name.
  EXPECT_EQ(handle->mixer_count(handle), 0);
  EXPECT_EQ(handle->mixer_name(handle, 0), nullptr);
  EXPECT_EQ(handle->has_wave_out_volume(handle), 1);
  EXPECT_EQ(handle->output_line_count(handle), 1);
  // There is a single output line and the index is ignored: 3 gets its name here, and 9 sets its
  // volume further down.
  EXPECT_EQ(text(handle->output_line_name(handle, 3)), "PCM");
  EXPECT_EQ(handle->input_source_count(handle), 1);
  EXPECT_EQ(text(handle->input_source_name(handle, 0)), "Master");
  EXPECT_EQ(handle->get_input_source(handle), 0);
  handle->set_speaker_volume(handle, 0.4f);
  EXPECT_FLOAT_EQ(sound::renderVolume(4), 0.4f);
  // Speaker, wave-out and output line volume are all the one render endpoint, so a value set
  // through one is read back through the others.
  EXPECT_FLOAT_EQ(handle->get_speaker_volume(handle), 0.4f);
  EXPECT_FLOAT_EQ(handle->get_wave_out_volume(handle), 0.4f);
  handle->set_output_line_volume(handle, 9, 0.6f);
  EXPECT_FLOAT_EQ(handle->get_output_line_volume(handle, 0), 0.6f);
  EXPECT_EQ(handle->spare_query_1(handle), 0);
  EXPECT_EQ(handle->spare_get_2(handle), 0.0f);
}

TEST_F(MixerOnRig, WinmmWritesSixteenBitsOfTheVolumeControl) {
  // Version 5.1 selects the WinMM back end. It has to be set before open(), where the handle is
  // made.
  win32::setWindowsVersion(5, 1);
  open();
  mixer_set_input_volume(handle, 0.5f);
  // 0.5 * 65535 is 32767.5, and the fraction is cut off.
  EXPECT_EQ(micVolume(), 32767);
  EXPECT_FLOAT_EQ(mixer_get_input_volume(handle), 32767.0f / 65535.0f);
  mixer_set_input_volume(handle, 1.0f);
  EXPECT_EQ(micVolume(), 65535);
  mixer_set_input_volume(handle, 1.5f);
  // Too large a value is not refused here but wraps: 1.5 * 65535 is cut to 98302, and its low 16
  // bits are 98302 - 65536 = 32766.
  EXPECT_EQ(micVolume(), 32766);
  mixer_set_input_volume(handle, -0.5f);
  // Negative values are refused. Had -0.5 been written in the same way, the low 16 bits of -32767
  // would have left 32769.
  EXPECT_EQ(micVolume(), 32766);
  mixer_set_input_volume(handle, std::nanf(""));  // neither below 0 nor above: read, not written
  EXPECT_EQ(micVolume(), 32766);
  mixer_set_input_volume(handle, 1e30f);  // far beyond any integer: its low 16 bits are 0
  EXPECT_EQ(micVolume(), 0);
  EXPECT_FLOAT_EQ(sound::captureVolume(1), 0.75f);  // Core Audio untouched
}

TEST_F(MixerOnRig, WinmmOperations) {
  win32::setWindowsVersion(5, 1);
  open();
  // Unlike Core Audio, this back end lists the stream's two mixers, input first and then output,
  // and answers null for an index outside them.
  EXPECT_EQ(handle->mixer_count(handle), 2);
  EXPECT_EQ(text(handle->mixer_name(handle, 0)), USB_MIC);
  EXPECT_EQ(text(handle->mixer_name(handle, 1)), "default");
  EXPECT_EQ(handle->mixer_name(handle, 2), nullptr);
  EXPECT_EQ(handle->mixer_name(handle, -1), nullptr);
  EXPECT_EQ(handle->output_line_count(handle), 1);
  EXPECT_EQ(text(handle->output_line_name(handle, 0)), "Wave");
  EXPECT_EQ(handle->output_line_name(handle, 1), nullptr);
  EXPECT_EQ(handle->input_source_count(handle), 1);
  EXPECT_EQ(text(handle->input_source_name(handle, 0)), "Microphone");
  EXPECT_EQ(handle->get_input_source(handle), 0);
  EXPECT_EQ(handle->has_wave_out_volume(handle), 1);
  EXPECT_FLOAT_EQ(handle->get_speaker_volume(handle), 49151.0f / 65535.0f);
  handle->set_wave_out_volume(handle, 0.25f);
  // 0.25 * 65535 is 16383.75, cut to 16383. The output side is mixer 4, which belongs to the
  // "default" device.
  EXPECT_EQ(sound::controlValue(4, MIXERLINE_COMPONENTTYPE_SRC_WAVEOUT, MIXERCONTROL_CONTROLTYPE_VOLUME), 16383);
  EXPECT_FLOAT_EQ(handle->get_output_line_volume(handle, 0), 16383.0f / 65535.0f);
  // An index without a line gives -1, which no real volume can be.
  EXPECT_FLOAT_EQ(handle->get_output_line_volume(handle, 1), -1.0f);
}

namespace {

// A volume control with a single value, so tests can read it back at index 0.
sound::Control volume(DWORD value) {
  sound::Control c;
  c.type = MIXERCONTROL_CONTROLTYPE_VOLUME;
  c.values = {value};
  return c;
}

sound::Line line(DWORD type, const std::string& name, std::vector<sound::Control> controls) {
  sound::Line l;
  l.componentType = type;
  l.name = name;
  l.controls = std::move(controls);
  return l;
}

// Mixer 0 records from "Line In" or "Microphone", selected by a control of
// selectionType; mixer 1 plays. The stream's devices are wave-in 0 and wave-out 0.
sound::SoundSystem selectableSystem(DWORD selectionType, std::vector<DWORD> selection) {
  sound::SoundSystem s;
  sound::Destination recording;
  recording.componentType = MIXERLINE_COMPONENTTYPE_DST_WAVEIN;
  recording.name = "Recording";
  // Type 0 leaves the selection control out altogether, for the case of a mixer that cannot
  // select.
  if (selectionType != 0) {
    sound::Control select;
    select.type = selectionType;
    // One value per source, in the order of the sources below: {0, 1} selects "Microphone" and {1,
    // 0} selects "Line In".
    select.values = selection;
    select.maximum = 1;
    recording.controls = {select};
  }
  // The starting volumes 100, 200 and 300 all differ, so a value read back tells which line it
  // came from.
  recording.sources = {line(MIXERLINE_COMPONENTTYPE_SRC_LINE, "Line In", {volume(100)}),
                       line(MICROPHONE, "Microphone", {volume(200)})};
  sound::Destination speakers;
  speakers.componentType = MIXERLINE_COMPONENTTYPE_DST_SPEAKERS;
  speakers.name = "Speakers";
  speakers.sources = {line(MIXERLINE_COMPONENTTYPE_SRC_WAVEOUT, "Wave", {volume(300)})};
  s.mixers.resize(2);
  s.mixers[0].name = "Recording mixer";
  s.mixers[0].destinations = {recording};
  s.mixers[1].name = "Playing mixer";
  s.mixers[1].destinations = {speakers};
  // The three numbers are the mixer, the PortAudio device and the endpoint. Devices 1 and 4 are
  // the ones openStream uses, so its stream resolves to this system.
  s.waveIn = {sound::WaveDevice{0, 1, 0}};
  s.waveOut = {sound::WaveDevice{1, 4, 0}};
  s.captureEndpoints = {sound::Endpoint{L"capture", 0.5f, false}};
  s.renderEndpoints = {sound::Endpoint{L"render", 0.5f, false}};
  return s;
}

// Valid only while a selectableSystem is installed, since it goes straight to the first control of
// the given source on the recording mixer.
long sourceVolume(size_t source) {
  return static_cast<long>(sound::snapshot().mixers[0].destinations[0].sources[source].controls[0].values[0]);
}

// Needs a system made with a selection type other than 0, as otherwise the destination has no
// control to read.
std::vector<DWORD> selection() { return sound::snapshot().mixers[0].destinations[0].controls[0].values; }

}  // namespace

TEST_F(MixerOnRig, WinmmFollowsTheSelectedInputSource) {
  win32::setWindowsVersion(5, 1);
  // The two control types mark the selected source in the same way, so the same checks hold for
  // both.
  for (DWORD type : {MIXERCONTROL_CONTROLTYPE_MUX, MIXERCONTROL_CONTROLTYPE_MIXER}) {
    SCOPED_TRACE(type);
    sound::install(selectableSystem(type, {0, 1}));
    open();
    EXPECT_EQ(handle->get_input_source(handle), 1);
    mixer_set_input_volume(handle, 1.0f);
    // The source that is not selected keeps its 100, so only the selected one was written.
    EXPECT_EQ(sourceVolume(0), 100);
    EXPECT_EQ(sourceVolume(1), 65535);
    handle->set_input_source(handle, 0);
    // Selecting a source also clears the one selected before, leaving exactly one value set.
    EXPECT_EQ(selection(), (std::vector<DWORD>{1, 0}));
    EXPECT_EQ(handle->get_input_source(handle), 0);
    handle->set_input_source(handle, 2);  // no such source: nothing changes
    handle->set_input_source(handle, -1);
    EXPECT_EQ(selection(), (std::vector<DWORD>{1, 0}));
    // The next pass installs a new system, and nothing of the old one may still be open by then.
    closeAll();
  }
}

TEST_F(MixerOnRig, WinmmWithoutASelectionUsesTheFirstSource) {
  win32::setWindowsVersion(5, 1);
  sound::install(selectableSystem(0, {}));
  open();
  EXPECT_EQ(handle->get_input_source(handle), 0);
  // 100 is the starting volume of "Line In", the first source, so that is the line being read.
  EXPECT_NEAR(mixer_get_input_volume(handle), 100.0f / 65535.0f, 1e-7);
}

TEST_F(MixerOnRig, WinmmNeedsSourceLinesOnBothMixers) {
  win32::setWindowsVersion(5, 1);
  // Each variant breaks one thing: a recording destination without sources, a playing mixer
  // without destinations, a playing mixer that cannot be opened, and a wave-in device that belongs
  // to no mixer.
  sound::SoundSystem noInputs = selectableSystem(MIXERCONTROL_CONTROLTYPE_MUX, {1, 0});
  noInputs.mixers[0].destinations[0].sources.clear();
  sound::SoundSystem noOutputs = selectableSystem(MIXERCONTROL_CONTROLTYPE_MUX, {1, 0});
  noOutputs.mixers[1].destinations.clear();
  sound::SoundSystem closedOutput = selectableSystem(MIXERCONTROL_CONTROLTYPE_MUX, {1, 0});
  closedOutput.mixers[1].failOpen = true;
  sound::SoundSystem noMixer = selectableSystem(MIXERCONTROL_CONTROLTYPE_MUX, {1, 0});
  noMixer.waveIn[0].mixer = -1;
  expectOnlyTheFirstOpens(
      {selectableSystem(MIXERCONTROL_CONTROLTYPE_MUX, {1, 0}), noInputs, noOutputs, closedOutput, noMixer});
}

// The Windows version stays at the default, so the Core Audio back end is used. It gives no handle
// when the render endpoint is gone, the capture endpoint cannot be activated or the enumerator
// cannot be created.
TEST_F(MixerOnRig, CoreAudioNeedsBothEndpoints) {
  sound::SoundSystem noRender = selectableSystem(MIXERCONTROL_CONTROLTYPE_MUX, {1, 0});
  noRender.renderEndpoints.clear();
  // The index has to go along with the endpoint, or the wave-out device would still point into the
  // emptied list.
  noRender.waveOut[0].endpoint = -1;
  sound::SoundSystem deadCapture = selectableSystem(MIXERCONTROL_CONTROLTYPE_MUX, {1, 0});
  deadCapture.captureEndpoints[0].failActivate = true;
  sound::SoundSystem noEnumerator = selectableSystem(MIXERCONTROL_CONTROLTYPE_MUX, {1, 0});
  noEnumerator.failCreateEnumerator = true;
  expectOnlyTheFirstOpens({selectableSystem(MIXERCONTROL_CONTROLTYPE_MUX, {1, 0}), noRender, deadCapture, noEnumerator});
}

TEST_F(MixerOnRig, StreamOfAnotherHostApiGetsAHandleThatDoesNothing) {
  sound::SoundSystem s = selectableSystem(MIXERCONTROL_CONTROLTYPE_MUX, {1, 0});
  // Without a wave-in device mapped to PortAudio's device 1, the stream no longer counts as MME
  // and reports its real host API.
  s.waveIn[0].portAudioDevice = -1;
  sound::install(s);
  open();
  EXPECT_EQ(Pa_GetStreamHostApiType(stream), paALSA);
  // Unlike the broken systems above, this stream does get a handle, but it reads 0, ignores writes
  // and names no source.
  EXPECT_EQ(mixer_get_input_volume(handle), 0.0f);
  mixer_set_input_volume(handle, 0.9f);
  EXPECT_FLOAT_EQ(sound::captureVolume(0), 0.5f);
  EXPECT_EQ(handle->get_input_source(handle), -1);
  EXPECT_EQ(handle->output_line_name(handle, 0), nullptr);
}

TEST_F(MixerOnRig, TheWindowsVersionChoosesTheBackEnd) {
  struct Case {
    DWORD major, minor;
    bool conditionMask, verifyVersion;
    bool coreAudio;
  };
  // Core Audio is chosen from version 6.0 up, and 10.0 shows that the major number is compared as
  // a number. Without either of the two version functions the choice falls back to WinMM, even on
  // 6.1.
  const Case cases[] = {{6, 1, true, true, true},   {6, 0, true, true, true},  {10, 0, true, true, true},
                        {5, 1, true, true, false},  {5, 2, true, true, false}, {6, 1, false, true, false},
                        {6, 1, true, false, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.major) + "." + std::to_string(c.minor) + (c.conditionMask ? "" : " no mask") +
                 (c.verifyVersion ? "" : " no verify"));
    win32::setWindowsVersion(c.major, c.minor);
    win32::setVersionFunctionsExported(c.conditionMask, c.verifyVersion);
    // Rebuilds the model with its starting volumes. Otherwise the 0.5 written in one case would
    // still be there in the next and look like its result.
    sound::mirrorAudioLibrary();
    open();
    mixer_set_input_volume(handle, 0.5f);
    // Exactly one of the two places may change: either the capture endpoint holds 0.5 or the WinMM
    // control holds 32767. The exact comparison works because a float can hold 0.5 without
    // rounding.
    EXPECT_EQ(sound::captureVolume(1) == 0.5f, c.coreAudio);
    EXPECT_EQ(micVolume() == 32767, !c.coreAudio);
    closeAll();
  }
}

// Needs no rig, because these calls have to return before they touch a device.
TEST(Mixer, MissingOrInvalidHandlesAreIgnored) {
  mixer_close(nullptr);
  EXPECT_EQ(mixer_get_input_volume(nullptr), 0.0f);
  mixer_set_input_volume(nullptr, 0.5f);
  MixerHandle forged{};
  forged.magic = MIXER_HANDLE_MAGIC + 1;  // its operations are null: calling one would crash
  EXPECT_EQ(mixer_get_input_volume(&forged), 0.0f);
  mixer_set_input_volume(&forged, 0.5f);
  mixer_close(&forged);
}
