/*
 * Creates and frees mixer handles and picks the back end that fills their operation table. An open
 * first points every operation at a harmless default, then, for MME streams, turns the stream's
 * wave handles into device ids and passes them to the Core Audio or the WinMM back end according
 * to the Windows version. The back end replaces table entries and hangs its own data on the
 * handle's state. The public functions check the handle's magic number and then call through the
 * table, so they need not know which back end is in use.
 */
#include "mixer/mixer.h"

#include <cstring>

#include "mixer/mixer_backends.h"
#include "win32/mmsystem.h"
#include "win32/portaudio_mme.h"
#include "win32/windows.h"

namespace varlo {

namespace mixer_detail {
namespace {

void noClose(MixerHandle*) {}
int noCount(MixerHandle*) { return 0; }
const char* noName(MixerHandle*, int) { return nullptr; }
float noVolume(MixerHandle*) { return 0.0f; }
void noSetVolume(MixerHandle*, float) {}
float noLineVolume(MixerHandle*, int) { return 0.0f; }
void noSetLineVolume(MixerHandle*, int, float) {}
// Here -1 means that no source is selected, as 0 would name the first one.
int noSource(MixerHandle*) { return -1; }
void noSetSource(MixerHandle*, int) {}

// Both functions are looked up at run time, so the program still loads where kernel32 does not
// export them. The test is "at least 6.0": 5.1 fails on the major number, 6.1 and 10.0 pass.
bool is_windows6_or_later() {
  HMODULE kernel32 = GetModuleHandleA("kernel32.dll");
  auto conditionMask = reinterpret_cast<VerSetConditionMaskFunction>(GetProcAddress(kernel32, "VerSetConditionMask"));
  auto verifyVersion = reinterpret_cast<VerifyVersionInfoAFunction>(GetProcAddress(kernel32, "VerifyVersionInfoA"));
  OSVERSIONINFOEXA info;
  std::memset(&info, 0, sizeof(info));
  info.dwOSVersionInfoSize = sizeof(info);
  info.dwMajorVersion = 6;
  info.dwMinorVersion = 0;
  info.wServicePackMajor = 0;
  DWORDLONG mask = 0;
  if (conditionMask != nullptr) {
    mask = conditionMask(mask, VER_MAJORVERSION, VER_GREATER_EQUAL);
    mask = conditionMask(mask, VER_MINORVERSION, VER_GREATER_EQUAL);
  }
  // Without the check the system counts as older, which selects WinMM.
  if (verifyVersion == nullptr) return false;
  return verifyVersion(&info, VER_MAJORVERSION | VER_MINORVERSION, mask) != FALSE;
}

// The two back ends take their arguments in different orders: the Core Audio one has the handle
// between the ids.
bool mixer_open_backend(MixerHandle* handle, int waveInId, int waveOutId) {
  if (is_windows6_or_later()) return endpoint_mixer_open(waveInId, handle, waveOutId);
  return winmm_mixer_open(handle, waveInId, waveOutId);
}

// An id left at -1 means the stream has no device in that direction. The Core Audio back end then
// uses the default endpoint, the WinMM one device 0.
bool mixer_open_wave_devices(MixerHandle* handle) {
  int waveInId = -1;
  int waveOutId = -1;
  HWAVEIN waveIn = PaWinMME_GetStreamInputHandle(handle->stream, 0);
  HWAVEOUT waveOut = PaWinMME_GetStreamOutputHandle(handle->stream, 0);
  if (waveIn != nullptr) {
    UINT id = 0;
    if (waveInGetID(waveIn, &id) != MMSYSERR_NOERROR) return false;
    waveInId = static_cast<int>(id);
  }
  if (waveOut != nullptr) {
    UINT id = 0;
    if (waveOutGetID(waveOut, &id) != MMSYSERR_NOERROR) return false;
    waveOutId = static_cast<int>(id);
    // A device id of 0xFFFFFFFF becomes -1 as an int and would read as "no output device"; device
    // 0 is used instead.
    if (waveOutId == -1) waveOutId = 0;
  }
  return mixer_open_backend(handle, waveInId, waveOutId);
}

}  // namespace

// Must run before a back end sets its operations, since it overwrites the whole table. Entries a
// back end leaves alone, such as the spare ones, stay callable.
void mixer_set_defaults(MixerHandle* handle) {
  handle->close = noClose;
  handle->mixer_count = noCount;
  handle->mixer_name = noName;
  handle->get_speaker_volume = noVolume;
  handle->set_speaker_volume = noSetVolume;
  handle->has_wave_out_volume = noCount;
  handle->get_wave_out_volume = noVolume;
  handle->set_wave_out_volume = noSetVolume;
  handle->output_line_count = noCount;
  handle->output_line_name = noName;
  handle->get_output_line_volume = noLineVolume;
  handle->set_output_line_volume = noSetLineVolume;
  handle->input_source_count = noCount;
  handle->input_source_name = noName;
  handle->get_input_source = noSource;
  handle->set_input_source = noSetSource;
  handle->get_input_volume = noVolume;
  handle->set_input_volume = noSetVolume;
  handle->spare_query_1 = noCount;
  handle->spare_get_1 = noVolume;
  handle->spare_set_1 = noSetVolume;
  handle->spare_query_2 = noCount;
  handle->spare_get_2 = noVolume;
  handle->spare_set_2 = noSetVolume;
}

}  // namespace mixer_detail

namespace {
bool valid(const MixerHandle* handle) { return handle != nullptr && handle->magic == MIXER_HANDLE_MAGIC; }
}  // namespace

MixerHandle* mixer_open(PaStream* stream) {
  MixerHandle* handle = new MixerHandle();
  handle->magic = MIXER_HANDLE_MAGIC;
  handle->stream = stream;
  handle->state = nullptr;
  mixer_detail::mixer_set_defaults(handle);
  if (Pa_GetStreamHostApiType(stream) != paMME) return handle;
  // A plain delete is enough here because a back end that fails has already released its state.
  if (!mixer_detail::mixer_open_wave_devices(handle)) {
    delete handle;
    return nullptr;
  }
  return handle;
}

void mixer_close(MixerHandle* handle) {
  if (!valid(handle)) return;
  // The back end's close needs the handle's state, so it runs before the handle is invalidated and
  // freed.
  handle->close(handle);
  handle->magic = 0;
  delete handle;
}

float mixer_get_input_volume(MixerHandle* handle) {
  return valid(handle) ? handle->get_input_volume(handle) : 0.0f;
}

void mixer_set_input_volume(MixerHandle* handle, float volume) {
  if (valid(handle)) handle->set_input_volume(handle, volume);
}

}  // namespace varlo
