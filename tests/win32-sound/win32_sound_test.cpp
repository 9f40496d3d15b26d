// The Windows layer's sound system: the version check, the WinMM mixer and
// wave calls and the Core Audio objects on a sound model, and the model's
// mirror of the audio library's devices.
#include <gtest/gtest.h>
#include <portaudio.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "rig/rig.h"
#include "win32/audio_model.h"
#include "win32/core_audio.h"
#include "win32/emulation.h"
#include "win32/mmsystem.h"
#include "win32/portaudio_mme.h"
#include "win32/windows.h"

namespace sound = win32::sound;

namespace {

// The mixer calls take a device id or an open handle in the same parameter, and the flags say
// which, hence the two overloads. Callers write UINT_PTR(0) because a plain 0 converts equally
// well to the integer and to a null handle, which makes the call ambiguous.
HMIXEROBJ asObject(UINT_PTR value) { return reinterpret_cast<HMIXEROBJ>(value); }
HMIXEROBJ asObject(HMIXER mixer) { return reinterpret_cast<HMIXEROBJ>(mixer); }

// Looks both functions up by name, as a program that cannot count on them would, and asks whether
// the set Windows version meets the condition against major.minor. On FALSE the reason stays in
// GetLastError for the caller to read.
BOOL verify(DWORD major, DWORD minor, BYTE condition) {
  HMODULE kernel32 = GetModuleHandleA("kernel32.dll");
  auto mask = reinterpret_cast<VerSetConditionMaskFunction>(GetProcAddress(kernel32, "VerSetConditionMask"));
  auto check = reinterpret_cast<VerifyVersionInfoAFunction>(GetProcAddress(kernel32, "VerifyVersionInfoA"));
  OSVERSIONINFOEXA info;
  std::memset(&info, 0, sizeof(info));
  info.dwOSVersionInfoSize = sizeof(info);
  info.dwMajorVersion = major;
  info.dwMinorVersion = minor;
  // The mask is built up by value: the second call must get the result of the first, or the
  // condition for the major version would be lost.
  ULONGLONG conditions = mask(0, VER_MAJORVERSION, condition);
  conditions = mask(conditions, VER_MINORVERSION, condition);
  return check(&info, VER_MAJORVERSION | VER_MINORVERSION, conditions);
}

}  // namespace

