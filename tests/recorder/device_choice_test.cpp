// The choice of the input device over made-up device lists, and the device-list text.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "logging/logging.h"
#include "recorder/device_choice.h"
#include "varlo/exceptions.h"

using namespace varlo;

namespace {

// GBK bytes of the Chinese fragments, as a system with code page 936 names devices.
const std::string stereoMixGbk = "\xC1\xA2\xCC\xE5\xC9\xF9\xBB\xEC\xD2\xF4";
const std::string micArrayGbk = "\xC2\xF3\xBF\xCB\xB7\xE7\xD5\xF3\xC1\xD0";
const std::string headsetGbk = "\xB6\xFA\xBB\xFA\xCA\xBD\xC2\xF3\xBF\xCB\xB7\xE7";
// The same words in UTF-8, as they would reach a system of another code page.
const std::string micArrayUtf8 = "\xE9\xBA\xA6\xE5\x85\x8B\xE9\xA3\x8E\xE9\x98\xB5\xE5\x88\x97";
const std::string headsetUtf8 = "\xE8\x80\xB3\xE6\x9C\xBA\xE5\xBC\x8F\xE9\xBA\xA6\xE5\x85\x8B\xE9\xA3\x8E";

enum class Outcome { Chosen, NoInput, NoOutput };

struct Case {
  const char* what;
  std::vector<AudioDeviceInfo> devices;
  std::vector<std::string> unlisted;  // names without a mixer
  int defaultInput;
  int defaultOutput;
  Outcome outcome;
  int input;               // the chosen device (or the index left when failing)
  std::string message;     // a DEBUG or WARN message that must be sent, "" for none
};

AudioDeviceInfo in(const std::string& name, int inputs = 2) { return AudioDeviceInfo{name, inputs, 0}; }
AudioDeviceInfo out(const std::string& name) { return AudioDeviceInfo{name, 0, 2}; }

std::vector<Case> cases() {
  return {
      {"a USB microphone is preferred to the default",
       {out("Speakers"), in("Microphone (Onboard Audio Devi"), out("Headphones"), in("Microphone (USB Audio Device)")},
       {}, 1, 0, Outcome::Chosen, 3, "Default device changed to USB from1 to3"},
      {"the first external device counts, also when it is the default",
       {out("Speakers"), in("USB Mic A"), in("USB Mic B")}, {}, 1, 0, Outcome::Chosen, 1,
       "Default device changed to USB from1 to1"},
      {"a Lenovo USB device is skipped",
       {out("Speakers"), in("Microphone (Realtek)"), in("Lenovo USB Headset")}, {}, 1, 0, Outcome::Chosen, 1, ""},
      {"a device with a built-in fragment is not external",
       {out("Speakers"), in("Microphone (Realtek)"), in("USB Input")}, {}, 1, 0, Outcome::Chosen, 1, ""},
      {"a built-in default gives way to a jack device",
       {out("Speakers"), in("Internal Microphone (Onboard)"), in("Line (USB-less)"), out("Monitor"),
        in("Microphone (Jack)")},
       {"Line (USB-less)"}, 1, 0, Outcome::Chosen, 4, "Default device changed to Jack from1 to4"},
      {"the lowest other device is taken for the jack",
       {out("Speakers"), in("Internal Microphone (Onboard)"), in("Mic A"), in("Mic B")}, {}, 1, 0,
       Outcome::Chosen, 2, "Default device changed to Jack from1 to2"},
      {"a built-in default without another device is invalid",
       {out("Speakers"), in("Internal Microphone (Onboard)")}, {}, 1, 0, Outcome::NoInput, 1,
       "Default device is invalid1"},
      {"Stereo Mix is built in, never the jack",
       {out("Speakers"), in("Internal Microphone (Onboard)"), in("Stereo Mix (Onboard Audio Devi")}, {}, 1, 0,
       Outcome::NoInput, 1, "Default device is invalid1"},
      {"a GBK microphone array is built in only in its GBK bytes",
       {out("S"), in(micArrayUtf8), in("Mic")}, {}, 1, 0, Outcome::Chosen, 1, ""},
      {"a GBK headset is external only in its GBK bytes",
       {out("S"), in("Mic"), in(headsetUtf8)}, {}, 1, 0, Outcome::Chosen, 1, ""},
      {"an unlisted default is kept",
       {out("Speakers"), in("Internal Microphone (Onboard)"), in("Mic")}, {"Internal Microphone (Onboard)"}, 1, 0,
       Outcome::Chosen, 1, ""},
      {"an unlisted USB device is not chosen",
       {out("Speakers"), in("Mic"), in("USB Mic")}, {"USB Mic"}, 1, 0, Outcome::Chosen, 1, ""},
      {"a device without inputs is no candidate", {out("Speakers"), in("Mic"), out("USB Speakers")}, {}, 1, 0,
       Outcome::Chosen, 1, ""},
      {"no default input", {out("Speakers")}, {}, -1, 0, Outcome::NoInput, -1,
       "Can't find input device, recorder init exception"},
      {"no default output", {in("Mic")}, {}, 0, -1, Outcome::NoOutput, 0,
       "Can't find output device, recorder init exception"},
  };
}

std::vector<std::string> mixerNames(const Case& c) {
  std::vector<std::string> names;
  for (const AudioDeviceInfo& d : c.devices)
    if (std::find(c.unlisted.begin(), c.unlisted.end(), d.name) == c.unlisted.end()) names.push_back(d.name);
  return names;
}

struct Messages {
  std::vector<std::string> texts;
  LogSignal signal;
  Messages() {
    signal.connect([this](const std::string& category, const std::string&, const std::string& text) {
      EXPECT_EQ(category, "PLUGIN");
      texts.push_back(text);
    });
  }
  bool has(const std::string& text) const { return std::find(texts.begin(), texts.end(), text) != texts.end(); }
};

class DeviceChoice : public ::testing::Test {
 protected:
  void SetUp() override { pluginLogLevel = 100; }
  void TearDown() override { pluginLogLevel = 0; }
};

}  // namespace

