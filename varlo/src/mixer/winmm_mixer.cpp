// The WinMM back end of MixerHandle: the input mixer's wave-in destination
// with its source lines, and the output mixer's speakers destination.
#include <cstring>
#include <string>
#include <vector>

#include "mixer/mixer_backends.h"
#include "mixer/winmm_calls.h"
#include "win32/mmsystem.h"

namespace varlo {
namespace mixer_detail {
namespace {

// Marks a control that was not found when the mixer was opened. Source lines use 0 for the same
// purpose in volumeControlId, so the two markers must not be mixed up.
constexpr DWORD NO_CONTROL = 0xFFFFFFFF;

// lineId is what ties a source line to an item of the selection control, whose dwParam1 holds the
// same id.
struct MixerSourceLine {
  std::string name;
  DWORD lineId;
  DWORD volumeControlId;  // 0 when the line has no VOLUME control
};

// Owns both mixer handles, which winmm_mixer_close closes. Each count equals the size of its list,
// and the lists do not change after the open, so name pointers handed out stay valid until the
// close.
struct WinmmMixerState {
  HMIXER inputMixer = nullptr;
  std::string inputMixerName;
  bool inputMixerNameRead = false;
  int32_t inputSourceCount = 0;
  std::vector<MixerSourceLine> inputSources;
  HMIXER outputMixer = nullptr;
  std::string outputMixerName;
  bool outputMixerNameRead = false;
  int32_t outputLineCount = 0;
  std::vector<MixerSourceLine> outputLines;
  DWORD selectionControlId = NO_CONTROL;
  DWORD speakerVolumeControlId = NO_CONTROL;
  DWORD waveOutVolumeControlId = NO_CONTROL;
};

WinmmMixerState* stateOf(MixerHandle* handle) { return static_cast<WinmmMixerState*>(handle->state); }
HMIXEROBJ object(HMIXER mixer) { return reinterpret_cast<HMIXEROBJ>(mixer); }

// Asks for exactly one control of the type on that line; WinMM writes it into the caller's
// structure. On false the contents of control must not be used.
bool controlOfType(HMIXER mixer, DWORD lineId, DWORD controlType, MIXERCONTROLA* control) {
  MIXERLINECONTROLSA controls;
  std::memset(&controls, 0, sizeof(controls));
  controls.cbStruct = sizeof(controls);
  controls.dwLineID = lineId;
  controls.dwControlType = controlType;
  controls.cControls = 1;
  controls.cbmxctrl = sizeof(MIXERCONTROLA);
  controls.pamxctrl = control;
  return mixerGetLineControlsA(object(mixer), &controls, MIXER_OBJECTF_HMIXER | MIXER_GETLINECONTROLSF_ONEBYTYPE) ==
         MMSYSERR_NOERROR;
}

// Goes from component type to line and from line to control, and a failure at either step gives
// NO_CONTROL. The type may name a destination or a source line, as the open does for the speakers
// and the wave-out line.
DWORD winmm_find_control(HMIXER mixer, DWORD componentType, DWORD controlType) {
  MIXERLINEA line;
  MIXERCONTROLA control;
  if (!winmmLineOfType(mixer, componentType, &line)) return NO_CONTROL;
  if (!controlOfType(mixer, line.dwLineID, controlType, &control)) return NO_CONTROL;
  return control.dwControlID;
}

// The source lines of the destination of that type; 0 (and an empty list) on any failure.
int32_t winmm_list_source_lines(DWORD componentType, HMIXER mixer, std::vector<MixerSourceLine>* list) {
  list->clear();
  MIXERLINEA destination;
  if (!winmmLineOfType(mixer, componentType, &destination)) return 0;
  for (DWORD s = 0; s < destination.cConnections; ++s) {
    MIXERLINEA source;
    std::memset(&source, 0, sizeof(source));
    source.cbStruct = sizeof(source);
    // A source is addressed by its destination's index plus its own index below cConnections, so
    // both fields must be set before the query.
    source.dwDestination = destination.dwDestination;
    source.dwSource = s;
    if (mixerGetLineInfoA(object(mixer), &source, MIXER_OBJECTF_HMIXER | MIXER_GETLINEINFOF_SOURCE) !=
        MMSYSERR_NOERROR) {
      // All or nothing: a partial list would pass for a complete one, so one failed line drops
      // those already read.
      list->clear();
      return 0;
    }
    MIXERCONTROLA volume;
    // A line without a volume control is kept with id 0, so that a list index still equals the
    // line's source index.
    const DWORD volumeId =
        controlOfType(mixer, source.dwLineID, MIXERCONTROL_CONTROLTYPE_VOLUME, &volume) ? volume.dwControlID : 0;
    list->push_back(MixerSourceLine{source.szName, source.dwLineID, volumeId});
  }
  return static_cast<int32_t>(list->size());
}

// One uniform channel of a control: x below 0 (or not a number) reads (0 to
// 1, -1 on failure), x of 0 or more writes the low 16 bits of x * 65535 (0,
// or -1 on failure).
float winmm_volume(DWORD controlId, HMIXER mixer, float x) {
  if (mixer == nullptr) return -1.0f;
  MIXERCONTROLDETAILS_UNSIGNED value{0};
  // Written as a negation so that a NaN, for which every comparison is false, takes the read path
  // and is never converted to an integer.
  if (!(x >= 0.0f)) {
    if (!winmmControlDetails(mixer, controlId, 0, &value, sizeof(value), false)) return -1.0f;
    // Maps the raw range to 0 to 1: 65535 gives 1.0 and 0 gives 0.0.
    return static_cast<float>(value.dwValue) / 65535.0f;
  }
  // From 2^39 on a float is a multiple of 2^16, so its low 16 bits are 0; a
  // volume from the page can be that large, too large to convert.
  const float scaled = x * 65535.0f;
  // Truncates: 1.0 writes 65535, 0.5 gives 32767.5 and writes 32767. Above 1.0 the value wraps:
  // 2.0 gives 131070, whose low 16 bits are 65534. The step through int64_t keeps the conversion
  // defined for values that do not fit a DWORD.
  value.dwValue = scaled < 549755813888.0f ? static_cast<DWORD>(static_cast<int64_t>(scaled)) & 0xFFFF : 0;
  return winmmControlDetails(mixer, controlId, 0, &value, sizeof(value), true) ? 0.0f : -1.0f;
}

// The selection control's items (line id and text) and their values.
bool readSelection(WinmmMixerState* s, std::vector<MIXERCONTROLDETAILS_LISTTEXTA>* items,
                   std::vector<MIXERCONTROLDETAILS_BOOLEAN>* values) {
  // The control is looked up again on each call because its item count is needed to size both
  // arrays.
  MIXERCONTROLA control;
  MIXERLINECONTROLSA controls;
  std::memset(&controls, 0, sizeof(controls));
  controls.cbStruct = sizeof(controls);
  controls.dwControlID = s->selectionControlId;
  controls.cControls = 1;
  controls.cbmxctrl = sizeof(control);
  controls.pamxctrl = &control;
  if (mixerGetLineControlsA(object(s->inputMixer), &controls, MIXER_OBJECTF_HMIXER | MIXER_GETLINECONTROLSF_ONEBYID) !=
      MMSYSERR_NOERROR)
    return false;
  // Zero items would leave nothing to index, and callers rely on both arrays having at least one
  // entry after a true result.
  if (control.cMultipleItems == 0) return false;
  items->assign(control.cMultipleItems, MIXERCONTROLDETAILS_LISTTEXTA());
  values->assign(control.cMultipleItems, MIXERCONTROLDETAILS_BOOLEAN());
  // Both reads return the items in the same order, so values[k] is the state of the line named by
  // items[k].
  return winmmControlDetails(s->inputMixer, s->selectionControlId, control.cMultipleItems, items->data(),
                             sizeof(MIXERCONTROLDETAILS_LISTTEXTA), false, MIXER_GETCONTROLDETAILSF_LISTTEXT) &&
         winmmControlDetails(s->inputMixer, s->selectionControlId, control.cMultipleItems, values->data(),
                             sizeof(MIXERCONTROLDETAILS_BOOLEAN), false);
}

// Translates the selected item of the selection control into an index of inputSources by matching
// line ids, as the two orders may differ. With items Line, Mic, values 0, 1 and sources Mic, Line,
// item 1 is selected and the result is 0. Without a mixer the result is -1, and if the selection
// cannot be read it is 0.
int winmm_get_input_source(MixerHandle* handle) {
  WinmmMixerState* s = stateOf(handle);
  if (s->inputMixer == nullptr) return -1;
  std::vector<MIXERCONTROLDETAILS_LISTTEXTA> items;
  std::vector<MIXERCONTROLDETAILS_BOOLEAN> values;
  if (!readSelection(s, &items, &values)) return 0;
  size_t selected = 0;
  // The first item that is on wins, also when a control allows several. If none is on, item 0
  // counts as selected.
  for (size_t i = 0; i < values.size(); ++i)
    if (values[i].fValue != 0) {
      selected = i;
      break;
    }
  for (int32_t i = 0; i < s->inputSourceCount; ++i)
    if (s->inputSources[i].lineId == items[selected].dwParam1) return i;
  // No source line has the item's id, so the item's own position is returned. It may lie beyond
  // the list, which is why the volume functions check the range.
  return static_cast<int>(selected);
}

// An index outside the input sources changes nothing.
void winmm_set_input_source(MixerHandle* handle, int i) {
  WinmmMixerState* s = stateOf(handle);
  if (s->inputMixer == nullptr || i < 0 || i >= s->inputSourceCount) return;
  std::vector<MIXERCONTROLDETAILS_LISTTEXTA> items;
  std::vector<MIXERCONTROLDETAILS_BOOLEAN> values;
  // The read is needed for the line ids and the number of items; the old values are all
  // overwritten below.
  if (!readSelection(s, &items, &values)) return;
  // Exactly the items of the wanted line are switched on and all others off, so a control that
  // allows several sources ends up with this one. If no item has the line's id, all are off.
  for (size_t k = 0; k < items.size(); ++k) values[k].fValue = items[k].dwParam1 == s->inputSources[i].lineId ? 1 : 0;
  winmmControlDetails(s->inputMixer, s->selectionControlId, static_cast<DWORD>(values.size()), values.data(),
                      sizeof(MIXERCONTROLDETAILS_BOOLEAN), true);
}

// Also used by winmm_mixer_open to undo a partial open, so either mixer may still be null. A
// second call finds no state and returns.
void winmm_mixer_close(MixerHandle* handle) {
  WinmmMixerState* s = stateOf(handle);
  if (s == nullptr) return;
  if (s->inputMixer != nullptr) mixerClose(s->inputMixer);
  if (s->outputMixer != nullptr) mixerClose(s->outputMixer);
  delete s;
  handle->state = nullptr;
}

int mixerCount(MixerHandle* handle) {
  WinmmMixerState* s = stateOf(handle);
  return (s->inputMixer != nullptr ? 1 : 0) + (s->outputMixer != nullptr ? 1 : 0);
}

// The name is read from the driver once and then kept in the state. The returned pointer refers to
// that string. A failed read leaves the flag unset, so the next call tries again.
const char* readName(HMIXER mixer, std::string* name, bool* read) {
  if (mixer == nullptr) return nullptr;
  if (!*read) {
    MIXERCAPSA caps;
    // WinMM accepts an open mixer handle here in place of a device id.
    if (mixerGetDevCapsA(reinterpret_cast<UINT_PTR>(mixer), &caps, sizeof(caps)) != MMSYSERR_NOERROR) return nullptr;
    *name = caps.szPname;
    *read = true;
  }
  return name->c_str();
}

// A negative index names no mixer.
const char* mixerName(MixerHandle* handle, int i) {
  WinmmMixerState* s = stateOf(handle);
  // Index 0 is always the input mixer and 1 the output mixer, whether or not they are the same
  // device.
  if (i == 0) return readName(s->inputMixer, &s->inputMixerName, &s->inputMixerNameRead);
  if (i == 1) return readName(s->outputMixer, &s->outputMixerName, &s->outputMixerNameRead);
  return nullptr;
}

// The -1.0 asks winmm_volume for a read, so the result is 0 to 1, or -1 on failure.
float getSpeakerVolume(MixerHandle* h) {
  return winmm_volume(stateOf(h)->speakerVolumeControlId, stateOf(h)->outputMixer, -1.0f);
}
// A negative or NaN volume turns this into a read and changes nothing. The result is dropped, so a
// failed write is not reported.
void setSpeakerVolume(MixerHandle* h, float v) {
  winmm_volume(stateOf(h)->speakerVolumeControlId, stateOf(h)->outputMixer, v);
}
// Tells a caller beforehand whether the wave-out volume functions have a control to work on.
int hasWaveOutVolume(MixerHandle* h) { return stateOf(h)->waveOutVolumeControlId != NO_CONTROL ? 1 : 0; }
float getWaveOutVolume(MixerHandle* h) {
  return winmm_volume(stateOf(h)->waveOutVolumeControlId, stateOf(h)->outputMixer, -1.0f);
}
void setWaveOutVolume(MixerHandle* h, float v) {
  winmm_volume(stateOf(h)->waveOutVolumeControlId, stateOf(h)->outputMixer, v);
}

bool inRange(int i, int32_t count) { return i >= 0 && i < count; }

int outputLineCount(MixerHandle* h) { return stateOf(h)->outputLineCount; }
// The pointer refers to the string in the state, so it must not be used after the handle is
// closed.
const char* outputLineName(MixerHandle* h, int i) {
  WinmmMixerState* s = stateOf(h);
  return inRange(i, s->outputLineCount) ? s->outputLines[i].name.c_str() : nullptr;
}
// An index outside the list gives -1, the same value as a failed read.
float getOutputLineVolume(MixerHandle* h, int i) {
  WinmmMixerState* s = stateOf(h);
  if (!inRange(i, s->outputLineCount)) return -1.0f;
  return winmm_volume(s->outputLines[i].volumeControlId, s->outputMixer, -1.0f);
}
void setOutputLineVolume(MixerHandle* h, int i, float v) {
  WinmmMixerState* s = stateOf(h);
  if (inRange(i, s->outputLineCount)) winmm_volume(s->outputLines[i].volumeControlId, s->outputMixer, v);
}
int inputSourceCount(MixerHandle* h) { return stateOf(h)->inputSourceCount; }
const char* inputSourceName(MixerHandle* h, int i) {
  WinmmMixerState* s = stateOf(h);
  return inRange(i, s->inputSourceCount) ? s->inputSources[i].name.c_str() : nullptr;
}

// The volume belongs to the source selected at this moment, so the selection is read from the
// driver on every call and a change made by another program is followed.
float getInputVolume(MixerHandle* h) {
  WinmmMixerState* s = stateOf(h);
  if (s->inputMixer == nullptr) return -1.0f;
  const int source = winmm_get_input_source(h);
  if (!inRange(source, s->inputSourceCount)) return -1.0f;
  return winmm_volume(s->inputSources[source].volumeControlId, s->inputMixer, -1.0f);
}

// Resolves the current source just as the getter does, so both act on the same line as long as the
// selection stays put. Without a valid source nothing is written.
void setInputVolume(MixerHandle* h, float v) {
  WinmmMixerState* s = stateOf(h);
  if (s->inputMixer == nullptr) return;
  const int source = winmm_get_input_source(h);
  if (inRange(source, s->inputSourceCount)) winmm_volume(s->inputSources[source].volumeControlId, s->inputMixer, v);
}

// Must run before the mixers are opened, since the open stores its handles and control ids in the
// state made here.
bool winmm_mixer_set_ops(MixerHandle* handle) {
  handle->state = new WinmmMixerState();
  handle->close = winmm_mixer_close;
  handle->mixer_count = mixerCount;
  handle->mixer_name = mixerName;
  handle->get_speaker_volume = getSpeakerVolume;
  handle->set_speaker_volume = setSpeakerVolume;
  handle->has_wave_out_volume = hasWaveOutVolume;
  handle->get_wave_out_volume = getWaveOutVolume;
  handle->set_wave_out_volume = setWaveOutVolume;
  handle->output_line_count = outputLineCount;
  handle->output_line_name = outputLineName;
  handle->get_output_line_volume = getOutputLineVolume;
  handle->set_output_line_volume = setOutputLineVolume;
  handle->input_source_count = inputSourceCount;
  handle->input_source_name = inputSourceName;
  handle->get_input_source = winmm_get_input_source;
  handle->set_input_source = winmm_set_input_source;
  handle->get_input_volume = getInputVolume;
  handle->set_input_volume = setInputVolume;
  return true;
}

}  // namespace

// Succeeds only if both mixers open and each destination has at least one source line. The mixer
// ids are looked up before any state exists, so those early returns need no cleanup; after
// winmm_mixer_set_ops every failure goes through winmm_mixer_close.
bool winmm_mixer_open(MixerHandle* handle, int waveInId, int waveOutId) {
  UINT inputId = 0;
  UINT outputId = 0;
  // A direction without a device (-1) falls back to wave device 0.
  const UINT waveIn = waveInId == -1 ? 0 : static_cast<UINT>(waveInId);
  const UINT waveOut = waveOutId == -1 ? 0 : static_cast<UINT>(waveOutId);
  // With MIXER_OBJECTF_WAVEIN the object parameter is a device id and not a handle, hence the cast
  // from an integer.
  if (mixerGetID(reinterpret_cast<HMIXEROBJ>(static_cast<UINT_PTR>(waveIn)), &inputId, MIXER_OBJECTF_WAVEIN) !=
      MMSYSERR_NOERROR)
    return false;
  if (mixerGetID(reinterpret_cast<HMIXEROBJ>(static_cast<UINT_PTR>(waveOut)), &outputId, MIXER_OBJECTF_WAVEOUT) !=
      MMSYSERR_NOERROR)
    return false;
  if (!winmm_mixer_set_ops(handle)) return false;
  WinmmMixerState* s = stateOf(handle);

  if (mixerOpen(&s->inputMixer, inputId, 0, 0, MIXER_OBJECTF_MIXER) != MMSYSERR_NOERROR) {
    // Set to null explicitly so that the close does not pass a handle to mixerClose that was never
    // opened.
    s->inputMixer = nullptr;
    winmm_mixer_close(handle);
    return false;
  }
  // A MUX control allows one source at a time and is preferred; a MIXER control, which may allow
  // several, is the second choice. If neither exists the open still goes on with NO_CONTROL.
  s->selectionControlId =
      winmm_find_control(s->inputMixer, MIXERLINE_COMPONENTTYPE_DST_WAVEIN, MIXERCONTROL_CONTROLTYPE_MUX);
  if (s->selectionControlId == NO_CONTROL)
    s->selectionControlId =
        winmm_find_control(s->inputMixer, MIXERLINE_COMPONENTTYPE_DST_WAVEIN, MIXERCONTROL_CONTROLTYPE_MIXER);
  s->inputSourceCount = winmm_list_source_lines(MIXERLINE_COMPONENTTYPE_DST_WAVEIN, s->inputMixer, &s->inputSources);
  // A count of 0 stands for a failed query as well as for a destination without sources; both end
  // the open.
  if (s->inputSourceCount == 0) {
    winmm_mixer_close(handle);
    return false;
  }

  if (mixerOpen(&s->outputMixer, outputId, 0, 0, MIXER_OBJECTF_MIXER) != MMSYSERR_NOERROR) {
    s->outputMixer = nullptr;
    // By now the input mixer is open, and this close releases it too.
    winmm_mixer_close(handle);
    return false;
  }
  // Neither of these two controls is required: a missing one leaves NO_CONTROL and does not fail
  // the open.
  s->speakerVolumeControlId =
      winmm_find_control(s->outputMixer, MIXERLINE_COMPONENTTYPE_DST_SPEAKERS, MIXERCONTROL_CONTROLTYPE_VOLUME);
  s->waveOutVolumeControlId =
      winmm_find_control(s->outputMixer, MIXERLINE_COMPONENTTYPE_SRC_WAVEOUT, MIXERCONTROL_CONTROLTYPE_VOLUME);
  s->outputLineCount = winmm_list_source_lines(MIXERLINE_COMPONENTTYPE_DST_SPEAKERS, s->outputMixer, &s->outputLines);
  if (s->outputLineCount == 0) {
    winmm_mixer_close(handle);
    return false;
  }
  return true;
}

}  // namespace mixer_detail
}  // namespace varlo
