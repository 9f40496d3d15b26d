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
// 16-bit.
struct Sound {
  std::string rawFile;
  size_t samples = 0;
  double seconds() const { return samples / 16000.0; }
};
// A file of the user's: raw samples when it has a ".raw" name (or raw is
// set), else any format sox knows, converted. input_error for a file that is
// missing, a folder, empty, over the input limit, or not sound sox knows.
Sound prepareSound(const std::string& path, bool raw = false);
// Speech of the text (espeak-ng, sox); US English by default, as the model is.
Sound spokenSound(const std::string& text, const std::string& voice = "en-us");
// The sound and then seconds of digital silence, as a file of its own.
Sound withSilenceAfter(const Sound& sound, double seconds);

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
