// The sound model, its mirror of the audio library, and the WinMM mixer and
// wave calls on it.
#include <portaudio.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "sound_internal.h"
#include "win32/audio_model.h"
#include "win32/mmsystem.h"

namespace win32 {
namespace sound {
namespace {

// Each kind of handle starts with its magic number, because a pointer from liveHandles may be read
// as either struct before its kind is known. Keep magic the first field of both OpenMixer and
// WaveHandle, and the two values different.
constexpr uint32_t mixerMagic = 0x584D4958;  // "XIMX"
constexpr uint32_t waveMagic = 0x56415757;   // "WWAV"

// The mixer is held by position, not by pointer, so the handle outlives a replaced model.
// resolveMixer checks the position against the current mixers at each use.
struct OpenMixer {
  uint32_t magic;
  int mixer;
};

// What detail::newWaveHandle gives out for a stream. The id is a position in the model's waveIn or
// waveOut list, or WAVE_MAPPER, and input tells which of the two lists it belongs to.
struct WaveHandle {
  uint32_t magic;
  bool input;
  UINT id;
};

// What syncMirror compares to decide whether the device list has changed. A device property that
// buildMirror comes to depend on must be added here and to the comparison, or a change of it would
// not rebuild the model.
struct MirroredDevice {
  std::string name;
  int inputs;
  int outputs;
  bool operator==(const MirroredDevice& o) const {
    return name == o.name && inputs == o.inputs && outputs == o.outputs;
  }
};

// Guards all the state below, liveHandles included. It is not recursive: code that holds a
// detail::ModelAccess must not call anything that locks it again, such as newWaveHandle, install
// or snapshot.
std::mutex modelMutex;
SoundSystem model;
unsigned modelGeneration = 0;
bool mirroring = true;
bool mirrorBuilt = false;
std::vector<MirroredDevice> mirrored;
int mirroredDefaultIn = -1;
int mirroredDefaultOut = -1;
std::set<const void*> liveHandles;  // open mixers and stream wave handles

// Makes a control with a single value. The default maximum suits volumes; switches pass 1. The
// minimum is left as Control sets it.
Control makeControl(DWORD type, const std::string& name, DWORD value, DWORD maximum = 65535) {
  Control c;
  c.type = type;
  c.name = name;
  c.values = {value};
  c.maximum = maximum;
  return c;
}

// The flow digit keeps the capture and render ids of one device apart: flow "1" and device 3 give
// {0.0.1.00000000}.{varlo-3}. Widening character by character works because the text is plain
// ASCII.
std::wstring endpointId(const char* flow, int device) {
  std::string text = std::string("{0.0.") + flow + ".00000000}.{varlo-" + std::to_string(device) + "}";
  return std::wstring(text.begin(), text.end());
}

// Builds one mixer, one capture endpoint and one render endpoint for each device, so that one
// index serves for all three. Endpoints are added even for a device without channels in that
// direction; leaving them out would shift the later ones.
SoundSystem buildMirror(const std::vector<MirroredDevice>& devices, int defaultIn, int defaultOut) {
  SoundSystem s;
  for (size_t i = 0; i < devices.size(); ++i) {
    const int index = static_cast<int>(i);
    Mixer mixer;
    // Cut to what a WinMM name field holds with its final null. The uncut name stays in the
    // MirroredDevice, so a change past the cut still counts as a change.
    mixer.name = devices[i].name.substr(0, MAXPNAMELEN - 1);
    if (devices[i].outputs > 0) {
      Destination speakers;
      speakers.componentType = MIXERLINE_COMPONENTTYPE_DST_SPEAKERS;
      speakers.name = "Speakers";
      // 49151 of 65535 is three quarters, the same level as the 0.75 the endpoints start with.
      speakers.controls = {makeControl(MIXERCONTROL_CONTROLTYPE_VOLUME, "Master Volume", 49151),
                           makeControl(MIXERCONTROL_CONTROLTYPE_MUTE, "Master Mute", 0, 1)};
      Line wave;
      wave.componentType = MIXERLINE_COMPONENTTYPE_SRC_WAVEOUT;
      wave.name = "Wave";
      wave.controls = {makeControl(MIXERCONTROL_CONTROLTYPE_VOLUME, "Wave Volume", 49151)};
      speakers.sources = {wave};
      mixer.destinations.push_back(speakers);
    }
    // The recording destination comes after the speakers, so its position depends on the device:
    // destination 1 when the device also has outputs, 0 when it only records. Line and control ids
    // follow from that position.
    if (devices[i].inputs > 0) {
      Destination recording;
      recording.componentType = MIXERLINE_COMPONENTTYPE_DST_WAVEIN;
      recording.name = "Recording Control";
      // The one value of this control stands for the one source below it. mixerGetControlDetailsA
      // pairs the values with the sources by position, so a further source needs a further value.
      recording.controls = {makeControl(MIXERCONTROL_CONTROLTYPE_MUX, "Recording Source", 1, 1)};
      Line microphone;
      microphone.componentType = MIXERLINE_COMPONENTTYPE_SRC_MICROPHONE;
      microphone.name = "Microphone";
      microphone.controls = {makeControl(MIXERCONTROL_CONTROLTYPE_VOLUME, "Microphone Volume", 49151),
                             makeControl(MIXERCONTROL_CONTROLTYPE_MUTE, "Microphone Mute", 0, 1),
                             makeControl(MIXERCONTROL_CONTROLTYPE_ONOFF, "Microphone Boost", 1, 1)};
      recording.sources = {microphone};
      mixer.destinations.push_back(recording);
    }
    s.mixers.push_back(mixer);
    s.captureEndpoints.push_back(Endpoint{endpointId("1", index), 0.75f, false});
    s.renderEndpoints.push_back(Endpoint{endpointId("0", index), 0.75f, false});
    // Wave input ids therefore run one behind the device index: device 1 becomes wave input 0,
    // device 2 wave input 1. Wave output ids equal the index. Code that needs an id has to go
    // through waveIdOfPortAudioDevice.
    if (i > 0) s.waveIn.push_back(WaveDevice{index, index, index});
    s.waveOut.push_back(WaveDevice{index, index, index});
  }
  s.defaultCapture = defaultIn;
  s.defaultRender = defaultOut;
  s.waveInMapper = WaveDevice{devices.empty() ? -1 : 0, devices.empty() ? -1 : 0, defaultIn};
  s.waveOutMapper = WaveDevice{defaultOut, -1, defaultOut};
  return s;
}

// Under modelMutex: follows the audio library's device list while mirroring.
void syncMirror() {
  if (!mirroring) return;
  // Negative is PortAudio's error return, as before Pa_Initialize; zero is a valid, empty list.
  const int count = Pa_GetDeviceCount();
  if (count < 0) {
    // Not initialised: the devices keep what they were.
    if (!mirrorBuilt) {
      model = SoundSystem();
      mirrorBuilt = true;
      ++modelGeneration;
    }
    return;
  }
  std::vector<MirroredDevice> devices;
  for (int i = 0; i < count; ++i) {
    const PaDeviceInfo* info = Pa_GetDeviceInfo(i);
    // A device without info still takes its place as an empty entry. Skipping it would break the
    // match between positions in the model and PortAudio's device indexes.
    devices.push_back(info ? MirroredDevice{info->name ? info->name : "", info->maxInputChannels,
                                            info->maxOutputChannels}
                           : MirroredDevice{"", 0, 0});
  }
  const int defaultIn = Pa_GetDefaultInputDevice();
  const int defaultOut = Pa_GetDefaultOutputDevice();
  // The default devices are compared too, because the mappers and the default endpoints are built
  // from them even when the list itself stays the same.
  if (mirrorBuilt && devices == mirrored && defaultIn == mirroredDefaultIn && defaultOut == mirroredDefaultOut)
    return;
  model = buildMirror(devices, defaultIn, defaultOut);
  mirrored = devices;
  mirroredDefaultIn = defaultIn;
  mirroredDefaultOut = defaultOut;
  mirrorBuilt = true;
  ++modelGeneration;
}

// Cuts the name to size - 1 bytes, and the memset supplies the final null, so size must be at
// least 1. In a 16-byte short name "Microphone Volume" becomes "Microphone Volu".
void copyName(char* target, size_t size, const std::string& name) {
  std::memset(target, 0, size);
  std::memcpy(target, name.data(), std::min(name.size(), size - 1));
}

// The high word tells the two kinds of line id apart: 0xFFFF marks a destination, any other value
// is the source's position. Destination 1 is 0xFFFF0001 and its source 2 is 0x00020001, so a
// source position must stay below 0xFFFF.
DWORD destinationLineId(size_t d) { return 0xFFFF0000u | static_cast<DWORD>(d); }
DWORD sourceLineId(size_t d, size_t s) { return (static_cast<DWORD>(s) << 16) | static_cast<DWORD>(d); }

// A line of a mixer with where it sits.
struct LineRef {
  const Line* line = nullptr;
  const Destination* destination = nullptr;  // the line itself when it is a destination
  size_t d = 0;
  int s = -1;  // -1 for a destination
  DWORD id() const { return s < 0 ? destinationLineId(d) : sourceLineId(d, static_cast<size_t>(s)); }
};

// The reverse of destinationLineId and sourceLineId. The low word is the destination in both
// forms, so it is checked first; 0x00020001 gives d = 1 and s = 2. An id that names no line gives
// an empty LineRef.
LineRef lineById(const Mixer& mixer, DWORD id) {
  LineRef ref;
  const size_t d = id & 0xFFFF;
  if (d >= mixer.destinations.size()) return ref;
  const Destination& dest = mixer.destinations[d];
  if ((id & 0xFFFF0000u) == 0xFFFF0000u) return LineRef{&dest, &dest, d, -1};
  const size_t s = id >> 16;
  if (s >= dest.sources.size()) return ref;
  return LineRef{&dest.sources[s], &dest, d, static_cast<int>(s)};
}

// All destinations are searched before any source, and the first match wins, so a later line of
// the same type cannot be reached this way.
LineRef lineByComponentType(const Mixer& mixer, DWORD type) {
  for (size_t d = 0; d < mixer.destinations.size(); ++d)
    if (mixer.destinations[d].componentType == type) return LineRef{&mixer.destinations[d], &mixer.destinations[d], d, -1};
  for (size_t d = 0; d < mixer.destinations.size(); ++d)
    for (size_t s = 0; s < mixer.destinations[d].sources.size(); ++s)
      if (mixer.destinations[d].sources[s].componentType == type)
        return LineRef{&mixer.destinations[d].sources[s], &mixer.destinations[d], d, static_cast<int>(s)};
  return LineRef{};
}

// Control ids count the controls of a mixer from 1, destination by destination,
// each destination's own controls before those of its sources.
template <class Visit>
bool forEachControl(Mixer& mixer, Visit visit) {
  // Ids are counted afresh on each walk and stored nowhere. For a mirrored device with outputs and
  // inputs, the speakers' volume and mute are 1 and 2, the wave volume 3, the recording source 4,
  // and the microphone's volume, mute and boost 5 to 7. The walk ends early, with true, as soon as
  // visit returns true.
  DWORD id = 1;
  for (size_t d = 0; d < mixer.destinations.size(); ++d) {
    Destination& dest = mixer.destinations[d];
    for (Control& c : dest.controls)
      if (visit(c, id++, LineRef{&dest, &dest, d, -1})) return true;
    for (size_t s = 0; s < dest.sources.size(); ++s)
      for (Control& c : dest.sources[s].controls)
        if (visit(c, id++, LineRef{&dest.sources[s], &dest, d, static_cast<int>(s)})) return true;
  }
  return false;
}

// Finds the control by its address, so it must be the object inside this mixer and not a copy.
// Gives 0, which is no control's id, when it is not there.
DWORD controlId(Mixer& mixer, const Control* control) {
  DWORD found = 0;
  forEachControl(mixer, [&](Control& c, DWORD id, const LineRef&) {
    if (&c != control) return false;
    found = id;
    return true;
  });
  return found;
}

// Controls of these types have one value per item; the others are asked for with an item count of
// 0. fillControl reports the count that checkDetails later demands, so both must use this test.
bool isMultiple(const Control& c) {
  return c.type == MIXERCONTROL_CONTROLTYPE_MUX || c.type == MIXERCONTROL_CONTROLTYPE_MIXER;
}

void fillControl(Mixer& mixer, Control& c, MIXERCONTROLA* out) {
  std::memset(out, 0, sizeof(*out));
  out->cbStruct = sizeof(MIXERCONTROLA);
  out->dwControlID = controlId(mixer, &c);
  out->dwControlType = c.type;
  out->fdwControl = MIXERCONTROL_CONTROLF_UNIFORM | (isMultiple(c) ? MIXERCONTROL_CONTROLF_MULTIPLE : 0);
  out->cMultipleItems = isMultiple(c) ? static_cast<DWORD>(c.values.size()) : 0;
  copyName(out->szShortName, sizeof(out->szShortName), c.name);
  copyName(out->szName, sizeof(out->szName), c.name);
  out->Bounds.dwMinimum = c.minimum;
  out->Bounds.dwMaximum = c.maximum;
  out->Metrics.cSteps = c.maximum - c.minimum;
}

void fillLine(const Mixer& mixer, const LineRef& ref, MIXERLINEA* out) {
  // The caller's structure size is saved across the memset. The rest of the caller's structure is
  // wiped, so the query fields must have been read before this call.
  const DWORD size = out->cbStruct;
  std::memset(out, 0, sizeof(*out));
  out->cbStruct = size;
  out->dwDestination = static_cast<DWORD>(ref.d);
  out->dwSource = ref.s < 0 ? 0 : static_cast<DWORD>(ref.s);
  out->dwLineID = ref.id();
  out->fdwLine = MIXERLINE_LINEF_ACTIVE | (ref.s < 0 ? 0 : MIXERLINE_LINEF_SOURCE);
  out->dwComponentType = ref.line->componentType;
  out->cChannels = ref.line->channels;
  out->cConnections = ref.s < 0 ? static_cast<DWORD>(ref.destination->sources.size()) : 0;
  out->cControls = static_cast<DWORD>(ref.line->controls.size());
  copyName(out->szShortName, sizeof(out->szShortName), ref.line->name);
  copyName(out->szName, sizeof(out->szName), ref.line->name);
  // Other lines keep the zero left by the memset, which is MIXERLINE_TARGETTYPE_UNDEFINED.
  if (ref.line->componentType == MIXERLINE_COMPONENTTYPE_DST_WAVEIN) out->Target.dwType = MIXERLINE_TARGETTYPE_WAVEIN;
  if (ref.line->componentType == MIXERLINE_COMPONENTTYPE_SRC_WAVEOUT) out->Target.dwType = MIXERLINE_TARGETTYPE_WAVEOUT;
  copyName(out->Target.szPname, sizeof(out->Target.szPname), mixer.name);
}

// Keeps two failures apart: a wave device that does not exist is a bad device id, while one that
// exists but has no mixer in the model reports no driver.
int mixerOfWave(const WaveDevice* wave, MMRESULT* error) {
  if (wave == nullptr) {
    *error = MMSYSERR_BADDEVICEID;
    return -1;
  }
  if (wave->mixer < 0 || static_cast<size_t>(wave->mixer) >= model.mixers.size()) {
    *error = MMSYSERR_NODRIVER;
    return -1;
  }
  return wave->mixer;
}

// Under modelMutex: the mixer a mixer-object argument stands for, or -1.
int resolveMixer(HMIXEROBJ object, DWORD flags, MMRESULT* error) {
  const UINT_PTR value = reinterpret_cast<UINT_PTR>(object);
  // The set is asked before the pointer is followed, since the argument may be a small device
  // number or a handle already freed. Only a value found here may be dereferenced.
  const bool isHandle = liveHandles.count(reinterpret_cast<const void*>(value)) != 0;
  UINT waveId = 0;
  switch (flags & MIXER_OBJECTF_TYPEMASK) {
    case MIXER_OBJECTF_HMIXER:
    case MIXER_OBJECTF_MIXER: {
      if (isHandle && reinterpret_cast<const OpenMixer*>(value)->magic == mixerMagic) {
        // The model may have been replaced since the handle was opened, with fewer mixers than
        // before; the position is checked again so that the callers can index with the result.
        const int mixer = reinterpret_cast<const OpenMixer*>(value)->mixer;
        if (static_cast<size_t>(mixer) < model.mixers.size()) return mixer;
        *error = MMSYSERR_INVALHANDLE;
        return -1;
      }
      // Only the plain mixer type goes on to read the value as a device number. With the handle
      // type, a value that is not an open mixer ends here.
      if ((flags & MIXER_OBJECTF_TYPEMASK) == MIXER_OBJECTF_HMIXER) {
        *error = MMSYSERR_INVALHANDLE;
        return -1;
      }
      if (value < model.mixers.size()) return static_cast<int>(value);
      *error = MMSYSERR_BADDEVICEID;
      return -1;
    }
    case MIXER_OBJECTF_WAVEIN:
    case MIXER_OBJECTF_HWAVEIN:
    case MIXER_OBJECTF_WAVEOUT:
    case MIXER_OBJECTF_HWAVEOUT: {
      // The handle and id forms of a wave type differ only in the MIXER_OBJECTF_HANDLE bit, so
      // masking it out leaves one comparison for the direction.
      const bool input = (flags & MIXER_OBJECTF_TYPEMASK & ~MIXER_OBJECTF_HANDLE) == MIXER_OBJECTF_WAVEIN;
      const bool byHandle = (flags & MIXER_OBJECTF_HANDLE) != 0;
      // Without this check a stale handle or a bare device number would be taken as an id by
      // resolveWave, which accepts both forms.
      if (byHandle && !isHandle) {
        *error = MMSYSERR_INVALHANDLE;
        return -1;
      }
      return mixerOfWave(detail::resolveWave(model, input, value, &waveId), error);
    }
    default:
      *error = MMSYSERR_INVALFLAG;
      return -1;
  }
}

struct ControlRef {
  Control* control = nullptr;
  LineRef line;
};

// The id is looked up by the same walk that numbers the controls, so ids agree with those from
// fillControl as long as the mixer's layout is unchanged.
ControlRef controlById(Mixer& mixer, DWORD id) {
  ControlRef found;
  forEachControl(mixer, [&](Control& c, DWORD cid, const LineRef& line) {
    if (cid != id) return false;
    found = ControlRef{&c, line};
    return true;
  });
  return found;
}

// Checks a details request against the control; the number of entries on success.
MMRESULT checkDetails(const ControlRef& ref, const MIXERCONTROLDETAILS* details, size_t* entries) {
  const Control& c = *ref.control;
  // The entries are items times channels: a three-item control asked for two channels needs room
  // for 6, an ordinary control 2. The item count must match exactly; a partial list is refused.
  const size_t items = isMultiple(c) ? c.values.size() : 1;
  const DWORD asked = details->cMultipleItems;
  if (isMultiple(c) ? asked != items : asked != 0) return MMSYSERR_INVALPARAM;
  // One channel stands for all of them together; otherwise the count must be the line's own.
  if (details->cChannels == 0 || (details->cChannels != 1 && details->cChannels != ref.line.line->channels))
    return MMSYSERR_INVALPARAM;
  if (details->paDetails == nullptr) return MMSYSERR_INVALPARAM;
  *entries = items * details->cChannels;
  return MMSYSERR_NOERROR;
}

// Looks only at the first line of the component type: if that line lacks the control, later lines
// of the type are not tried. The const_cast is needed because a LineRef holds its line as const,
// though the model is not.
Control* findControl(SoundSystem& s, int mixer, DWORD componentType, DWORD controlType) {
  if (mixer < 0 || static_cast<size_t>(mixer) >= s.mixers.size()) return nullptr;
  const LineRef ref = lineByComponentType(s.mixers[mixer], componentType);
  if (ref.line == nullptr) return nullptr;
  for (const Control& c : ref.line->controls)
    if (c.type == controlType) return const_cast<Control*>(&c);
  return nullptr;
}

}  // namespace

namespace detail {

// The lock has to come first, since syncMirror changes the shared model. It stays held for the
// life of the object, and so long references taken from system() stay good.
ModelAccess::ModelAccess() : lock(modelMutex) { syncMirror(); }
SoundSystem& ModelAccess::system() { return model; }
unsigned ModelAccess::generation() const { return modelGeneration; }

// A live handle is replaced by the id stored in it, and then both forms take the same path. A
// handle of the other direction, or an open mixer, gives null.
const WaveDevice* resolveWave(SoundSystem& system, bool input, UINT_PTR value, UINT* id) {
  const void* pointer = reinterpret_cast<const void*>(value);
  if (liveHandles.count(pointer) != 0) {
    const WaveHandle* handle = static_cast<const WaveHandle*>(pointer);
    if (handle->magic != waveMagic || handle->input != input) return nullptr;
    value = handle->id;
  }
  const UINT wave = static_cast<UINT>(value);
  // Refuses values that lose bits as a UINT. With 64-bit pointers a stale handle such as
  // 0x7F0000000001 would otherwise be read as device 1.
  if (value != wave) return nullptr;
  *id = wave;
  if (wave == WAVE_MAPPER) return input ? &system.waveInMapper : &system.waveOutMapper;
  const std::vector<WaveDevice>& list = input ? system.waveIn : system.waveOut;
  return wave < list.size() ? &list[wave] : nullptr;
}

bool waveIdOfPortAudioDevice(const SoundSystem& system, bool input, int device, UINT* id) {
  // PortAudio's paNoDevice is -1, and so is a mapper's device when there is no default. Without
  // this check the two would match.
  if (device < 0) return false;
  const std::vector<WaveDevice>& list = input ? system.waveIn : system.waveOut;
  // The list comes before the mapper, so a default device that has an id of its own gets that id.
  // Input device 0 is not in a mirrored list and is found only through the mapper, when it is the
  // default.
  for (size_t k = 0; k < list.size(); ++k)
    if (list[k].portAudioDevice == device) {
      *id = static_cast<UINT>(k);
      return true;
    }
  const WaveDevice& mapper = input ? system.waveInMapper : system.waveOutMapper;
  if (mapper.portAudioDevice == device) {
    *id = WAVE_MAPPER;
    return true;
  }
  return false;
}

void* newWaveHandle(bool input, UINT id) {
  WaveHandle* handle = new WaveHandle{waveMagic, input, id};
  // Takes the lock itself, so the caller must have let go of its ModelAccess, as wavesFor does by
  // closing the inner block first.
  std::lock_guard<std::mutex> lock(modelMutex);
  liveHandles.insert(handle);
  return handle;
}

void freeWaveHandle(void* handle) {
  if (handle == nullptr) return;
  {
    std::lock_guard<std::mutex> lock(modelMutex);
    // Taken out of the set before it is deleted, so that no call holding the lock can find a
    // handle whose memory is gone.
    liveHandles.erase(handle);
  }
  delete static_cast<WaveHandle*>(handle);
}

}  // namespace detail

// The copy stays in place because syncMirror does nothing once mirroring is off, until
// mirrorAudioLibrary turns it on again. Open handles are kept and are resolved against the new
// system.
void install(const SoundSystem& system) {
  std::lock_guard<std::mutex> lock(modelMutex);
  model = system;
  mirroring = false;
  ++modelGeneration;
}

void mirrorAudioLibrary() {
  std::lock_guard<std::mutex> lock(modelMutex);
  mirroring = true;
  // Forces the rebuild: the device list may equal the one last mirrored, and the installed model
  // would then stay.
  mirrorBuilt = false;
  syncMirror();
}

SoundSystem snapshot() {
  detail::ModelAccess access;
  // The copy is made before access is destroyed, so it is taken whole under the lock.
  return access.system();
}

// Gives -1 when the mixer, line, control or item does not exist. The control's failRead is not
// asked here; it affects only the mixer calls.
long controlValue(int mixer, DWORD componentType, DWORD controlType, size_t item) {
  detail::ModelAccess access;
  const Control* c = findControl(access.system(), mixer, componentType, controlType);
  if (c == nullptr || item >= c->values.size()) return -1;
  return static_cast<long>(c->values[item]);
}

// Does nothing when there is no such control or item. Like controlValue, it passes by the failure
// switches, so a value can be set that mixerSetControlDetails would refuse to write.
void setControlValue(int mixer, DWORD componentType, DWORD controlType, DWORD value, size_t item) {
  detail::ModelAccess access;
  Control* c = findControl(access.system(), mixer, componentType, controlType);
  if (c != nullptr && item < c->values.size()) c->values[item] = value;
}

namespace {
// The -1 for a missing endpoint lies outside the range of volumes, so callers can tell it from
// silence.
float volumeOf(const std::vector<Endpoint>& list, int endpoint) {
  if (endpoint < 0 || static_cast<size_t>(endpoint) >= list.size()) return -1.0f;
  return list[endpoint].volume;
}
}  // namespace

float captureVolume(int endpoint) {
  detail::ModelAccess access;
  return volumeOf(access.system().captureEndpoints, endpoint);
}

float renderVolume(int endpoint) {
  detail::ModelAccess access;
  return volumeOf(access.system().renderEndpoints, endpoint);
}

void setCaptureVolume(int endpoint, float volume) {
  detail::ModelAccess access;
  std::vector<Endpoint>& list = access.system().captureEndpoints;
  if (endpoint >= 0 && static_cast<size_t>(endpoint) < list.size()) list[endpoint].volume = volume;
}

int openMixerHandles() {
  std::lock_guard<std::mutex> lock(modelMutex);
  int count = 0;
  // The set also holds stream wave handles, so its size alone would count too many.
  for (const void* h : liveHandles)
    if (static_cast<const OpenMixer*>(h)->magic == mixerMagic) ++count;
  return count;
}

}  // namespace sound
}  // namespace win32

