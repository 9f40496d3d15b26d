// PortAudio's MME stream functions. The layer stands in front of
// Pa_OpenStream and Pa_CloseStream to learn each stream's devices and give
// its wave handles; the calls themselves go on to PortAudio.
#include <dlfcn.h>
#include <portaudio.h>

#include <map>
#include <mutex>

#include "sound_internal.h"
#include "win32/portaudio_mme.h"

namespace {

struct StreamWaves {
  void* input = nullptr;   // wave handle, null when the stream has no input or it is not MME
  void* output = nullptr;
  bool mme = false;
};

std::mutex streamsMutex;
std::map<PaStream*, StreamWaves> streams;

template <class Function>
Function next(const char* name) {
  return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

typedef PaError (*OpenStreamFunction)(PaStream**, const PaStreamParameters*, const PaStreamParameters*, double,
                                      unsigned long, PaStreamFlags, PaStreamCallback*, void*);
typedef PaError (*CloseStreamFunction)(PaStream*);
typedef PaHostApiTypeId (*HostApiTypeFunction)(PaStream*);

StreamWaves wavesFor(const PaStreamParameters* input, const PaStreamParameters* output) {
  StreamWaves waves;
  UINT inId = 0;
  UINT outId = 0;
  bool inFound = false;
  bool outFound = false;
  {
    win32::sound::detail::ModelAccess access;
    if (input) inFound = win32::sound::detail::waveIdOfPortAudioDevice(access.system(), true, input->device, &inId);
    if (output)
      outFound = win32::sound::detail::waveIdOfPortAudioDevice(access.system(), false, output->device, &outId);
  }
  waves.mme = (input || output) && (!input || inFound) && (!output || outFound);
  if (!waves.mme) return waves;
  if (input) waves.input = win32::sound::detail::newWaveHandle(true, inId);
  if (output) waves.output = win32::sound::detail::newWaveHandle(false, outId);
  return waves;
}

void forget(PaStream* stream) {
  StreamWaves waves;
  {
    std::lock_guard<std::mutex> lock(streamsMutex);
    auto it = streams.find(stream);
    if (it == streams.end()) return;
    waves = it->second;
    streams.erase(it);
  }
  win32::sound::detail::freeWaveHandle(waves.input);
  win32::sound::detail::freeWaveHandle(waves.output);
}

StreamWaves lookUp(PaStream* stream) {
  std::lock_guard<std::mutex> lock(streamsMutex);
  auto it = streams.find(stream);
  return it == streams.end() ? StreamWaves() : it->second;
}

}  // namespace

PaError Pa_OpenStream(PaStream** stream, const PaStreamParameters* input, const PaStreamParameters* output,
                      double sampleRate, unsigned long framesPerBuffer, PaStreamFlags flags,
                      PaStreamCallback* callback, void* userData) {
  static const OpenStreamFunction open = next<OpenStreamFunction>("Pa_OpenStream");
  const PaError error = open(stream, input, output, sampleRate, framesPerBuffer, flags, callback, userData);
  if (error != paNoError || stream == nullptr || *stream == nullptr) return error;
  forget(*stream);  // an earlier stream at the same address is gone
  StreamWaves waves = wavesFor(input, output);
  std::lock_guard<std::mutex> lock(streamsMutex);
  streams[*stream] = waves;
  return error;
}

PaError Pa_CloseStream(PaStream* stream) {
  static const CloseStreamFunction close = next<CloseStreamFunction>("Pa_CloseStream");
  forget(stream);
  return close(stream);
}

PaHostApiTypeId Pa_GetStreamHostApiType(PaStream* stream) {
  static const HostApiTypeFunction real = next<HostApiTypeFunction>("Pa_GetStreamHostApiType");
  if (lookUp(stream).mme) return paMME;
  return real(stream);
}

HWAVEIN PaWinMME_GetStreamInputHandle(PaStream* stream, int handleIndex) {
  if (handleIndex != 0) return nullptr;
  return static_cast<HWAVEIN>(lookUp(stream).input);
}

HWAVEOUT PaWinMME_GetStreamOutputHandle(PaStream* stream, int handleIndex) {
  if (handleIndex != 0) return nullptr;
  return static_cast<HWAVEOUT>(lookUp(stream).output);
}
