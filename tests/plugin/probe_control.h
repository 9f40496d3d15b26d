#pragma once
// The test probe: the plug-in's own classes built into a module around a
// facade that records every call and fails on request. Tests reach it
// through probeControl(), exported by the probe module.
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "varlo/recognition_system.h"

struct ProbeControl {
  std::mutex lock;
  std::vector<std::string> calls;
  // Operation name -> what it throws.
  std::map<std::string, std::function<void()>> failures;
  int failConstructions = 0;
  int constructions = 0;
  int destructions = 0;
  // Run inside the facade's destructor.
  std::function<void()> onDestroy;

  varlo::FinalRecordingResult stopResult;
  int32_t grammarId = 7;
  bool restartResult = true;
  bool outputStatus = true;
  std::string systemInfo = "Machine Name: probe\n";
  // The module's own emulated ANSI code page (0: the setting's).
  void (*setAnsiCodePage)(unsigned int) = nullptr;

  // The slots the plug-in connected to the current facade.
  varlo::InitSignal init;
  varlo::PartialSignal partial;
  varlo::FinalSignal segmentation, deviceError, replayEnd;
  varlo::VolumeSignal volume;
  varlo::LogSignal log;

  void reset() {
    std::lock_guard<std::mutex> l(lock);
    calls.clear();
    failures.clear();
    failConstructions = 0;
    onDestroy = nullptr;
  }
  std::vector<std::string> takeCalls() {
    std::lock_guard<std::mutex> l(lock);
    std::vector<std::string> out;
    out.swap(calls);
    return out;
  }
};

extern "C" ProbeControl* probeControl();