using namespace win32::sound;

UINT mixerGetNumDevs() {
  detail::ModelAccess access;
  return static_cast<UINT>(access.system().mixers.size());
}

MMRESULT mixerOpen(LPHMIXER mixer, UINT id, DWORD_PTR, DWORD_PTR, DWORD flags) {
  if (mixer == nullptr) return MMSYSERR_INVALPARAM;
  detail::ModelAccess access;
  MMRESULT error = MMSYSERR_NOERROR;
  // The id travels as a mixer object, so the flags decide whether it means a mixer or a wave
  // device. The mask drops the callback flags, whose parameters are ignored here.
  const int index = resolveMixer(reinterpret_cast<HMIXEROBJ>(static_cast<UINT_PTR>(id)),
                                 flags & MIXER_OBJECTF_TYPEMASK, &error);
  if (index < 0) return error;
  if (access.system().mixers[index].failOpen) return MMSYSERR_NODRIVER;
  OpenMixer* open = new OpenMixer{mixerMagic, index};
  liveHandles.insert(open);
  *mixer = reinterpret_cast<HMIXER>(open);
  return MMSYSERR_NOERROR;
}

MMRESULT mixerClose(HMIXER mixer) {
  std::lock_guard<std::mutex> lock(modelMutex);
  const void* pointer = mixer;
  // The order matters: the magic is read only once the pointer is known to be live. A stream's
  // wave handle is live too, but fails the second test.
  if (liveHandles.count(pointer) == 0 || static_cast<const OpenMixer*>(pointer)->magic != mixerMagic)
    return MMSYSERR_INVALHANDLE;
  liveHandles.erase(pointer);
  delete reinterpret_cast<OpenMixer*>(mixer);
  return MMSYSERR_NOERROR;
}

