#pragma once
// The audio rig: virtual microphones and speakers for PortAudio, with no
// sound card and no change to system files. Tests and the host program use
// it where a machine has no microphone.
//
// A Rig writes an ALSA configuration of its own into a fresh folder, naming
// the rig's ALSA module (libasound_module_pcm_varlo_rig.so, built from
// alsa_plugin.cpp), and points ALSA_CONFIG_PATH at it (child processes
// inherit it). The audio library lists, as the MME host API on Windows does,
// a sound mapper first (here a device named outputMapperName, or
// inputMapperName for a rig without speakers, at index 0), then the rig's
// devices in the order given from index 1, then "default" (see index()).
// Make the Rig before the audio library is initialised; the devices are fixed
// for the Rig's life, while sounds, pacing and device loss can change at any
// time (files of the folder, see alsa_plugin.cpp, so that other processes can
// drive them too).
#include <string>
#include <vector>

namespace rig {

extern const char* const outputMapperName;  // the mapper when the rig has a speaker
extern const char* const inputMapperName;   // else (a silent microphone)

struct Device {
  std::string name;
  bool capture = false;
  bool playback = false;
  std::string sound;  // microphone: raw s16le or WAV (16 kHz mono); empty: silence
};

Device microphone(const std::string& name, const std::string& sound = "");
Device speaker(const std::string& name);

// The rig's ALSA module in the build tree. Only programs that run from the
// build tree (tests, benchmarks) have it: they link the object library
// varlo_rig_build_tree. An installed program names the module it ships.
std::string buildTreeModule();

class Rig {
 public:
  // "default" captures from defaultCapture and plays to defaultPlayback
  // (device names; empty: the first microphone / speaker). module is the
  // path of the rig's ALSA module.
  explicit Rig(const std::vector<Device>& devices, const std::string& defaultCapture = "",
               const std::string& defaultPlayback = "", const std::string& module = buildTreeModule());
  ~Rig();
  Rig(const Rig&) = delete;
  Rig& operator=(const Rig&) = delete;

  const std::string& folder() const { return folder_; }
  const std::string& configPath() const { return configPath_; }
  // The audio library's index of a device: the mapper 0, the rig's devices
  // from 1, "default" last.
  int index(const std::string& name) const;

  // The microphone plays this file from its next start on.
  void play(const std::string& microphone, const std::string& soundFile);
  // Every device runs in real time from its next start on, else (the
  // default) as fast as it is used: a fast microphone delivers thousands of
  // blocks a second and a fast speaker takes whatever it is given.
  void setPaced(bool paced);
  // A fast microphone runs in real time once its sound has ended (from its
  // next start on): the sound at once, then silence as a microphone gives it.
  void setPacedAfterSound(bool paced);
  // Device loss: a running stream on the device fails, opening it fails.
  void lose(const std::string& name);
  void restore(const std::string& name);
  // What a speaker has played (through "default" too), and forgetting it.
  std::vector<short> played(const std::string& speaker) const;
  void clearPlayed(const std::string& speaker);
  // "capture open", "capture start", "playback stop", ... in order.
  std::vector<std::string> events(const std::string& name) const;
  void clearEvents(const std::string& name);

 private:
  std::string file(const std::string& name, const char* suffix) const;
  void setFlag(const char* name, bool on);

  std::vector<Device> devices_;
  std::string folder_;
  std::string configPath_;
  std::string previousConfigPath_;
  bool hadConfigPath_ = false;
};

// A folder of this process's own for sound files, removed when it exits
// (unless VARLO_RIG_KEEP is set).
const std::string& scratchFolder();

// Samples of a raw s16le or WAV (16 kHz mono 16-bit) file; a WAV file of
// another format is refused (std::runtime_error).
std::vector<short> readSamples(const std::string& path);
void writeSamples(const std::string& path, const std::vector<short>& samples);
// Speech made with espeak-ng and sox: a raw 16 kHz mono s16le file
// folder/name.raw. The options go to espeak-ng before the text (e.g. {"-v",
// "en-us", "-s", "140"}); sox dithers repeatably, so a text gives the same
// samples every run.
std::string speak(const std::string& text, const std::string& folder, const std::string& name,
                  const std::vector<std::string>& espeakOptions = {});

}  // namespace rig
