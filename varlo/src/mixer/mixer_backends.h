#pragma once
// The two back ends of MixerHandle; used by mixer.cpp only.
#include "mixer/mixer.h"

namespace varlo {
namespace mixer_detail {

void mixer_set_defaults(MixerHandle* handle);

// WinMM: the mixers of the stream's wave devices.
bool winmm_mixer_open(MixerHandle* handle, int waveInId, int waveOutId);

// Core Audio: the endpoint volumes of the stream's wave devices.
bool endpoint_mixer_open(int waveInId, MixerHandle* handle, int waveOutId);

}  // namespace mixer_detail
}  // namespace varlo
