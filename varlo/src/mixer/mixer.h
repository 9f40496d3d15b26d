#pragma once
// Sound-mixer access for one open audio stream: a handle with a table of
// mixer operations, backed by the WinMM mixer before Windows 6.0 and by Core
// Audio endpoint volumes from 6.0 on. Only MME streams get a back end; any
// other stream gets a handle whose operations do nothing.
#include <portaudio.h>

#include <cstdint>

namespace varlo {

constexpr uint32_t MIXER_HANDLE_MAGIC = 0x50544D52;

struct MixerHandle {
  uint32_t magic;
  PaStream* stream;
  void* state;  // WinmmMixerState, EndpointMixerState or null

  void (*close)(MixerHandle* handle);
  int (*mixer_count)(MixerHandle* handle);
  const char* (*mixer_name)(MixerHandle* handle, int i);
  float (*get_speaker_volume)(MixerHandle* handle);
  void (*set_speaker_volume)(MixerHandle* handle, float volume);
  int (*has_wave_out_volume)(MixerHandle* handle);
  float (*get_wave_out_volume)(MixerHandle* handle);
  void (*set_wave_out_volume)(MixerHandle* handle, float volume);
  int (*output_line_count)(MixerHandle* handle);
  const char* (*output_line_name)(MixerHandle* handle, int i);
  float (*get_output_line_volume)(MixerHandle* handle, int i);
  void (*set_output_line_volume)(MixerHandle* handle, int i, float volume);
  int (*input_source_count)(MixerHandle* handle);
  const char* (*input_source_name)(MixerHandle* handle, int i);
  int (*get_input_source)(MixerHandle* handle);
  void (*set_input_source)(MixerHandle* handle, int i);
  float (*get_input_volume)(MixerHandle* handle);
  void (*set_input_volume)(MixerHandle* handle, float volume);
  int (*spare_query_1)(MixerHandle* handle);
  float (*spare_get_1)(MixerHandle* handle);
  void (*spare_set_1)(MixerHandle* handle, float value);
  int (*spare_query_2)(MixerHandle* handle);
  float (*spare_get_2)(MixerHandle* handle);
  void (*spare_set_2)(MixerHandle* handle, float value);
};

// A handle for the open stream, or null when an MME stream's mixer cannot be opened.
MixerHandle* mixer_open(PaStream* stream);
// These do nothing (the read gives 0.0) for a missing or invalid handle.
void mixer_close(MixerHandle* handle);
float mixer_get_input_volume(MixerHandle* handle);
void mixer_set_input_volume(MixerHandle* handle, float volume);

}  // namespace varlo
