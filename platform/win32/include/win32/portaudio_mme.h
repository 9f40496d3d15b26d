#pragma once
// The functions that PortAudio's Windows build adds for streams of its MME
// host API, on the sound model of win32/audio_model.h.
//
// A stream is MME when every device it uses has a wave device of its
// direction in the model; Pa_GetStreamHostApiType then reports paMME (2) for
// it, and the stream's real host API otherwise. The layer learns a stream's
// devices when it is opened: it stands in front of Pa_OpenStream and
// Pa_CloseStream, which it passes on to PortAudio.
#include <portaudio.h>

#include "win32/mmsystem.h"

// The stream's wave-in (wave-out) handle; only handle index 0 exists.
// nullptr when the stream has no such direction or is not MME.
HWAVEIN PaWinMME_GetStreamInputHandle(PaStream* stream, int handleIndex);
HWAVEOUT PaWinMME_GetStreamOutputHandle(PaStream* stream, int handleIndex);
