#pragma once
// The choice of the input device from the audio library's devices and the
// mixers' names, and the device-list text.
#include <cstdint>
#include <string>
#include <vector>

#include "varlo/signals.h"

namespace varlo {

struct AudioDeviceInfo {
  std::string name;
  int maxInputChannels = 0;
  int maxOutputChannels = 0;
};

// The listed input devices by kind, ascending audio-library indexes.
struct DeviceSets {
  std::vector<int> builtInDevices;
  std::vector<int> externalDevices;
  std::vector<int> otherDevices;
};

// Names are byte strings in the ANSI code page; every test is byte-wise.
bool nameInList(const std::string& name, const std::vector<std::string>& list);
bool isBuiltInDeviceName(const std::string& name);
bool isExternalDeviceName(const std::string& name);

// Sorts the listed devices, chooses the input device and builds the
// device-list text, logging on logSignal as it goes. inputDeviceIndex and
// outputDeviceIndex are set as the choice sets them, also when it then
// fails: RecorderException when there is no usable input device,
// PlayerException when there is no output device.
std::string chooseDevices(const std::vector<AudioDeviceInfo>& devices, const std::vector<std::string>& mixerNames,
                          int defaultInput, int defaultOutput, int32_t& inputDeviceIndex,
                          int32_t& outputDeviceIndex, LogSignal& logSignal, DeviceSets* sets = nullptr);

}  // namespace varlo
