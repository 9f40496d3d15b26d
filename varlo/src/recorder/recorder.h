#pragma once
// The microphone side of the engine: capture, replay, volume and device check.
#include <boost/shared_ptr.hpp>
#include <string>

#include "varlo/signals.h"

namespace varlo {

class Recorder {
 public:
  virtual void Init() = 0;
  virtual void Start(bool isMicCheck) = 0;
  virtual void StartPlay() = 0;
  // Ends the device check and stops the stream without the recorder's lock and
  // without joining the device-check thread (which may be the caller).
  virtual void Stop(bool) = 0;
  // Takes the recorder's lock, stops the stream and joins the device-check thread.
  virtual void Stop() = 0;
  // True while Start or the locking Stop waits for the device-check thread to
  // end: a device-loss report that thread is still making comes too late and
  // must not wait for the caller's locks.
  virtual bool JoiningDeviceCheck() = 0;
  virtual void StopPlay() = 0;
  virtual void SetVolume(float volume) = 0;
  virtual void AdjustVolume(bool up) = 0;
  virtual void ConnectVolume(const VolumeSignal::slot_type& slot) = 0;      // replaces
  virtual void ConnectAudio(const AudioSignal::slot_type& slot) = 0;        // adds
  virtual void ConnectDeviceError(const FinalSignal::slot_type& slot) = 0;  // adds
  virtual void ConnectReplayEnd(const FinalSignal::slot_type& slot) = 0;    // adds
  virtual void ConnectLog(const LogSignal::slot_type& slot) = 0;            // replaces
  virtual float GetCurrentVolume() = 0;
  virtual std::string GetSystemInfo() = 0;
  virtual void Mute() = 0;
  virtual void UnMute() = 0;
  virtual bool Reinit() = 0;
  virtual ~Recorder() = default;
};

boost::shared_ptr<Recorder> createRecorder();

}  // namespace varlo