TEST_F(DeviceChoice, FollowsThePreferenceRules) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.what);
    Messages messages;
    int32_t input = 99, output = 99;
    DeviceSets sets;
    try {
      chooseDevices(c.devices, mixerNames(c), c.defaultInput, c.defaultOutput, input, output, messages.signal,
                    &sets);
      EXPECT_EQ(c.outcome, Outcome::Chosen);
    } catch (const PlayerException&) {
      EXPECT_EQ(c.outcome, Outcome::NoOutput);
    } catch (const RecorderException&) {
      EXPECT_EQ(c.outcome, Outcome::NoInput);
    }
    EXPECT_EQ(input, c.input);
    EXPECT_EQ(output, c.defaultOutput);
    if (!c.message.empty()) {
      EXPECT_TRUE(messages.has(c.message)) << c.message;
    }
  }
}

TEST_F(DeviceChoice, EachFragmentDecidesTheKind) {
  for (const std::string& fragment : {std::string("USB"), std::string("AK5370"), std::string("Andrea"),
                                      std::string("Microsof"), headsetGbk, std::string("Headset Microphone")}) {
    SCOPED_TRACE(fragment);
    const std::vector<AudioDeviceInfo> devices = {in("Mic"), in("My " + fragment + " device")};
    Messages messages;
    int32_t input = 0, output = 0;
    chooseDevices(devices, {devices[0].name, devices[1].name}, 0, 0, input, output, messages.signal);
    EXPECT_EQ(input, 1);
  }
  for (const std::string& fragment : {std::string("Stereo Mix"), stereoMixGbk, std::string("Internal Mic"),
                                      micArrayGbk, std::string("Built-in"), std::string("Input")}) {
    SCOPED_TRACE(fragment);
    const std::vector<AudioDeviceInfo> devices = {in("My " + fragment + " device"), in("Mic")};
    Messages messages;
    int32_t input = 0, output = 0;
    chooseDevices(devices, {devices[0].name, devices[1].name}, 0, 0, input, output, messages.signal);
    EXPECT_EQ(input, 1);
  }
}

TEST_F(DeviceChoice, SortsListedInputDevicesIntoThreeSets) {
  const std::vector<AudioDeviceInfo> devices = {out("Speakers"), in("Stereo Mix (Onboard Audio Devi"),
                                                in("Microphone (USB Audio Device)"), in("Line In"), in("Hidden")};
  Messages messages;
  int32_t input = 0, output = 0;
  DeviceSets sets;
  chooseDevices(devices, {"Speakers", "Stereo Mix (Onboard Audio Devi", "Microphone (USB Audio Device)", "Line In"},
                3, 0, input, output, messages.signal, &sets);
  EXPECT_EQ(sets.builtInDevices, std::vector<int>{1});
  EXPECT_EQ(sets.externalDevices, std::vector<int>{2});
  EXPECT_EQ(sets.otherDevices, std::vector<int>{3});
  // Every listed device is logged, inputs or not; the unlisted one is not.
  EXPECT_TRUE(messages.has("device index =0 in:0 out:2 device name =Speakers"));
  EXPECT_TRUE(messages.has("device index =3 in:2 out:0 device name =Line In"));
  for (const std::string& m : messages.texts) EXPECT_EQ(m.find("Hidden"), std::string::npos);
}

TEST_F(DeviceChoice, DeviceListNamesListedDevicesAndClosesParentheses) {
  const std::vector<AudioDeviceInfo> devices = {
      AudioDeviceInfo{"Speakers (Onboard)", 0, 2}, AudioDeviceInfo{"Microphone (Onboard Audio Devi", 2, 0},
      AudioDeviceInfo{"Unlisted", 1, 0}, AudioDeviceInfo{"Microphone (USB Audio Device)", 1, 0}};
  Messages messages;
  int32_t input = 0, output = 0;
  const std::string list =
      chooseDevices(devices, {"Speakers (Onboard)", "Microphone (Onboard Audio Devi", "Microphone (USB Audio Device)"},
                    1, 0, input, output, messages.signal);
  EXPECT_EQ(list,
            "Audio devices:\n"
            "Default device index: 1\n"
            "Device index: 0 inputChannels: 0 outputChannels: 2 name: Speakers (Onboard)\n"
            "Device index: 1 inputChannels: 2 outputChannels: 0 name: Microphone (Onboard Audio Devi)\n"
            "Current device index: 3 inputChannels: 1 outputChannels: 0 name: Microphone (USB Audio Device)\n");
}

TEST_F(DeviceChoice, NamesCompareByteForByte) {
  EXPECT_TRUE(nameInList("Mic", {"Speakers", "Mic"}));
  EXPECT_FALSE(nameInList("Mic", {"mic", "Mic ", "Mi"}));
  EXPECT_FALSE(isExternalDeviceName("usb mic"));
  EXPECT_FALSE(isBuiltInDeviceName("stereo mix"));
  EXPECT_TRUE(isBuiltInDeviceName("Line Input"));
}
