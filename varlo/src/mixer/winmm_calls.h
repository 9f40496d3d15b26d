#pragma once
// The WinMM queries the mixer access and the recorder both make on an open
// mixer: one line by its component type, and the values of a control of
// one uniform channel.
#include "win32/mmsystem.h"

namespace varlo {

bool winmmLineOfType(HMIXER mixer, DWORD componentType, MIXERLINEA* line);

// items is 0 for a control of one value, else its number of items; entrySize
// is the size of one entry of values (an UNSIGNED, BOOLEAN or LISTTEXTA).
bool winmmControlDetails(HMIXER mixer, DWORD controlId, DWORD items, void* values, DWORD entrySize, bool write,
                         DWORD query = MIXER_GETCONTROLDETAILSF_VALUE);

}  // namespace varlo
