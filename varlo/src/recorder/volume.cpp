// Input volume, mute and microphone boost. The volume goes through a mixer
// handle opened on the stream for each call; boost and the MUTE control are
// set with the WinMM mixer directly.
#include <cstring>
#include <vector>

#include "mixer/mixer.h"
#include "mixer/winmm_calls.h"
#include "recorder/recorder_impl.h"
#include "recorder/recorder_log.h"
#include "win32/mmsystem.h"

namespace varlo {

namespace {

HMIXEROBJ object(HMIXER mixer) { return reinterpret_cast<HMIXEROBJ>(mixer); }

bool microphoneLine(HMIXER mixer, MIXERLINEA* line) {
  return winmmLineOfType(mixer, MIXERLINE_COMPONENTTYPE_SRC_MICROPHONE, line);
}

// Fills controls with every control of the line in one query. The vector is sized to
// line.cControls beforehand because WinMM writes straight into its storage, and cbmxctrl tells it
// the size of one element. Use the contents only when this returns true.
bool lineControls(HMIXER mixer, const MIXERLINEA& line, std::vector<MIXERCONTROLA>* controls) {
  controls->assign(line.cControls, MIXERCONTROLA());
  MIXERLINECONTROLSA query;
  std::memset(&query, 0, sizeof(query));
  query.cbStruct = sizeof(query);
  query.dwLineID = line.dwLineID;
  query.cControls = line.cControls;
  query.cbmxctrl = sizeof(MIXERCONTROLA);
  query.pamxctrl = controls->data();
  return mixerGetLineControlsA(object(mixer), &query, MIXER_OBJECTF_HMIXER | MIXER_GETLINECONTROLSF_ALL) ==
         MMSYSERR_NOERROR;
}

// One uniform boolean channel of a control.
bool booleanDetails(HMIXER mixer, DWORD controlId, LONG* value, bool write) {
  // The incoming *value seeds the entry for reads as well, so callers must initialise it. A read
  // copies the entry back even when the call fails.
  MIXERCONTROLDETAILS_BOOLEAN entry{*value};
  const bool ok = winmmControlDetails(mixer, controlId, 0, &entry, sizeof(entry), write);
  if (!write) *value = entry.fValue;
  return ok;
}

// Boost is recognised by control type alone; the control's name is not looked at.
bool isBoost(DWORD type) {
  return type == MIXERCONTROL_CONTROLTYPE_BOOLEAN || type == MIXERCONTROL_CONTROLTYPE_ONOFF ||
         type == MIXERCONTROL_CONTROLTYPE_LOUDNESS;
}

}  // namespace

// Expects streamUse to be held, since it uses the stream object. A non-null handle belongs to the
// caller, who must end it with mixer_close. The flag silences only the missing-stream line; a
// failed open is logged either way.
MixerHandle* RecorderImpl::openMixer(bool logMissingStream) {
  if (!stream) {
    if (logMissingStream) {
      VARLO_LOG(INFO) << "recstream is null: id=" << inputDeviceIndex;
    }
    return nullptr;
  }
  MixerHandle* mixer = mixer_open(stream->paStream());
  if (mixer == nullptr) {
    VARLO_LOG(INFO) << "open mixer failed: id=" << inputDeviceIndex;
    return nullptr;
  }
  VARLO_LOG(INFO) << "open mixer success: id=" << inputDeviceIndex;
  return mixer;
}

float RecorderImpl::GetCurrentVolume() {
  std::lock_guard<std::mutex> use(streamUse);
  return currentVolume();
}

// Returns 0.0 when no mixer can be opened, which a caller cannot tell from a real level of zero.
float RecorderImpl::currentVolume() {
  VARLO_LOG(INFO) << "varlo::RecorderImpl::GetCurrentVolume";
  MixerHandle* mixer = openMixer(false);
  if (mixer == nullptr) return 0.0f;
  const float volume = mixer_get_input_volume(mixer);
  VARLO_LOG(INFO) << "get volume: " << volume;
  mixer_close(mixer);
  return volume;
}

// Only adds the lock. Code that already holds streamUse, such as InitLocked, must call
// setVolumeLocked instead.
void RecorderImpl::SetVolume(float volume) {
  std::lock_guard<std::mutex> use(streamUse);
  setVolumeLocked(volume);
}

void RecorderImpl::setVolumeLocked(float volume) {
  VARLO_LOG(INFO) << "varlo::RecorderImpl::SetVolume";
  VARLO_LOG(INFO) << "recorder set volume " << volume;
  MixerHandle* mixer = openMixer(true);
  if (mixer == nullptr) return;
  mixer_set_input_volume(mixer, volume);
  VARLO_LOG(INFO) << "adjust volume: " << volume;
  mixer_close(mixer);
}

void RecorderImpl::AdjustVolume(bool up) {
  VARLO_LOG(INFO) << "varlo::RecorderImpl::AdjustVolume";
  VARLO_LOG(INFO) << "Adjusting volume " << (up ? 1 : 0);
  {
    // The lock ends with this block because UnMute takes streamLock and streamUse itself; holding
    // streamUse across that call would deadlock.
    std::lock_guard<std::mutex> use(streamUse);
    if (!stream) {
      VARLO_LOG(INFO) << "recstream is null: id=" << inputDeviceIndex;
      return;
    }
  }
  if (muted) UnMute();
  std::lock_guard<std::mutex> use(streamUse);
  // The stream may have been released while the lock was free, so openMixer tests it again.
  MixerHandle* mixer = openMixer(true);
  if (mixer == nullptr) return;
  const float v = mixer_get_input_volume(mixer);
  float next;
  // Steps down shrink as the level falls, while steps up are a constant 0.1. Starting at 0.9,
  // repeated calls give about 0.55, 0.35, 0.15, 0.1 and 0.05.
  if (up)
    next = v + 0.1f;
  else if (v > 0.8f)
    next = v - 0.35f;
  else if (v > 0.3f)
    next = v - 0.2f;
  else if (v > 0.2f)
    next = v - 0.1f;
  else
    next = v - 0.05f;
  // The floor keeps stepping down from silencing the input, which is left to Mute. At the top,
  // 0.95 plus 0.1 ends at 1.0.
  if (next < 0.05f)
    next = 0.05f;
  else if (next > 1.0f)
    next = 1.0f;
  VARLO_LOG(INFO) << "set volume from " << v << " to " << next;
  VARLO_MSG(logSignal, "PLUGIN", "DEBUG", "Set volume from " << v << " to " << next);
  mixer_set_input_volume(mixer, next);
  mixer_close(mixer);
}

void RecorderImpl::Mute() {
  VARLO_LOG(INFO) << "varlo::RecorderImpl::Mute";
  // A repeated call must stop here: it would read the level already set to zero and overwrite
  // savedVolume with it.
  if (muted) {
    VARLO_LOG(INFO) << "Already mute";
    return;
  }
  muted = true;
  boost::lock_guard<boost::mutex> lock(streamLock);
  std::lock_guard<std::mutex> use(streamUse);
  MixerHandle* mixer = openMixer(false);
  if (mixer == nullptr) return;
  // The level has to be read before it is set to zero, as UnMute restores this value.
  savedVolume = mixer_get_input_volume(mixer);
  VARLO_LOG(INFO) << "get volume: " << savedVolume;
  mixer_set_input_volume(mixer, 0.0f);
  VARLO_LOG(INFO) << "set volume: " << mixer_get_input_volume(mixer);
  mixer_close(mixer);
  // The mute control is set in addition to the zero level, so a microphone line without such a
  // control still has its volume turned down.
  ControlInputMute(1);
}

void RecorderImpl::UnMute() {
  VARLO_LOG(INFO) << "varlo::RecorderImpl::UnMute";
  if (!muted) {
    VARLO_LOG(INFO) << "Already unmute";
    return;
  }
  // Same lock order as Mute, so the saved volume and the mixer change together with respect to it.
  boost::lock_guard<boost::mutex> lock(streamLock);
  std::lock_guard<std::mutex> use(streamUse);
  if (!stream) return;  // stays muted
  MixerHandle* mixer = openMixer(false);
  if (mixer != nullptr) {
    mixer_set_input_volume(mixer, savedVolume);
    VARLO_LOG(INFO) << "Unmute, restore volume: " << savedVolume;
    mixer_close(mixer);
    ControlInputMute(0);
  }
  muted = false;
}

// Goes through the mixers until one has a boost control on its microphone line and tries to turn
// that control off. True means a control was found, even if switching it off failed; later mixers
// are then not visited.
bool RecorderImpl::MicBoostCheck() {
  VARLO_LOG(INFO) << "varlo::RecorderImpl::MicBoostCheck";
  VARLO_LOG(INFO) << "Try to find the microphone device.";
  const UINT count = mixerGetNumDevs();
  for (UINT id = 0; id < count; ++id) {
    HMIXER mixer = nullptr;
    MIXERCAPSA caps;
    mixerOpen(&mixer, id, 0, 0, 0);
    mixerGetDevCapsA(reinterpret_cast<UINT_PTR>(mixer), &caps, sizeof(caps));
    MIXERLINEA line;
    if (!microphoneLine(mixer, &line)) {
      mixerClose(mixer);
      continue;
    }
    VARLO_LOG(INFO) << "found microphone.";
    std::vector<MIXERCONTROLA> controls;
    if (lineControls(mixer, line, &controls)) {
      for (const MIXERCONTROLA& control : controls) {
        if (!isBoost(control.dwControlType)) continue;
        VARLO_LOG(INFO) << "Find mic boost";
        LONG value = 0;
        booleanDetails(mixer, control.dwControlID, &value, false);
        value = 0;
        booleanDetails(mixer, control.dwControlID, &value, true);
        // The value is seeded with -1 so that a read-back which leaves the entry untouched is not
        // mistaken for a successful 0.
        value = -1;
        booleanDetails(mixer, control.dwControlID, &value, false);
        VARLO_LOG(INFO) << (value == 0 ? "Disable mic boost" : "Failed to disable the mic boost");
        // The early return skips the close at the end of the loop, so the handle is closed here.
        mixerClose(mixer);
        return true;
      }
    }
    VARLO_LOG(INFO) << "Didn't find mic boost";
    mixerClose(mixer);
  }
  return false;
}

// Sets the first mute control on the microphone line to value: Mute passes 1, UnMute and
// InitLocked pass 0. It opens a WinMM mixer of its own, independent of the handle from openMixer.
void RecorderImpl::ControlInputMute(uint8_t value) {
  VARLO_LOG(INFO) << "varlo::RecorderImpl::ControlInputMute";
  UINT mixerId = 0;
  // Audio-library indexes are one above the wave-in numbers used here: index 3 becomes wave-in
  // device 2.
  const UINT waveIn = static_cast<UINT>(inputDeviceIndex - 1);
  // MIXER_OBJECTF_WAVEIN makes WinMM read the cast value as a device number and not as a handle.
  // If the lookup fails, mixer 0 is used.
  if (mixerGetID(reinterpret_cast<HMIXEROBJ>(static_cast<UINT_PTR>(waveIn)), &mixerId, MIXER_OBJECTF_WAVEIN) !=
      MMSYSERR_NOERROR)
    mixerId = 0;
  HMIXER mixer = nullptr;
  if (mixerOpen(&mixer, mixerId, 0, 0, 0) != MMSYSERR_NOERROR) {
    VARLO_LOG(INFO) << "mixer open error";
    return;
  }
  MIXERCAPSA caps;
  MIXERLINEA line;
  std::vector<MIXERCONTROLA> controls;
  // The checks form one chain instead of returning early, so that every path after a successful
  // open reaches the single mixerClose below.
  if (mixerGetDevCapsA(reinterpret_cast<UINT_PTR>(mixer), &caps, sizeof(caps)) != MMSYSERR_NOERROR) {
    VARLO_LOG(INFO) << "mixer get device caps error";
  } else if (!microphoneLine(mixer, &line)) {
    VARLO_LOG(INFO) << "mixer get line info error";
  } else if (!lineControls(mixer, line, &controls)) {
    VARLO_LOG(INFO) << "mixer get line controls error";
  } else {
    for (const MIXERCONTROLA& control : controls) {
      if (control.dwControlType != MIXERCONTROL_CONTROLTYPE_MUTE) continue;
      VARLO_LOG(INFO) << "Find mute";
      VARLO_MSG(logSignal, "PLUGIN", "DEBUG", "On Windows find mute control");
      LONG mute = value;
      booleanDetails(mixer, control.dwControlID, &mute, true);
      break;
    }
  }
  mixerClose(mixer);
}

}  // namespace varlo