// The module name is found whatever its case. An unknown export and an unknown module both give
// null and are told apart by the last error alone, so each error is read right after its call.
TEST(WindowsVersion, Kernel32GivesTheTwoVersionFunctions) {
  HMODULE kernel32 = GetModuleHandleA("KERNEL32.DLL");
  ASSERT_NE(kernel32, nullptr);
  EXPECT_NE(GetProcAddress(kernel32, "VerSetConditionMask"), nullptr);
  EXPECT_NE(GetProcAddress(kernel32, "VerifyVersionInfoA"), nullptr);
  EXPECT_EQ(GetProcAddress(kernel32, "VerifyVersionInfoW"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_PROC_NOT_FOUND);
  EXPECT_EQ(GetModuleHandleA("user32.dll"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);
  // The second flag governs VerifyVersionInfoA. Switching it off lets a caller meet a system that
  // lacks the function.
  win32::setVersionFunctionsExported(true, false);
  EXPECT_EQ(GetProcAddress(kernel32, "VerifyVersionInfoA"), nullptr);
  // The setting is shared by the whole process; left off, verify would call through a null pointer
  // in the tests that follow.
  win32::setVersionFunctionsExported(true, true);
}

// The installed version stands on the left of the condition and the asked one on the right. The
// minor number counts when the majors are equal: 10.0 is at least 6.2 although 0 is below 2, and
// 5.2 is less than 6.0 although 2 is above 0.
TEST(WindowsVersion, ComparesMajorAndMinorAsOneNumber) {
  struct Case {
    DWORD haveMajor, haveMinor, major, minor;
    BYTE condition;
    BOOL result;
  };
  const Case cases[] = {
      {6, 1, 6, 0, VER_GREATER_EQUAL, TRUE}, {6, 1, 6, 2, VER_GREATER_EQUAL, FALSE},
      {10, 0, 6, 2, VER_GREATER_EQUAL, TRUE}, {5, 1, 6, 0, VER_GREATER_EQUAL, FALSE},
      {6, 1, 6, 1, VER_EQUAL, TRUE},          {6, 1, 6, 0, VER_LESS, FALSE},
      {5, 2, 6, 0, VER_LESS, TRUE},           {6, 0, 6, 0, VER_GREATER, FALSE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.haveMajor) + "." + std::to_string(c.haveMinor) + " against " +
                 std::to_string(c.major) + "." + std::to_string(c.minor));
    win32::setWindowsVersion(c.haveMajor, c.haveMinor);
    EXPECT_EQ(verify(c.major, c.minor, c.condition), c.result);
    // A comparison that does not hold is reported as an old version even for VER_LESS and
    // VER_GREATER. After a success the last error has no meaning, so it is not read.
    if (!c.result) {
      EXPECT_EQ(GetLastError(), ERROR_OLD_WIN_VERSION);
    }
  }
  // Takes back the version the last case left behind; the check below also pins the model's
  // default to 6.1.
  win32::resetWindowsVersion();
  EXPECT_TRUE(verify(6, 1, VER_EQUAL));
}

// Asking for two version parts without a condition for either is a caller's mistake, so it gives a
// different error from a version that does not match.
TEST(WindowsVersion, AnEmptyConditionMaskIsRefused) {
  auto check = reinterpret_cast<VerifyVersionInfoAFunction>(
      GetProcAddress(GetModuleHandleA("kernel32.dll"), "VerifyVersionInfoA"));
  OSVERSIONINFOEXA info;
  std::memset(&info, 0, sizeof(info));
  info.dwOSVersionInfoSize = sizeof(info);
  EXPECT_FALSE(check(&info, VER_MAJORVERSION | VER_MINORVERSION, 0));
  EXPECT_EQ(GetLastError(), ERROR_BAD_ARGUMENTS);
}

namespace {

// The meaning of the values depends on the type: a volume or mute holds one value here, which is
// read back for every channel, while a selection control holds one flag per source.
sound::Control control(DWORD type, std::vector<DWORD> values, const std::string& name = "Control") {
  sound::Control c;
  c.type = type;
  c.name = name;
  c.values = std::move(values);
  return c;
}

// Two mixers: mixer 0 has a speakers destination and a recording
// destination with a line-in and a (stereo) microphone source; mixer 1 is
// bare. Wave-in 0 uses mixer 0, wave-in 1 has no mixer.
sound::SoundSystem modelSystem() {
  // The tree is built from the leaves up, because the braces copy a line into its parent: a change
  // to a source after it was put into its destination would not reach the model.
  sound::SoundSystem s;
  sound::Destination speakers;
  speakers.componentType = MIXERLINE_COMPONENTTYPE_DST_SPEAKERS;
  speakers.name = "Speakers";
  speakers.controls = {control(MIXERCONTROL_CONTROLTYPE_VOLUME, {1000})};
  sound::Line wave;
  wave.componentType = MIXERLINE_COMPONENTTYPE_SRC_WAVEOUT;
  wave.name = "Wave";
  speakers.sources = {wave};
  sound::Destination recording;
  recording.componentType = MIXERLINE_COMPONENTTYPE_DST_WAVEIN;
  recording.name = "Recording Control";
  // The flags stand in the order of the destination's sources, so {0, 1} leaves the line-in off
  // and selects the microphone. Reordering the sources below means reordering these too.
  recording.controls = {control(MIXERCONTROL_CONTROLTYPE_MUX, {0, 1}, "Recording Source")};
  sound::Line lineIn;
  lineIn.componentType = MIXERLINE_COMPONENTTYPE_SRC_LINE;
  lineIn.name = "Line In";
  lineIn.controls = {control(MIXERCONTROL_CONTROLTYPE_VOLUME, {10})};
  sound::Line microphone;
  microphone.componentType = MIXERLINE_COMPONENTTYPE_SRC_MICROPHONE;
  microphone.name = "Microphone";
  microphone.channels = 2;
  microphone.controls = {control(MIXERCONTROL_CONTROLTYPE_VOLUME, {20}), control(MIXERCONTROL_CONTROLTYPE_MUTE, {0})};
  recording.sources = {lineIn, microphone};
  s.mixers.resize(2);
  s.mixers[0].name = "A mixer whose name is longer than thirty-one bytes";
  s.mixers[0].destinations = {speakers, recording};
  s.mixers[1].name = "Bare";
  // The first member is the index of the mixer, with -1 for none. The last leads to the endpoint:
  // wave-in 0 reaches {capture-0}, and wave-in 1 has none to name.
  s.waveIn = {sound::WaveDevice{0, -1, 0}, sound::WaveDevice{-1, -1, -1}};
  s.waveOut = {sound::WaveDevice{0, -1, 0}};
  // The mapper leads to the bare mixer 1 and not to mixer 0, so a test can tell it from wave-in 0.
  s.waveInMapper = sound::WaveDevice{1, -1, 0};
  // The two levels differ, so a mix-up of capture and render shows, and both 0.5 and 0.25 are
  // exact as floats.
  s.captureEndpoints = {sound::Endpoint{L"{capture-0}", 0.5f, false}};
  s.renderEndpoints = {sound::Endpoint{L"{render-0}", 0.25f, false}};
  s.defaultCapture = 0;
  s.defaultRender = 0;
  return s;
}

// Gives each test a fresh copy of the model and an open handle to mixer 0, and checks afterwards
// that no mixer handle or COM object was left behind. The helpers check the result codes
// themselves with EXPECT, so a test continues after a failed lookup.
class SoundModel : public ::testing::Test {
 protected:
  void SetUp() override {
    sound::install(modelSystem());
    // A baseline to compare with in TearDown, so that the leak check counts what this test leaves
    // and not what existed before it.
    comObjects = sound::liveComObjects();
    ASSERT_EQ(mixerOpen(&mixer, 0, 0, 0, MIXER_OBJECTF_MIXER), MMSYSERR_NOERROR);
  }
  void TearDown() override {
    // The handle is null when the open in SetUp failed, since TearDown runs even then, or when a
    // test closed it and cleared the member.
    if (mixer) mixerClose(mixer);
    EXPECT_EQ(sound::openMixerHandles(), 0);
    EXPECT_EQ(sound::liveComObjects(), comObjects);
    // The model is global; this puts the mirror of the audio library back in its place for
    // whatever runs next.
    sound::mirrorAudioLibrary();
  }
  // The component type is the search key, and the call fills the rest of the same structure. A
  // test that looks for a missing line passes the error it expects.
  MIXERLINEA lineOfType(DWORD type, MMRESULT expected = MMSYSERR_NOERROR) {
    MIXERLINEA line;
    std::memset(&line, 0, sizeof(line));
    line.cbStruct = sizeof(line);
    line.dwComponentType = type;
    EXPECT_EQ(mixerGetLineInfoA(asObject(mixer), &line, MIXER_OBJECTF_HMIXER | MIXER_GETLINEINFOF_COMPONENTTYPE),
              expected);
    return line;
  }
  // The control comes back through pamxctrl, not in the query itself. The size given is that of
  // one element, and the count is 1 because a search by type yields a single control.
  MIXERCONTROLA controlOfType(const MIXERLINEA& line, DWORD type) {
    MIXERCONTROLA c;
    MIXERLINECONTROLSA query;
    std::memset(&query, 0, sizeof(query));
    query.cbStruct = sizeof(query);
    query.dwLineID = line.dwLineID;
    query.dwControlType = type;
    query.cControls = 1;
    query.cbmxctrl = sizeof(c);
    query.pamxctrl = &c;
    EXPECT_EQ(mixerGetLineControlsA(asObject(mixer), &query, MIXER_OBJECTF_HMIXER | MIXER_GETLINECONTROLSF_ONEBYTYPE),
              MMSYSERR_NOERROR);
    return c;
  }
  // Reads or writes a control's values through one structure. The size is that of one element of
  // the array, not of the whole array; items is 0 for a control without a list. The query kind
  // applies to reading and is ignored when write is true.
  MMRESULT details(DWORD controlId, DWORD channels, DWORD items, void* values, DWORD size, bool write,
                   DWORD query = MIXER_GETCONTROLDETAILSF_VALUE) {
    MIXERCONTROLDETAILS d;
    std::memset(&d, 0, sizeof(d));
    d.cbStruct = sizeof(d);
    d.dwControlID = controlId;
    d.cChannels = channels;
    d.cMultipleItems = items;
    d.cbDetails = size;
    d.paDetails = values;
    return write ? mixerSetControlDetails(asObject(mixer), &d, MIXER_OBJECTF_HMIXER)
                 : mixerGetControlDetailsA(asObject(mixer), &d, MIXER_OBJECTF_HMIXER | query);
  }
  HMIXER mixer = nullptr;
  int comObjects = 0;
};

}  // namespace

TEST_F(SoundModel, MixersOpenCloseAndNameThemselves) {
  EXPECT_EQ(mixerGetNumDevs(), 2u);
  HMIXER other = nullptr;
  // Two mixers have the ids 0 and 1, so 2 is the first one out of range. The refused open must not
  // count as an open handle, which the next line checks.
  EXPECT_EQ(mixerOpen(&other, 2, 0, 0, 0), MMSYSERR_BADDEVICEID);
  EXPECT_EQ(sound::openMixerHandles(), 1);
  MIXERCAPSA caps;
  // This call takes an id or a handle in the same argument without a flag, so the handle is passed
  // as a number. The name field holds 31 bytes and the terminator: the long name ends at "longer
  // th".
  ASSERT_EQ(mixerGetDevCapsA(reinterpret_cast<UINT_PTR>(mixer), &caps, sizeof(caps)), MMSYSERR_NOERROR);
  EXPECT_EQ(std::string(caps.szPname), std::string("A mixer whose name is longer than thirty-one bytes").substr(0, 31));
  EXPECT_EQ(caps.cDestinations, 2u);
  ASSERT_EQ(mixerGetDevCapsA(1, &caps, sizeof(caps)), MMSYSERR_NOERROR);
  EXPECT_STREQ(caps.szPname, "Bare");
  EXPECT_EQ(mixerGetDevCapsA(1, &caps, sizeof(caps) - 1), MMSYSERR_INVALPARAM);
  ASSERT_EQ(mixerClose(mixer), MMSYSERR_NOERROR);
  EXPECT_EQ(mixerClose(mixer), MMSYSERR_INVALHANDLE);
  // A closed handle is neither a known handle nor a valid id, so here it counts as a bad device
  // id, while mixerClose calls it an invalid handle.
  EXPECT_EQ(mixerGetDevCapsA(reinterpret_cast<UINT_PTR>(mixer), &caps, sizeof(caps)), MMSYSERR_BADDEVICEID);
  // The test has closed the handle itself; without this TearDown would close it a second time.
  mixer = nullptr;
}

TEST_F(SoundModel, LinesAreFoundByTypeIdAndPosition) {
  const MIXERLINEA microphone = lineOfType(MIXERLINE_COMPONENTTYPE_SRC_MICROPHONE);
  EXPECT_STREQ(microphone.szName, "Microphone");
  // Positions count from 0: the recording destination comes after the speakers, and the microphone
  // after the line-in, so both are 1.
  EXPECT_EQ(microphone.dwDestination, 1u);
  EXPECT_EQ(microphone.dwSource, 1u);
  EXPECT_TRUE(microphone.fdwLine & MIXERLINE_LINEF_SOURCE);
  EXPECT_EQ(microphone.cChannels, 2u);
  EXPECT_EQ(microphone.cControls, 2u);
  const MIXERLINEA recording = lineOfType(MIXERLINE_COMPONENTTYPE_DST_WAVEIN);
  EXPECT_EQ(recording.cConnections, 2u);
  EXPECT_EQ(recording.Target.dwType, MIXERLINE_TARGETTYPE_WAVEIN);
  lineOfType(MIXERLINE_COMPONENTTYPE_SRC_COMPACTDISC, MIXERR_INVALLINE);

  MIXERLINEA byId;
  std::memset(&byId, 0, sizeof(byId));
  byId.cbStruct = sizeof(byId);
  byId.dwLineID = microphone.dwLineID;
  ASSERT_EQ(mixerGetLineInfoA(asObject(mixer), &byId, MIXER_OBJECTF_HMIXER | MIXER_GETLINEINFOF_LINEID),
            MMSYSERR_NOERROR);
  EXPECT_STREQ(byId.szName, "Microphone");
  // The structure is used again with other keys. Which members are read depends on the flag, so
  // the line id left from the search above does not disturb a search by position.
  byId.dwDestination = 1;
  byId.dwSource = 0;
  ASSERT_EQ(mixerGetLineInfoA(asObject(mixer), &byId, MIXER_OBJECTF_HMIXER | MIXER_GETLINEINFOF_SOURCE),
            MMSYSERR_NOERROR);
  EXPECT_STREQ(byId.szName, "Line In");
  // The mixer has the destinations 0 and 1, so 2 is the first position without a line.
  byId.dwDestination = 2;
  EXPECT_EQ(mixerGetLineInfoA(asObject(mixer), &byId, MIXER_OBJECTF_HMIXER | MIXER_GETLINEINFOF_DESTINATION),
            MIXERR_INVALLINE);
  // The same lines through the mixer's id instead of its handle.
  byId.dwComponentType = MIXERLINE_COMPONENTTYPE_SRC_MICROPHONE;
  EXPECT_EQ(mixerGetLineInfoA(asObject(UINT_PTR(0)), &byId, MIXER_GETLINEINFOF_COMPONENTTYPE), MMSYSERR_NOERROR);
  // Mixer 1 has no lines. That the same question fails here shows that the value was taken as an
  // id and led to another mixer.
  EXPECT_EQ(mixerGetLineInfoA(asObject(UINT_PTR(1)), &byId, MIXER_GETLINEINFOF_COMPONENTTYPE), MIXERR_INVALLINE);
}

TEST_F(SoundModel, ControlsOfALine) {
  const MIXERLINEA microphone = lineOfType(MIXERLINE_COMPONENTTYPE_SRC_MICROPHONE);
  std::vector<MIXERCONTROLA> all(2);
  MIXERLINECONTROLSA query;
  std::memset(&query, 0, sizeof(query));
  query.cbStruct = sizeof(query);
  query.dwLineID = microphone.dwLineID;
  query.cControls = 1;  // the line has two
  query.cbmxctrl = sizeof(MIXERCONTROLA);
  query.pamxctrl = all.data();
  // Asking for all controls needs room for all of them: a count of 1 for two controls is refused
  // instead of giving a shortened list.
  EXPECT_EQ(mixerGetLineControlsA(asObject(mixer), &query, MIXER_OBJECTF_HMIXER | MIXER_GETLINECONTROLSF_ALL),
            MMSYSERR_INVALPARAM);
  query.cControls = 2;
  ASSERT_EQ(mixerGetLineControlsA(asObject(mixer), &query, MIXER_OBJECTF_HMIXER | MIXER_GETLINECONTROLSF_ALL),
            MMSYSERR_NOERROR);
  EXPECT_EQ(all[0].dwControlType, MIXERCONTROL_CONTROLTYPE_VOLUME);
  EXPECT_EQ(all[1].dwControlType, MIXERCONTROL_CONTROLTYPE_MUTE);
  EXPECT_NE(all[0].dwControlID, all[1].dwControlID);
  // A search by id needs no line. The line id is cleared first so that the check below proves the
  // call filled it in.
  query.dwControlID = all[1].dwControlID;
  query.dwLineID = 0;
  query.cControls = 1;
  ASSERT_EQ(mixerGetLineControlsA(asObject(mixer), &query, MIXER_OBJECTF_HMIXER | MIXER_GETLINECONTROLSF_ONEBYID),
            MMSYSERR_NOERROR);
  EXPECT_EQ(query.dwLineID, microphone.dwLineID);
  // The microphone has a volume and a mute but no on/off control: a valid type that the line lacks
  // gives an invalid control, not an invalid parameter.
  query.dwControlType = MIXERCONTROL_CONTROLTYPE_ONOFF;
  query.dwLineID = microphone.dwLineID;
  EXPECT_EQ(mixerGetLineControlsA(asObject(mixer), &query, MIXER_OBJECTF_HMIXER | MIXER_GETLINECONTROLSF_ONEBYTYPE),
            MIXERR_INVALCONTROL);
}

TEST_F(SoundModel, ControlValuesAreReadAndWritten) {
  const MIXERLINEA microphone = lineOfType(MIXERLINE_COMPONENTTYPE_SRC_MICROPHONE);
  const DWORD volume = controlOfType(microphone, MIXERCONTROL_CONTROLTYPE_VOLUME).dwControlID;
  // Starts at 0, so the 20s below can only come from the call. The model holds a single value, and
  // both channels receive it.
  MIXERCONTROLDETAILS_UNSIGNED two[2] = {{0}, {0}};
  ASSERT_EQ(details(volume, 2, 0, two, sizeof(two[0]), false), MMSYSERR_NOERROR);
  EXPECT_EQ(two[0].dwValue, 20u);
  EXPECT_EQ(two[1].dwValue, 20u);
  // Three channels are more than the line's two, and the next line asks for list items from a
  // control that has none. Both are refused.
  EXPECT_EQ(details(volume, 3, 0, two, sizeof(two[0]), false), MMSYSERR_INVALPARAM);
  EXPECT_EQ(details(volume, 1, 2, two, sizeof(two[0]), false), MMSYSERR_INVALPARAM);
  two[0].dwValue = 777;
  // A write with one channel sets the control's value from the first element; the 20 left in the
  // second plays no part.
  ASSERT_EQ(details(volume, 1, 0, two, sizeof(two[0]), true), MMSYSERR_NOERROR);
  EXPECT_EQ(sound::controlValue(0, MIXERLINE_COMPONENTTYPE_SRC_MICROPHONE, MIXERCONTROL_CONTROLTYPE_VOLUME), 777);
  EXPECT_EQ(details(volume + 100, 1, 0, two, sizeof(two[0]), false), MIXERR_INVALCONTROL);
}

TEST_F(SoundModel, SelectionControlListsTheSourcesOfItsDestination) {
  const MIXERLINEA recording = lineOfType(MIXERLINE_COMPONENTTYPE_DST_WAVEIN);
  const MIXERCONTROLA mux = controlOfType(recording, MIXERCONTROL_CONTROLTYPE_MUX);
  EXPECT_EQ(mux.cMultipleItems, 2u);
  MIXERCONTROLDETAILS_LISTTEXTA items[2];
  ASSERT_EQ(details(mux.dwControlID, 1, 2, items, sizeof(items[0]), false, MIXER_GETCONTROLDETAILSF_LISTTEXT),
            MMSYSERR_NOERROR);
  EXPECT_STREQ(items[0].szName, "Line In");
  EXPECT_STREQ(items[1].szName, "Microphone");
  // An entry carries the line id and component type of its source, so a caller can find the
  // microphone without comparing names, which may be translated.
  EXPECT_EQ(items[1].dwParam1, lineOfType(MIXERLINE_COMPONENTTYPE_SRC_MICROPHONE).dwLineID);
  EXPECT_EQ(items[1].dwParam2, MIXERLINE_COMPONENTTYPE_SRC_MICROPHONE);
  MIXERCONTROLDETAILS_BOOLEAN selected[2];
  ASSERT_EQ(details(mux.dwControlID, 1, 2, selected, sizeof(selected[0]), false), MMSYSERR_NOERROR);
  EXPECT_EQ(selected[0].fValue, 0);
  EXPECT_EQ(selected[1].fValue, 1);
  // The item count must cover the whole list: 1 for two sources is refused.
  EXPECT_EQ(details(mux.dwControlID, 1, 1, selected, sizeof(selected[0]), false), MMSYSERR_INVALPARAM);
}

TEST_F(SoundModel, InjectedFailures) {
  sound::SoundSystem s = modelSystem();
  // Destination 1 is the recording one and its source 1 the microphone, whose control 0 is the
  // volume and control 1 the mute. A change to the order in modelSystem moves these failures to
  // other controls.
  s.mixers[0].destinations[1].sources[1].controls[0].failRead = true;
  s.mixers[0].destinations[1].sources[1].controls[1].failWrite = true;
  s.mixers[1].failCaps = true;
  s.mixers[1].failOpen = true;
  // Replaces the model SetUp installed. The mixer handle opened there stays in use and reaches the
  // new mixer 0.
  sound::install(s);
  const MIXERLINEA microphone = lineOfType(MIXERLINE_COMPONENTTYPE_SRC_MICROPHONE);
  MIXERCONTROLDETAILS_UNSIGNED value{1};
  // The failure is in the value alone: the control is still found, so a caller sees it fail at the
  // read and not at the lookup.
  EXPECT_EQ(details(controlOfType(microphone, MIXERCONTROL_CONTROLTYPE_VOLUME).dwControlID, 1, 0, &value,
                    sizeof(value), false),
            MMSYSERR_ERROR);
  EXPECT_EQ(details(controlOfType(microphone, MIXERCONTROL_CONTROLTYPE_MUTE).dwControlID, 1, 0, &value,
                    sizeof(value), true),
            MMSYSERR_ERROR);
  // The refused write of 1 must leave the mute at 0.
  EXPECT_EQ(sound::controlValue(0, MIXERLINE_COMPONENTTYPE_SRC_MICROPHONE, MIXERCONTROL_CONTROLTYPE_MUTE), 0);
  MIXERCAPSA caps;
  EXPECT_EQ(mixerGetDevCapsA(1, &caps, sizeof(caps)), MMSYSERR_ERROR);
  HMIXER closed = nullptr;
  EXPECT_NE(mixerOpen(&closed, 1, 0, 0, 0), MMSYSERR_NOERROR);
}

TEST_F(SoundModel, WaveDevicesLeadToTheirMixers) {
  // A value no mixer here has, so an id that a call leaves untouched can be recognised.
  UINT id = 99;
  EXPECT_EQ(mixerGetID(asObject(UINT_PTR(0)), &id, MIXER_OBJECTF_WAVEIN), MMSYSERR_NOERROR);
  EXPECT_EQ(id, 0u);
  EXPECT_EQ(mixerGetID(asObject(UINT_PTR(WAVE_MAPPER)), &id, MIXER_OBJECTF_WAVEIN), MMSYSERR_NOERROR);
  EXPECT_EQ(id, 1u);
  id = 99;
  // Wave-in 1 exists but has no mixer, which gives no driver; wave-in 5 does not exist, which
  // gives a bad id.
  EXPECT_EQ(mixerGetID(asObject(UINT_PTR(1)), &id, MIXER_OBJECTF_WAVEIN), MMSYSERR_NODRIVER);
  EXPECT_EQ(mixerGetID(asObject(UINT_PTR(5)), &id, MIXER_OBJECTF_WAVEIN), MMSYSERR_BADDEVICEID);
  EXPECT_EQ(id, 99u);  // untouched on failure
  EXPECT_EQ(mixerGetID(asObject(UINT_PTR(0)), &id, MIXER_OBJECTF_WAVEOUT), MMSYSERR_NOERROR);
  // With the handle flag the same 0 is taken as a wave handle, not as device 0, and no such handle
  // is open.
  EXPECT_EQ(mixerGetID(asObject(UINT_PTR(0)), &id, MIXER_OBJECTF_HWAVEIN), MMSYSERR_INVALHANDLE);
  EXPECT_EQ(waveInGetID(reinterpret_cast<HWAVEIN>(UINT_PTR(0)), &id), MMSYSERR_INVALHANDLE);
}

TEST_F(SoundModel, WaveDevicesNameTheirEndpoints) {
  // The message calls accept a device id cast to a handle, so no wave device has to be opened.
  const HWAVEIN device0 = reinterpret_cast<HWAVEIN>(UINT_PTR(0));
  ULONG size = 0;
  ASSERT_EQ(waveInMessage(device0, DRV_QUERYFUNCTIONINSTANCEIDSIZE, reinterpret_cast<DWORD_PTR>(&size), 0),
            MMSYSERR_NOERROR);
  // The size is in bytes and includes the terminator: "{capture-0}" has 11 characters, so room for
  // 12 is asked. A buffer one byte short is refused below.
  EXPECT_EQ(size, (std::wstring(L"{capture-0}").size() + 1) * sizeof(WCHAR));
  std::vector<WCHAR> id(size / sizeof(WCHAR));
  EXPECT_EQ(waveInMessage(device0, DRV_QUERYFUNCTIONINSTANCEID, reinterpret_cast<DWORD_PTR>(id.data()), size - 1),
            MMSYSERR_INVALPARAM);
  ASSERT_EQ(waveInMessage(device0, DRV_QUERYFUNCTIONINSTANCEID, reinterpret_cast<DWORD_PTR>(id.data()), size),
            MMSYSERR_NOERROR);
  EXPECT_EQ(std::wstring(id.data()), L"{capture-0}");
  EXPECT_EQ(waveInMessage(reinterpret_cast<HWAVEIN>(UINT_PTR(1)), DRV_QUERYFUNCTIONINSTANCEIDSIZE,
                          reinterpret_cast<DWORD_PTR>(&size), 0),
            MMSYSERR_NOTSUPPORTED);
  EXPECT_EQ(waveOutMessage(reinterpret_cast<HWAVEOUT>(UINT_PTR(3)), DRV_QUERYFUNCTIONINSTANCEIDSIZE,
                           reinterpret_cast<DWORD_PTR>(&size), 0),
            MMSYSERR_BADDEVICEID);
}

TEST_F(SoundModel, EndpointVolumesThroughCom) {
  IMMDeviceEnumerator* enumerator = nullptr;
  IUnknown* unknown = nullptr;
  // An interface id stands in the place of the class id, so no such class is registered. The next
  // call names the right class but an interface the enumerator does not have.
  EXPECT_EQ(CoCreateInstance(IID_IMMDevice, nullptr, CLSCTX_ALL, IID_IMMDeviceEnumerator,
                             reinterpret_cast<void**>(&enumerator)),
            REGDB_E_CLASSNOTREG);
  EXPECT_EQ(CoCreateInstance(CLSID_MMDeviceEnumerator, nullptr, CLSCTX_ALL, IID_IAudioEndpointVolume,
                             reinterpret_cast<void**>(&enumerator)),
            E_NOINTERFACE);
  ASSERT_EQ(CoCreateInstance(CLSID_MMDeviceEnumerator, nullptr, CLSCTX_ALL, IID_IMMDeviceEnumerator,
                             reinterpret_cast<void**>(&enumerator)),
            S_OK);
  ASSERT_EQ(enumerator->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&unknown)), S_OK);
  // Release returns the references that remain: the query added a second one to the same object,
  // so 1 is left for enumerator.
  EXPECT_EQ(unknown->Release(), 1u);

  IMMDevice* device = nullptr;
  EXPECT_EQ(enumerator->GetDevice(L"{nothing}", &device), E_NOTFOUND);
  ASSERT_EQ(enumerator->GetDefaultAudioEndpoint(eCapture, eMultimedia, &device), S_OK);
  LPWSTR id = nullptr;
  ASSERT_EQ(device->GetId(&id), S_OK);
  EXPECT_EQ(std::wstring(id), L"{capture-0}");
  // GetId allocates the string for the caller, who must free it with the COM allocator.
  CoTaskMemFree(id);
  IAudioEndpointVolume* volume = nullptr;
  ASSERT_EQ(device->Activate(IID_IAudioEndpointVolume, CLSCTX_ALL, nullptr, reinterpret_cast<void**>(&volume)), S_OK);
  // The volume object keeps working after its device is released, as the calls below show.
  device->Release();
  EXPECT_EQ(volume->SetMasterVolumeLevelScalar(0.4f, nullptr), S_OK);
  EXPECT_FLOAT_EQ(sound::captureVolume(0), 0.4f);
  // The scalar runs from 0.0 to 1.0. Values just outside are refused, not clamped, and the level
  // read back below is still 0.4.
  EXPECT_EQ(volume->SetMasterVolumeLevelScalar(1.01f, nullptr), E_INVALIDARG);
  EXPECT_EQ(volume->SetMasterVolumeLevelScalar(-0.01f, nullptr), E_INVALIDARG);
  float level = 0.0f;
  EXPECT_EQ(volume->GetMasterVolumeLevelScalar(&level), S_OK);
  EXPECT_FLOAT_EQ(level, 0.4f);

  ASSERT_EQ(enumerator->GetDevice(L"{render-0}", &device), S_OK);
  IAudioEndpointVolume* render = nullptr;
  ASSERT_EQ(device->Activate(IID_IAudioEndpointVolume, CLSCTX_ALL, nullptr, reinterpret_cast<void**>(&render)), S_OK);
  device->Release();
  EXPECT_EQ(render->GetMasterVolumeLevelScalar(&level), S_OK);
  EXPECT_FLOAT_EQ(level, 0.25f);
  render->Release();

  // A volume held across a change of the whole system no longer reaches it.
  sound::install(modelSystem());
  // The new model starts again at 0.5, and the refused 0.9 must not change it. The stale object
  // still holds its reference and has to be released, or the count in TearDown would not match.
  EXPECT_EQ(volume->SetMasterVolumeLevelScalar(0.9f, nullptr), AUDCLNT_E_DEVICE_INVALIDATED);
  EXPECT_FLOAT_EQ(sound::captureVolume(0), 0.5f);
  volume->Release();
  enumerator->Release();
}

