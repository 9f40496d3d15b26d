#pragma once
// What the sound system's sources share: the model under its lock and the
// wave handles of open streams.
#include <mutex>

#include "win32/audio_model.h"

namespace win32 {
namespace sound {
namespace detail {

// Holds the model lock; the mirror is brought up to date when it is taken.
class ModelAccess {
 public:
  ModelAccess();
  SoundSystem& system();
  // Changes whenever the system is replaced, so that objects made from an
  // earlier one can tell.
  unsigned generation() const;

 private:
  std::unique_lock<std::mutex> lock;
};

// A wave argument: a stream's wave handle, or a device id (WAVE_MAPPER for
// the mapper) cast to a handle. Gives the device and its id, or null.
const WaveDevice* resolveWave(SoundSystem& system, bool input, UINT_PTR value, UINT* id);
// The wave device of the audio library's device; WAVE_MAPPER for the mapper.
bool waveIdOfPortAudioDevice(const SoundSystem& system, bool input, int device, UINT* id);

// Stream wave handles, made when a stream opens and freed when it closes.
void* newWaveHandle(bool input, UINT id);
void freeWaveHandle(void* handle);

}  // namespace detail
}  // namespace sound
}  // namespace win32