MMRESULT mixerGetID(HMIXEROBJ object, UINT* mixerId, DWORD flags) {
  if (mixerId == nullptr) return MMSYSERR_INVALPARAM;
  detail::ModelAccess access;
  MMRESULT error = MMSYSERR_NOERROR;
  const int index = resolveMixer(object, flags, &error);
  if (index < 0) return error;
  *mixerId = static_cast<UINT>(index);
  return MMSYSERR_NOERROR;
}

MMRESULT mixerGetDevCapsA(UINT_PTR id, LPMIXERCAPSA caps, UINT size) {
  if (caps == nullptr || size < sizeof(MIXERCAPSA)) return MMSYSERR_INVALPARAM;
  detail::ModelAccess access;
  MMRESULT error = MMSYSERR_NOERROR;
  // This object type accepts an open mixer's handle as well as a device number, so both work as
  // the id.
  const int index = resolveMixer(reinterpret_cast<HMIXEROBJ>(id), MIXER_OBJECTF_MIXER, &error);
  if (index < 0) return error;
  const Mixer& mixer = access.system().mixers[index];
  if (mixer.failCaps) return MMSYSERR_ERROR;
  std::memset(caps, 0, sizeof(*caps));
  caps->wMid = 1;
  caps->wPid = 1;
  caps->vDriverVersion = 0x0500;
  copyName(caps->szPname, sizeof(caps->szPname), mixer.name);
  caps->cDestinations = static_cast<DWORD>(mixer.destinations.size());
  return MMSYSERR_NOERROR;
}