// An index of -1 stands for no default device. The call then reports not found and the device
// pointer stays null, so there is nothing to release but the enumerator.
TEST_F(SoundModel, NoDefaultEndpointIsNotFound) {
  sound::SoundSystem s = modelSystem();
  s.defaultRender = -1;
  sound::install(s);
  IMMDeviceEnumerator* enumerator = nullptr;
  ASSERT_EQ(CoCreateInstance(CLSID_MMDeviceEnumerator, nullptr, CLSCTX_ALL, IID_IMMDeviceEnumerator,
                             reinterpret_cast<void**>(&enumerator)),
            S_OK);
  IMMDevice* device = nullptr;
  EXPECT_EQ(enumerator->GetDefaultAudioEndpoint(eRender, eConsole, &device), E_NOTFOUND);
  EXPECT_EQ(device, nullptr);
  enumerator->Release();
}

namespace {

// Opening a stream with a callback needs a function, but the stream here is opened and closed
// without being started.
int callback(const void*, void*, unsigned long, const PaStreamCallbackTimeInfo*, PaStreamCallbackFlags, void*) {
  return paContinue;
}

// Runs the audio library on virtual devices and copies them into the sound model. The rig must
// stand before Pa_Initialize, which takes the list of devices, and it outlives Pa_Terminate
// because members are destroyed after TearDown.
class Mirror : public ::testing::Test {
 protected:
  void SetUp() override {
    theRig.reset(new rig::Rig({rig::microphone("Microphone Array (Realtek High Definition Audio)"),
                               rig::speaker("Speakers")}));
    ASSERT_EQ(Pa_Initialize(), paNoError);
    sound::mirrorAudioLibrary();
  }
  void TearDown() override {
    Pa_Terminate();
    sound::mirrorAudioLibrary();
  }
  std::unique_ptr<rig::Rig> theRig;
};

}  // namespace

