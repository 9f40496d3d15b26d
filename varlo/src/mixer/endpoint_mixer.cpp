// The Core Audio back end of MixerHandle: the master volume scalars of the
// stream's capture and render endpoints. COM objects are made on the calling
// thread; COM is not initialised here.
#include "mixer/mixer_backends.h"
#include "win32/core_audio.h"
#include "win32/mmsystem.h"

namespace varlo {
namespace mixer_detail {
namespace {

// Each pointer owns one COM reference, taken by activateEndpoint and given back in
// endpoint_mixer_close. One or both can be null while an open is under way or being undone; after
// a successful open both are set.
struct EndpointMixerState {
  IAudioEndpointVolume* capture = nullptr;
  IAudioEndpointVolume* render = nullptr;
};

EndpointMixerState* stateOf(MixerHandle* handle) { return static_cast<EndpointMixerState*>(handle->state); }

// A null endpoint reads as 0.0, the value level starts with.
float scalar(IAudioEndpointVolume* endpoint) {
  float level = 0.0f;
  if (endpoint != nullptr) endpoint->GetMasterVolumeLevelScalar(&level);
  return level;
}

// The null second argument is the event context, so listeners get change notifications that carry
// no caller's GUID.
void setScalar(IAudioEndpointVolume* endpoint, float level) {
  if (endpoint != nullptr) endpoint->SetMasterVolumeLevelScalar(level, nullptr);
}

// Serves both as the handle's close operation and as the cleanup of a half-finished open, hence
// the null test on each pointer. Clearing state makes a second call return at once.
void endpoint_mixer_close(MixerHandle* handle) {
  EndpointMixerState* s = stateOf(handle);
  if (s == nullptr) return;
  if (s->capture != nullptr) s->capture->Release();
  if (s->render != nullptr) s->render->Release();
  delete s;
  handle->state = nullptr;
}

// Speaker, wave-out and output line volumes all map to this one render scalar, so setting any of
// them changes what the others read.
float renderVolume(MixerHandle* h) { return scalar(stateOf(h)->render); }
void setRenderVolume(MixerHandle* h, float v) { setScalar(stateOf(h)->render, v); }
float renderLineVolume(MixerHandle* h, int) { return scalar(stateOf(h)->render); }
void setRenderLineVolume(MixerHandle* h, int, float v) { setScalar(stateOf(h)->render, v); }
int one(MixerHandle*) { return 1; }
const char* outputLineName(MixerHandle*, int) { return "PCM"; }
int inputSourceCount(MixerHandle* h) { return stateOf(h)->capture != nullptr ? 1 : 0; }
const char* inputSourceName(MixerHandle* h, int) { return stateOf(h)->capture != nullptr ? "Master" : nullptr; }
// Source 0 is the one source there is, so selecting has nothing to do.
int inputSource(MixerHandle*) { return 0; }
void setInputSource(MixerHandle*, int) {}
float captureVolume(MixerHandle* h) { return scalar(stateOf(h)->capture); }
void setCaptureVolume(MixerHandle* h, float v) { setScalar(stateOf(h)->capture, v); }

// Leaves mixer_count, mixer_name and the spare entries as they are, so mixer_set_defaults must
// have filled the table before. The state is made here because the volume operations use it
// without a null test.
void endpoint_mixer_set_ops(MixerHandle* handle) {
  handle->state = new EndpointMixerState();
  handle->close = endpoint_mixer_close;
  handle->get_speaker_volume = renderVolume;
  handle->set_speaker_volume = setRenderVolume;
  handle->has_wave_out_volume = one;
  handle->get_wave_out_volume = renderVolume;
  handle->set_wave_out_volume = setRenderVolume;
  handle->output_line_count = one;
  handle->output_line_name = outputLineName;
  handle->get_output_line_volume = renderLineVolume;
  handle->set_output_line_volume = setRenderLineVolume;
  handle->input_source_count = inputSourceCount;
  handle->input_source_name = inputSourceName;
  handle->get_input_source = inputSource;
  handle->set_input_source = setInputSource;
  handle->get_input_volume = captureVolume;
  handle->set_input_volume = setCaptureVolume;
}

// One signature for both directions lets activateEndpoint query capture and render devices with
// the same code.
typedef MMRESULT (*WaveMessageFunction)(UINT_PTR wave, UINT message, DWORD_PTR param1, DWORD_PTR param2);

// For these driver queries the handle parameter may carry a device id instead of an open handle,
// which is why an integer is cast to HWAVEIN.
MMRESULT waveInMessageById(UINT_PTR wave, UINT message, DWORD_PTR p1, DWORD_PTR p2) {
  return waveInMessage(reinterpret_cast<HWAVEIN>(wave), message, p1, p2);
}
MMRESULT waveOutMessageById(UINT_PTR wave, UINT message, DWORD_PTR p1, DWORD_PTR p2) {
  return waveOutMessage(reinterpret_cast<HWAVEOUT>(wave), message, p1, p2);
}

// The endpoint of a wave device (the default one for -1), activated for its volume.
bool activateEndpoint(IMMDeviceEnumerator* enumerator, EDataFlow flow, int waveId, WaveMessageFunction message,
                      IAudioEndpointVolume** volume) {
  IMMDevice* device = nullptr;
  LPWSTR id = nullptr;
  HRESULT hr = S_OK;
  if (waveId == -1) {
    hr = enumerator->GetDefaultAudioEndpoint(flow, eMultimedia, &device);
  } else {
    // Going through UINT keeps the upper half zero on 64-bit builds, where a direct cast would
    // sign-extend a negative int.
    const UINT_PTR wave = static_cast<UINT>(waveId);
    ULONG size = 0;
    // The first query gives the length in bytes of the endpoint id string, the second copies the
    // string into a buffer of that length.
    if (message(wave, DRV_QUERYFUNCTIONINSTANCEIDSIZE, reinterpret_cast<DWORD_PTR>(&size), 0) != MMSYSERR_NOERROR)
      return false;
    // The 2 extra bytes leave room for one more wide character. From here on every path out must
    // free the buffer with CoTaskMemFree.
    id = static_cast<LPWSTR>(CoTaskMemAlloc(size + 2));
    if (id == nullptr) return false;
    if (message(wave, DRV_QUERYFUNCTIONINSTANCEID, reinterpret_cast<DWORD_PTR>(id), size) != MMSYSERR_NOERROR) {
      CoTaskMemFree(id);
      return false;
    }
    hr = enumerator->GetDevice(id, &device);
  }
  if (SUCCEEDED(hr) && device != nullptr)
    hr = device->Activate(IID_IAudioEndpointVolume, CLSCTX_ALL, nullptr, reinterpret_cast<void**>(volume));
  // The activated volume interface holds its own reference, so the device can go whether or not
  // activation worked.
  if (device != nullptr) device->Release();
  if (id != nullptr) CoTaskMemFree(id);
  return SUCCEEDED(hr) && *volume != nullptr;
}

}  // namespace

// The table and state come first because activation writes straight into the state. Both endpoints
// are required: if capture succeeds and render fails, the close releases capture and clears state,
// and the caller must not use the handle's operations afterwards.
bool endpoint_mixer_open(int waveInId, MixerHandle* handle, int waveOutId) {
  endpoint_mixer_set_ops(handle);
  EndpointMixerState* s = stateOf(handle);
  IMMDeviceEnumerator* enumerator = nullptr;
  bool ok = SUCCEEDED(CoCreateInstance(CLSID_MMDeviceEnumerator, nullptr, CLSCTX_ALL, IID_IMMDeviceEnumerator,
                                       reinterpret_cast<void**>(&enumerator))) &&
            enumerator != nullptr;
  // Each step runs only if the ones before it succeeded, so activateEndpoint never sees a null
  // enumerator.
  ok = ok && activateEndpoint(enumerator, eCapture, waveInId, waveInMessageById, &s->capture);
  ok = ok && activateEndpoint(enumerator, eRender, waveOutId, waveOutMessageById, &s->render);
  if (enumerator != nullptr) enumerator->Release();
  if (!ok) endpoint_mixer_close(handle);
  return ok;
}

}  // namespace mixer_detail
}  // namespace varlo