MMRESULT mixerGetLineInfoA(HMIXEROBJ object, LPMIXERLINEA line, DWORD flags) {
  if (line == nullptr || line->cbStruct < sizeof(MIXERLINEA)) return MMSYSERR_INVALPARAM;
  detail::ModelAccess access;
  MMRESULT error = MMSYSERR_NOERROR;
  const int index = resolveMixer(object, flags, &error);
  if (index < 0) return error;
  const Mixer& mixer = access.system().mixers[index];
  LineRef ref;
  switch (flags & MIXER_GETLINEINFOF_QUERYMASK) {
    case MIXER_GETLINEINFOF_DESTINATION:
      ref = lineById(mixer, destinationLineId(line->dwDestination));
      // destinationLineId ORs the number into the high word, which would hide an excess: 0x10002
      // would come out as destination 2. The result is dropped instead.
      if (line->dwDestination > 0xFFFF) ref = LineRef{};
      break;
    case MIXER_GETLINEINFOF_SOURCE:
      // The limits keep the number from spilling into the wrong half of the id. A source of 0xFFFF
      // would also turn into the id of a destination.
      if (line->dwDestination <= 0xFFFF && line->dwSource < 0xFFFF)
        ref = lineById(mixer, sourceLineId(line->dwDestination, line->dwSource));
      break;
    case MIXER_GETLINEINFOF_LINEID:
      ref = lineById(mixer, line->dwLineID);
      break;
    case MIXER_GETLINEINFOF_COMPONENTTYPE:
      ref = lineByComponentType(mixer, line->dwComponentType);
      break;
    default:
      return MMSYSERR_INVALFLAG;
  }
  if (ref.line == nullptr) return MIXERR_INVALLINE;
  fillLine(mixer, ref, line);
  return MMSYSERR_NOERROR;
}