TEST_F(Mirror, EveryDeviceHasAMixerOfItsName) {
  const sound::SoundSystem s = sound::snapshot();
  ASSERT_EQ(s.mixers.size(), static_cast<size_t>(Pa_GetDeviceCount()));
  for (int i = 0; i < Pa_GetDeviceCount(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(s.mixers[i].name, std::string(Pa_GetDeviceInfo(i)->name).substr(0, 31));
    const bool records = Pa_GetDeviceInfo(i)->maxInputChannels > 0;
    // A device without a microphone line gives a value other than 1, so comparing with 1 covers a
    // missing control as well as one that is off.
    EXPECT_EQ(sound::controlValue(i, MIXERLINE_COMPONENTTYPE_SRC_MICROPHONE, MIXERCONTROL_CONTROLTYPE_ONOFF) == 1,
              records);
  }
  EXPECT_EQ(s.mixers[1].name, "Microphone Array (Realtek High ");  // cut as Windows cuts names
}

TEST_F(Mirror, WaveInDevicesStartAfterTheMapper) {
  UINT mixer = 99;
  ASSERT_EQ(mixerGetID(asObject(UINT_PTR(0)), &mixer, MIXER_OBJECTF_WAVEIN), MMSYSERR_NOERROR);
  // Library device 0 answers for the mapper, so wave-in 0 is library device 1 and leads to mixer
  // 1. On the output side the wave id equals the mixer index, as 3 does below.
  EXPECT_EQ(mixer, 1u);
  ASSERT_EQ(mixerGetID(asObject(UINT_PTR(WAVE_MAPPER)), &mixer, MIXER_OBJECTF_WAVEIN), MMSYSERR_NOERROR);
  EXPECT_EQ(mixer, 0u);
  ASSERT_EQ(mixerGetID(asObject(UINT_PTR(3)), &mixer, MIXER_OBJECTF_WAVEOUT), MMSYSERR_NOERROR);
  EXPECT_EQ(mixer, 3u);

  // A stream's wave handles name those wave devices.
  PaStream* stream = nullptr;
  const int output = Pa_GetDefaultOutputDevice();
  PaStreamParameters in{1, 1, paInt16, Pa_GetDeviceInfo(1)->defaultLowInputLatency, nullptr};
  PaStreamParameters out{output, 1, paInt16, Pa_GetDeviceInfo(output)->defaultLowOutputLatency, nullptr};
  ASSERT_EQ(Pa_OpenStream(&stream, &in, &out, 16000, 800, paClipOff, callback, nullptr), paNoError);
  UINT id = 99;
  ASSERT_EQ(waveInGetID(PaWinMME_GetStreamInputHandle(stream, 0), &id), MMSYSERR_NOERROR);
  EXPECT_EQ(id, 0u);
  ASSERT_EQ(waveOutGetID(PaWinMME_GetStreamOutputHandle(stream, 0), &id), MMSYSERR_NOERROR);
  EXPECT_EQ(id, static_cast<UINT>(output));
  // The stream records from one device, so index 0 is its one input handle and index 1 gives null.
  EXPECT_EQ(PaWinMME_GetStreamInputHandle(stream, 1), nullptr);
  // Fetched before the close, because the stream must not be used after it. The handle is kept to
  // show that closing the stream ends it.
  const HWAVEIN closedHandle = PaWinMME_GetStreamInputHandle(stream, 0);
  Pa_CloseStream(stream);
  EXPECT_EQ(waveInGetID(closedHandle, &id), MMSYSERR_INVALHANDLE);
}

TEST_F(Mirror, KeepsItsStateUntilTheDevicesChange) {
  sound::setControlValue(1, MIXERLINE_COMPONENTTYPE_SRC_MICROPHONE, MIXERCONTROL_CONTROLTYPE_MUTE, 1);
  Pa_Terminate();
  ASSERT_EQ(Pa_Initialize(), paNoError);
  // The mute survived a restart of the library because the devices are the same. A mirror rebuilt
  // from nothing would have lost it.
  EXPECT_EQ(sound::controlValue(1, MIXERLINE_COMPONENTTYPE_SRC_MICROPHONE, MIXERCONTROL_CONTROLTYPE_MUTE), 1);
  Pa_Terminate();
  // The device is taken away while the library is down, so that the next Pa_Initialize finds the
  // changed list. That call also pairs with the Pa_Terminate in TearDown.
  theRig->lose("Microphone Array (Realtek High Definition Audio)");
  ASSERT_EQ(Pa_Initialize(), paNoError);
  // The lost microphone has no recording line any more.
  EXPECT_EQ(sound::controlValue(1, MIXERLINE_COMPONENTTYPE_SRC_MICROPHONE, MIXERCONTROL_CONTROLTYPE_MUTE), -1);
}
