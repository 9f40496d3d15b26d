/*
 * Chooses the input and output device from a list of audio devices and describes the result as
 * text. Devices whose names the mixer list holds and that can record are sorted by name fragments
 * into built-in, external and other sets. The input starts at the default, moves to an external
 * device if one qualifies, and otherwise leaves a built-in default for one of the others. The
 * output stays at its default.
 */
#include "recorder/device_choice.h"

#include <algorithm>
#include <boost/format.hpp>

#include "recorder/recorder_log.h"
#include "varlo/exceptions.h"

namespace varlo {

namespace {
bool containsAny(const std::string& name, std::initializer_list<const char*> fragments) {
  // Matching is by substring and case-sensitive: "built-in" does not match "Built-in".
  for (const char* fragment : fragments)
    if (name.find(fragment) != std::string::npos) return true;
  return false;
}

bool contains(const std::vector<int>& set, int index) {
  return std::find(set.begin(), set.end(), index) != set.end();
}
}  // namespace

bool nameInList(const std::string& name, const std::vector<std::string>& list) {
  // The whole name must be equal here, unlike the fragment tests below.
  return std::find(list.begin(), list.end(), name) != list.end();
}

// The Chinese fragments are GBK bytes: "Stereo Mix" and "microphone array".
bool isBuiltInDeviceName(const std::string& name) {
  return containsAny(name, {"Stereo Mix", "\xC1\xA2\xCC\xE5\xC9\xF9\xBB\xEC\xD2\xF4", "Internal Mic",
                            "\xC2\xF3\xBF\xCB\xB7\xE7\xD5\xF3\xC1\xD0", "Built-in", "Input"});
}

// The Chinese fragment is GBK bytes: "headset microphone".
bool isExternalDeviceName(const std::string& name) {
  return containsAny(name, {"USB", "AK5370", "Andrea", "Microsof", "\xB6\xFA\xBB\xFA\xCA\xBD\xC2\xF3\xBF\xCB\xB7\xE7",
                            "Headset Microphone"});
}

std::string chooseDevices(const std::vector<AudioDeviceInfo>& devices, const std::vector<std::string>& mixerNames,
                          int defaultInput, int defaultOutput, int32_t& inputDeviceIndex,
                          int32_t& outputDeviceIndex, LogSignal& logSignal, DeviceSets* setsOut) {
  // Indexes are positions in devices. Both index results are written before the checks that throw,
  // so after an exception they may already have changed.
  DeviceSets sets;
  const int count = static_cast<int>(devices.size());
  for (int i = 0; i < count; ++i) {
    const AudioDeviceInfo& d = devices[i];
    // With an empty mixer list the sets stay empty and the defaults stand, if not negative.
    if (!nameInList(d.name, mixerNames)) continue;
    RECORDER_LOG(logSignal, "DEBUG",
                 "device index =" << i << " in:" << d.maxInputChannels << " out:" << d.maxOutputChannels
                                  << " device name =" << d.name);
    if (d.maxInputChannels < 1) continue;
    // Built-in is tested first, so "USB Audio Input" counts as built-in although it also holds
    // "USB".
    if (isBuiltInDeviceName(d.name))
      sets.builtInDevices.push_back(i);
    else if (isExternalDeviceName(d.name))
      sets.externalDevices.push_back(i);
    else
      sets.otherDevices.push_back(i);
  }
  // Handed out before the checks, so the caller has the sets even when an exception follows.
  if (setsOut != nullptr) *setsOut = sets;

  inputDeviceIndex = defaultInput;
  outputDeviceIndex = defaultOutput;

  // The lowest eligible index wins, even over a default that is already external: with default 0
  // and external devices 2 and 4 the input becomes 2. A device skipped here can still be used as
  // the default.
  for (int i : sets.externalDevices) {
    if (devices[i].name.find("Lenovo USB") != std::string::npos) continue;
    RECORDER_LOG(logSignal, "DEBUG", "Default device changed to USB from" << inputDeviceIndex << " to" << i);
    inputDeviceIndex = i;
    break;
  }

  // The sets share no index, so this applies only when no external device was taken. With default
  // 0 built-in and others 3 and 5, the input becomes 3.
  if (contains(sets.builtInDevices, inputDeviceIndex)) {
    if (sets.otherDevices.empty()) {
      RECORDER_LOG(logSignal, "DEBUG", "Default device is invalid" << inputDeviceIndex);
      throw RecorderException();
    }
    RECORDER_LOG(logSignal, "DEBUG",
                 "Default device changed to Jack from" << inputDeviceIndex << " to" << sets.otherDevices.front());
    inputDeviceIndex = sets.otherDevices.front();
  }

  // A default of -1 is in no set, so only an external device can have replaced it; the other
  // devices are not tried.
  if (inputDeviceIndex < 0) {
    RECORDER_LOG(logSignal, "WARN", "Can't find input device, recorder init exception");
    throw RecorderException();
  }
  if (outputDeviceIndex < 0) {
    RECORDER_LOG(logSignal, "WARN", "Can't find output device, recorder init exception");
    throw PlayerException();
  }

  std::string list = "Audio devices:\n";
  list += (boost::format("Default device index: %i") % defaultInput).str() + "\n";
  for (int i = 0; i < count; ++i) {
    const AudioDeviceInfo& d = devices[i];
    if (!nameInList(d.name, mixerNames)) continue;
    std::string name = d.name;
    // Closes a name that was cut short, "Microphone (USB Au" becoming "Microphone (USB Au)", in
    // the listing only.
    if (name.find('(') != std::string::npos && name.find(')') == std::string::npos) name += ")";
    // Both patterns must take the same four values, since boost::format throws when the count
    // differs.
    const char* pattern = i == inputDeviceIndex
                              ? "Current device index: %i inputChannels: %i outputChannels: %i name: %s"
                              : "Device index: %i inputChannels: %i outputChannels: %i name: %s";
    list += (boost::format(pattern) % i % d.maxInputChannels % d.maxOutputChannels % name).str() + "\n";
  }
  return list;
}

}  // namespace varlo