MMRESULT mixerGetLineControlsA(HMIXEROBJ object, LPMIXERLINECONTROLSA controls, DWORD flags) {
  if (controls == nullptr || controls->cbStruct < sizeof(MIXERLINECONTROLSA)) return MMSYSERR_INVALPARAM;
  if (controls->pamxctrl == nullptr || controls->cbmxctrl < sizeof(MIXERCONTROLA)) return MMSYSERR_INVALPARAM;
  detail::ModelAccess access;
  MMRESULT error = MMSYSERR_NOERROR;
  const int index = resolveMixer(object, flags, &error);
  if (index < 0) return error;
  Mixer& mixer = access.system().mixers[index];
  if (mixer.failLineControls) return MMSYSERR_ERROR;
  switch (flags & MIXER_GETLINECONTROLSF_QUERYMASK) {
    case MIXER_GETLINECONTROLSF_ALL: {
      const LineRef ref = lineById(mixer, controls->dwLineID);
      if (ref.line == nullptr) return MIXERR_INVALLINE;
      // The caller must first learn the count from mixerGetLineInfoA and pass exactly that; a line
      // without controls is refused too.
      if (controls->cControls == 0 || controls->cControls != ref.line->controls.size()) return MMSYSERR_INVALPARAM;
      for (size_t i = 0; i < ref.line->controls.size(); ++i)
        fillControl(mixer, const_cast<Control&>(ref.line->controls[i]), &controls->pamxctrl[i]);
      return MMSYSERR_NOERROR;
    }
    case MIXER_GETLINECONTROLSF_ONEBYID: {
      const ControlRef ref = controlById(mixer, controls->dwControlID);
      if (ref.control == nullptr) return MIXERR_INVALCONTROL;
      // The line is an output for this query: the caller gives only the control id and learns here
      // where the control sits.
      controls->dwLineID = ref.line.id();
      fillControl(mixer, *ref.control, controls->pamxctrl);
      return MMSYSERR_NOERROR;
    }
    case MIXER_GETLINECONTROLSF_ONEBYTYPE: {
      const LineRef ref = lineById(mixer, controls->dwLineID);
      if (ref.line == nullptr) return MIXERR_INVALLINE;
      for (const Control& c : ref.line->controls)
        if (c.type == controls->dwControlType) {
          fillControl(mixer, const_cast<Control&>(c), controls->pamxctrl);
          return MMSYSERR_NOERROR;
        }
      return MIXERR_INVALCONTROL;
    }
    default:
      return MMSYSERR_INVALFLAG;
  }
}

