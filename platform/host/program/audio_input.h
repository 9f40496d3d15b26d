#pragma once
// Where the page's microphone sound comes from: the machine's own
// microphone, or a sound file played by the project's virtual microphone
// (the audio rig, platform/rig), which must be set up before the plug-in
// starts the audio library.
#include <memory>
#include <string>
#include <vector>

#include "rig/rig.h"

namespace orvex {

// A sound card with a capture device.
bool machineHasMicrophone();

// A sound file as the virtual microphone plays it: raw 16 kHz mono signed
// 16-bit; WAV files of any rate are converted with sox. input_error for a
// file that is missing, empty or not sound.
struct Sound {
  std::string rawFile;
  size_t samples = 0;
  double seconds() const { return samples / 16000.0; }
};
Sound prepareSound(const std::string& path);
// Speech of the text (espeak-ng, sox); US English by default, as the model is.
Sound spokenSound(const std::string& text, const std::string& voice = "en-us");

// The virtual microphone and speaker. The microphone's name makes the
// recorder choose it as an external device.
class VirtualAudio {
 public:
  static const char* const microphone;
  static const char* const speaker;
  // Silence until play() is given a sound. rigModule: the rig's ALSA module
  // (programs of the build tree have it where the build puts it).
  explicit VirtualAudio(bool paced, const std::string& rigModule = rig::buildTreeModule());
  void play(const Sound& sound) { m_rig.play(microphone, sound.rawFile); }
  rig::Rig& rig() { return m_rig; }

 private:
  rig::Rig m_rig;
};

}  // namespace orvex
