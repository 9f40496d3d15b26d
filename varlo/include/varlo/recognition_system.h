/*
 * Declares an abstract engine and the factory that creates it, so callers need not know the
 * implementing class. Commands go in through the virtual methods. Stop and StopSwitchStart return
 * a recording result directly, while other events reach the slots given to the Connect methods.
 * Grammars are referred to by an int32_t id.
 */
#pragma once
// The engine's one door: the plug-in drives the whole speech engine
// through this interface only.
#include <boost/filesystem/path.hpp>
#include <boost/optional.hpp>
#include <cstdint>
#include <string>

#include "varlo/dictionary.h"
#include "varlo/exceptions.h"
#include "varlo/grammar.h"
#include "varlo/results.h"
#include "varlo/signals.h"

namespace varlo {

class RecognitionSystem {
 public:
  // The default of boost::none lets a caller give no level at all, which is distinct from giving
  // level 0.
  virtual void Init(const boost::filesystem::path& pluginFolder,
                    boost::optional<int32_t> pluginLogLevel = boost::none) = 0;
  virtual void Reset() = 0;
  virtual void Start(bool isMicCheck) = 0;
  virtual FinalRecordingResult Stop() = 0;
  virtual FinalRecordingResult StopSwitchStart(int32_t grammarId) = 0;
  virtual void Replay() = 0;
  virtual void ReplayStop() = 0;
  virtual int32_t AddGrammar(const Grammar& grammar) = 0;
  // An implementing class that overrides only one of the two overloads hides the other from calls
  // made through its own type.
  virtual int32_t AddGrammar(const Grammar& grammar, int16_t sensitivity) = 0;
  virtual void SwitchGrammar(int32_t grammarId) = 0;
  virtual void AddDictionary(const Dictionary& dictionary) = 0;
  virtual void ConnectInit(const InitSignal::slot_type& slot) = 0;
  virtual void ConnectPartial(const PartialSignal::slot_type& slot) = 0;
  // Segmentation, device errors and the end of a replay share one slot type, so a slot connected
  // to several cannot tell them apart by its signature.
  virtual void ConnectSegmentation(const FinalSignal::slot_type& slot) = 0;
  virtual void ConnectDeviceError(const FinalSignal::slot_type& slot) = 0;
  virtual void ConnectReplayEnd(const FinalSignal::slot_type& slot) = 0;
  virtual void ConnectVolume(const VolumeSignal::slot_type& slot) = 0;
  virtual void ConnectLog(const LogSignal::slot_type& slot) = 0;
  virtual void SetVolume(float volume) = 0;
  virtual void Log(const std::string& text) = 0;
  virtual bool RestartFrom(const std::string& word) = 0;
  virtual std::string SystemInfo() = 0;
  virtual void Mute() = 0;
  virtual void UnMute() = 0;
  virtual void EnableLogs() = 0;
  virtual void DisableLogs() = 0;
  virtual void EnablePluginLogs() = 0;
  virtual void DisablePluginLogs() = 0;
  virtual bool OutputDeviceStatus() = 0;
  virtual ~RecognitionSystem() = default;
};

// The caller owns the engine and deletes it through the virtual destructor.
RecognitionSystem* createRecognitionSystem();

}  // namespace varlo