namespace {
// Under the model lock: the control a details request names, checked against the request.
MMRESULT detailsRequest(HMIXEROBJ object, const MIXERCONTROLDETAILS* details, DWORD flags, bool write,
                        ControlRef* ref, size_t* entries) {
  // The checks run from the structure to the mixer, the control and then its failure switch, and
  // the first to fail decides the error. On success ref points into the model, so the caller must
  // keep its ModelAccess while using it.
  if (details == nullptr || details->cbStruct < sizeof(MIXERCONTROLDETAILS)) return MMSYSERR_INVALPARAM;
  MMRESULT error = MMSYSERR_NOERROR;
  const int index = resolveMixer(object, flags, &error);
  if (index < 0) return error;
  *ref = controlById(model.mixers[index], details->dwControlID);
  if (ref->control == nullptr) return MIXERR_INVALCONTROL;
  if (write ? ref->control->failWrite : ref->control->failRead) return MMSYSERR_ERROR;
  return checkDetails(*ref, details, entries);
}
}  // namespace

MMRESULT mixerGetControlDetailsA(HMIXEROBJ object, LPMIXERCONTROLDETAILS details, DWORD flags) {
  detail::ModelAccess access;
  ControlRef ref;
  size_t entries = 0;
  const MMRESULT error = detailsRequest(object, details, flags, false, &ref, &entries);
  if (error != MMSYSERR_NOERROR) return error;
  const std::vector<DWORD>& values = ref.control->values;
  switch (flags & MIXER_GETCONTROLDETAILSF_QUERYMASK) {
    case MIXER_GETCONTROLDETAILSF_VALUE: {
      if (details->cbDetails != sizeof(DWORD)) return MMSYSERR_INVALPARAM;
      DWORD* out = static_cast<DWORD*>(details->paDetails);
      // Channels follow one another, each with the full set of values, because a control stores
      // only one set. With 3 items and 2 channels, entries 0 to 2 and 3 to 5 are the same.
      for (size_t e = 0; e < entries; ++e) out[e] = values[e % values.size()];
      return MMSYSERR_NOERROR;
    }
    case MIXER_GETCONTROLDETAILSF_LISTTEXT: {
      if (!isMultiple(*ref.control) || details->cbDetails != sizeof(MIXERCONTROLDETAILS_LISTTEXTA))
        return MMSYSERR_INVALPARAM;
      auto* out = static_cast<MIXERCONTROLDETAILS_LISTTEXTA*>(details->paDetails);
      // Items name the sources of a destination. For a control on a source line there is nothing
      // to name, and the entries stay zeroed.
      const Destination* dest = ref.line.s < 0 ? ref.line.destination : nullptr;
      for (size_t e = 0; e < entries; ++e) {
        const size_t item = e % values.size();
        std::memset(&out[e], 0, sizeof(out[e]));
        if (dest != nullptr && item < dest->sources.size()) {
          // For a mirrored device with outputs and inputs, item 0 of the recording control gives
          // line id 0x00000001: source 0 of destination 1, the microphone.
          out[e].dwParam1 = sourceLineId(ref.line.d, item);
          out[e].dwParam2 = dest->sources[item].componentType;
          copyName(out[e].szName, sizeof(out[e].szName), dest->sources[item].name);
        }
      }
      return MMSYSERR_NOERROR;
    }
    default:
      return MMSYSERR_INVALFLAG;
  }
}

