#pragma once
// The in-process sound system behind the WinMM mixer and wave calls, the
// Core Audio endpoints and the MME stream functions.
//
// By default it mirrors the audio library's devices: PortAudio device i has
// mixer i (named like the device, cut to 31 bytes as Windows names are) with
// a microphone line (volume, mute, boost) when it has inputs and a speakers
// line with a wave-out source when it has outputs, and a capture and a
// render endpoint. As in the MME host API, where index 0 is the sound mapper,
// device i >= 1 is wave-in device i - 1 and device 0 is reached through
// WAVE_MAPPER; wave-out device i is device i. The default endpoints are those
// of the audio library's default devices. The mirror follows the audio
// library's device list whenever that changes.
//
// Tests install a system of their own instead (devices, lines, controls,
// failures) and read its state back.
#include <string>
#include <vector>

#include "win32/mmsystem.h"

namespace win32 {
namespace sound {

struct Control {
  DWORD type = MIXERCONTROL_CONTROLTYPE_VOLUME;
  std::string name;
  // One value, or one per source line of the destination for MUX and MIXER.
  std::vector<DWORD> values{0};
  DWORD minimum = 0;
  DWORD maximum = 65535;
  bool failRead = false;
  bool failWrite = false;
};

struct Line {
  DWORD componentType = MIXERLINE_COMPONENTTYPE_SRC_MICROPHONE;
  std::string name;
  DWORD channels = 1;
  std::vector<Control> controls;
};

struct Destination : Line {
  std::vector<Line> sources;
};

struct Mixer {
  std::string name;
  std::vector<Destination> destinations;
  bool failOpen = false;
  bool failCaps = false;
  bool failLineControls = false;
};

struct Endpoint {
  std::wstring id;
  float volume = 0.75f;
  bool failActivate = false;
};

struct WaveDevice {
  int mixer = -1;            // index into SoundSystem::mixers, -1 for none
  int portAudioDevice = -1;  // the audio library's device this wave device is, -1 for none
  int endpoint = -1;         // capture (wave-in) or render (wave-out) endpoint, -1 for none
};

struct SoundSystem {
  std::vector<Mixer> mixers;
  std::vector<WaveDevice> waveIn;
  std::vector<WaveDevice> waveOut;
  // What WAVE_MAPPER stands for in each direction.
  WaveDevice waveInMapper;
  WaveDevice waveOutMapper;
  std::vector<Endpoint> captureEndpoints;
  std::vector<Endpoint> renderEndpoints;
  int defaultCapture = -1;
  int defaultRender = -1;
  bool failCreateEnumerator = false;
};

// Replaces the mirror (or an earlier installed system) with this one.
void install(const SoundSystem& system);
// Back to mirroring the audio library's devices.
void mirrorAudioLibrary();
// A copy of the current system (the mirror brought up to date first).
SoundSystem snapshot();

// Handy views of the current system; -1 / -1.0f when there is no such thing.
// The control is the first of that type on the first line of that component
// type (destinations searched before sources).
long controlValue(int mixer, DWORD componentType, DWORD controlType, size_t item = 0);
void setControlValue(int mixer, DWORD componentType, DWORD controlType, DWORD value, size_t item = 0);
float captureVolume(int endpoint);
float renderVolume(int endpoint);
void setCaptureVolume(int endpoint, float volume);

// Live COM objects and open mixer handles, for leak checks.
int liveComObjects();
int openMixerHandles();

}  // namespace sound
}  // namespace win32
