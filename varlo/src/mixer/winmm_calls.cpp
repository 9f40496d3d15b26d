/*
 * Wraps two WinMM mixer calls by filling in their size-tagged structures and reducing the result
 * code to success or failure.
 */
#include "mixer/winmm_calls.h"

#include <cstring>

namespace varlo {

// The line is both input and output: WinMM reads the size and component type from it and writes
// the rest.
bool winmmLineOfType(HMIXER mixer, DWORD componentType, MIXERLINEA* line) {
  std::memset(line, 0, sizeof(*line));
  line->cbStruct = sizeof(*line);
  line->dwComponentType = componentType;
  return mixerGetLineInfoA(reinterpret_cast<HMIXEROBJ>(mixer), line,
                           MIXER_OBJECTF_HMIXER | MIXER_GETLINEINFOF_COMPONENTTYPE) == MMSYSERR_NOERROR;
}

bool winmmControlDetails(HMIXER mixer, DWORD controlId, DWORD items, void* values, DWORD entrySize, bool write,
                         DWORD query) {
  MIXERCONTROLDETAILS details;
  std::memset(&details, 0, sizeof(details));
  details.cbStruct = sizeof(details);
  details.dwControlID = controlId;
  // One channel makes WinMM treat all channels of the control as uniform, so values holds one set
  // of entries.
  details.cChannels = 1;
  details.cMultipleItems = items;
  details.cbDetails = entrySize;
  details.paDetails = values;
  HMIXEROBJ object = reinterpret_cast<HMIXEROBJ>(mixer);
  // The query flag matters for reads only; a write ignores it.
  const MMRESULT result = write ? mixerSetControlDetails(object, &details, MIXER_OBJECTF_HMIXER)
                                : mixerGetControlDetailsA(object, &details, MIXER_OBJECTF_HMIXER | query);
  return result == MMSYSERR_NOERROR;
}

}  // namespace varlo