MMRESULT mixerSetControlDetails(HMIXEROBJ object, LPMIXERCONTROLDETAILS details, DWORD flags) {
  if ((flags & MIXER_SETCONTROLDETAILSF_QUERYMASK) != MIXER_SETCONTROLDETAILSF_VALUE) return MMSYSERR_INVALFLAG;
  detail::ModelAccess access;
  ControlRef ref;
  size_t entries = 0;
  const MMRESULT error = detailsRequest(object, details, flags, true, &ref, &entries);
  if (error != MMSYSERR_NOERROR) return error;
  if (details->cbDetails != sizeof(DWORD)) return MMSYSERR_INVALPARAM;
  // A uniform control keeps the first channel's values.
  const DWORD* in = static_cast<const DWORD*>(details->paDetails);
  std::vector<DWORD>& values = ref.control->values;
  for (size_t item = 0; item < values.size(); ++item) values[item] = in[item];
  return MMSYSERR_NOERROR;
}

namespace {
// Unlike resolveWave, this takes live handles only: a device id cast to a handle is refused. A
// stream opened on the mapper gives back WAVE_MAPPER.
MMRESULT waveGetId(bool input, const void* handle, LPUINT id) {
  if (id == nullptr) return MMSYSERR_INVALPARAM;
  detail::ModelAccess access;
  if (liveHandles.count(handle) == 0) return MMSYSERR_INVALHANDLE;
  const WaveHandle* wave = static_cast<const WaveHandle*>(handle);
  if (wave->magic != waveMagic || wave->input != input) return MMSYSERR_INVALHANDLE;
  *id = wave->id;
  return MMSYSERR_NOERROR;
}

MMRESULT waveMessage(bool input, const void* handle, UINT message, DWORD_PTR param1, DWORD_PTR param2) {
  detail::ModelAccess access;
  SoundSystem& s = access.system();
  UINT id = 0;
  const WaveDevice* wave = detail::resolveWave(s, input, reinterpret_cast<UINT_PTR>(handle), &id);
  if (wave == nullptr) return MMSYSERR_BADDEVICEID;
  const std::vector<Endpoint>& endpoints = input ? s.captureEndpoints : s.renderEndpoints;
  if (wave->endpoint < 0 || static_cast<size_t>(wave->endpoint) >= endpoints.size()) return MMSYSERR_NOTSUPPORTED;
  const std::wstring& text = endpoints[wave->endpoint].id;
  // Counted in bytes with the final null: an id of 26 characters needs 27 WCHARs. Both messages
  // use the same figure, so the size from the first is enough for the second.
  const size_t bytes = (text.size() + 1) * sizeof(WCHAR);
  switch (message) {
    case DRV_QUERYFUNCTIONINSTANCEIDSIZE:
      if (param1 == 0) return MMSYSERR_INVALPARAM;
      *reinterpret_cast<ULONG*>(param1) = static_cast<ULONG>(bytes);
      return MMSYSERR_NOERROR;
    case DRV_QUERYFUNCTIONINSTANCEID:
      // param2 is the size of the caller's buffer in bytes. One too small gets nothing, not a cut
      // id.
      if (param1 == 0 || param2 < bytes) return MMSYSERR_INVALPARAM;
      std::memcpy(reinterpret_cast<void*>(param1), text.c_str(), bytes);
      return MMSYSERR_NOERROR;
    default:
      return MMSYSERR_NOTSUPPORTED;
  }
}
}  // namespace

MMRESULT waveInGetID(HWAVEIN wave, LPUINT id) { return waveGetId(true, wave, id); }
MMRESULT waveOutGetID(HWAVEOUT wave, LPUINT id) { return waveGetId(false, wave, id); }
MMRESULT waveInMessage(HWAVEIN wave, UINT message, DWORD_PTR param1, DWORD_PTR param2) {
  return waveMessage(true, wave, message, param1, param2);
}
MMRESULT waveOutMessage(HWAVEOUT wave, UINT message, DWORD_PTR param1, DWORD_PTR param2) {
  return waveMessage(false, wave, message, param1, param2);
}
