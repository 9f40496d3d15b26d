// PortAudio's MME stream functions. The layer stands in front of
// Pa_OpenStream and Pa_CloseStream to learn each stream's devices and give
// its wave handles; the calls themselves go on to PortAudio. It defines
// PortAudio's own names, so the calls of PortAudio's C++ binding reach it
// only where the layer's definitions come first in the lookup: in a program
// that links the layer, or in a plug-in module that exports them, as long as
// the program has not brought PortAudio into its global scope itself.
#include <dlfcn.h>
#include <link.h>
#include <portaudio.h>

#include <cstdio>
#include <cstdlib>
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

typedef PaError (*OpenStreamFunction)(PaStream**, const PaStreamParameters*, const PaStreamParameters*, double,
                                      unsigned long, PaStreamFlags, PaStreamCallback*, void*);
typedef PaError (*CloseStreamFunction)(PaStream*);
typedef PaHostApiTypeId (*HostApiTypeFunction)(PaStream*);

[[noreturn]] void refuse(const char* name, const char* why) {
  std::fprintf(stderr, "win32compat: PortAudio's %s %s\n", name, why);
  std::fflush(stderr);
  std::abort();
}

// A byte of the layer's own: its address tells which loaded object holds the
// layer (the address of a function of PortAudio's name would be looked up
// like any other).
const char layerMark = 0;

// Whether the layer is in a module (a named object, unlike the program) that
// is not the first to define the function, so that PortAudio's binding would
// pass it by.
bool passedBy(const char* name) {
  Dl_info layer;
  link_map* object = nullptr;
  if (dladdr1(&layerMark, &layer, reinterpret_cast<void**>(&object), RTLD_DL_LINKMAP) == 0 || object == nullptr ||
      object->l_name[0] == '\0')
    return false;
  Dl_info first;
  void* const found = dlsym(RTLD_DEFAULT, name);
  return found == nullptr || dladdr(found, &first) == 0 || first.dli_fbase != layer.dli_fbase;
}

// PortAudio's own function of that name, after the layer's.
template <class Function>
Function next(const char* name) {
  void* const real = dlsym(RTLD_NEXT, name);
  if (real == nullptr) refuse(name, "is not loaded after the Windows layer: link PortAudio with the layer");
  if (passedBy(name))
    refuse(name, "is found before the Windows layer's: the program has loaded PortAudio itself (link it "
                 "without PortAudio) or the module does not export the layer's stream functions");
  return reinterpret_cast<Function>(real);
}

struct PortAudioCalls {
  OpenStreamFunction open = next<OpenStreamFunction>("Pa_OpenStream");
  CloseStreamFunction close = next<CloseStreamFunction>("Pa_CloseStream");
  HostApiTypeFunction hostApiType = next<HostApiTypeFunction>("Pa_GetStreamHostApiType");
};

const PortAudioCalls& portAudio() {
  static const PortAudioCalls calls;
  return calls;
}

// Checked as the layer is loaded, not at the first stream.
[[maybe_unused]] const PortAudioCalls& checkedAtLoad = portAudio();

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
  const PaError error = portAudio().open(stream, input, output, sampleRate, framesPerBuffer, flags, callback, userData);
  if (error != paNoError || stream == nullptr || *stream == nullptr) return error;
  forget(*stream);  // an earlier stream at the same address is gone
  StreamWaves waves = wavesFor(input, output);
  std::lock_guard<std::mutex> lock(streamsMutex);
  streams[*stream] = waves;
  return error;
}

PaError Pa_CloseStream(PaStream* stream) {
  forget(stream);
  return portAudio().close(stream);
}

PaHostApiTypeId Pa_GetStreamHostApiType(PaStream* stream) {
  if (lookUp(stream).mme) return paMME;
  return portAudio().hostApiType(stream);
}

HWAVEIN PaWinMME_GetStreamInputHandle(PaStream* stream, int handleIndex) {
  if (handleIndex != 0) return nullptr;
  return static_cast<HWAVEIN>(lookUp(stream).input);
}

HWAVEOUT PaWinMME_GetStreamOutputHandle(PaStream* stream, int handleIndex) {
  if (handleIndex != 0) return nullptr;
  return static_cast<HWAVEOUT>(lookUp(stream).output);
}
