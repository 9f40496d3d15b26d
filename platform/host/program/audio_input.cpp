/*
 * Turns a sound file or a text into a file of 16-bit samples plus its sample count, and sets up
 * the virtual microphone and speaker. WAV input goes through sox into the scratch folder, while
 * any other file is used in place as raw samples. Both routes and speech end in samplesOf, which
 * rejects empty or odd-length files with input_error.
 */
#include "audio_input.h"

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>

#include "page_objects.h"

namespace orvex {

// Without a readable list the loop never runs and the answer is false.
bool machineHasMicrophone() {
  // One line per PCM device of every sound card, "... : capture 1" for inputs.
  std::ifstream pcm("/proc/asound/pcm");
  for (std::string line; std::getline(pcm, line);)
    if (line.find("capture") != std::string::npos) return true;
  return false;
}

namespace {

bool isWav(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  char head[12] = {};
  in.read(head, sizeof head);
  // Bytes 4 to 7 hold the RIFF size and are not compared; a file under 12 bytes counts as raw.
  return in.gcount() == 12 && std::string(head, 4) == "RIFF" && std::string(head + 8, 4) == "WAVE";
}

// Makes one shell word: it's becomes 'it'\''s', closing the quotes around an escaped quote.
std::string quoted(const std::string& text) {
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// Errors name shown, so a failed conversion result is reported under the caller's path. 32000
// bytes give 16000 samples.
size_t samplesOf(const std::string& raw, const std::string& shown) {
  struct stat s;
  if (stat(raw.c_str(), &s) != 0) throw input_error("Sound file " + shown + ": cannot be read");
  if (s.st_size == 0) throw input_error("Sound file " + shown + ": holds no sound");
  if (s.st_size % 2 != 0) throw input_error("Sound file " + shown + ": not 16-bit samples (odd length)");
  return static_cast<size_t>(s.st_size / 2);
}

}  // namespace

Sound prepareSound(const std::string& path) {
  std::ifstream probe(path, std::ios::binary);
  if (!probe) throw input_error("Sound file " + path + ": cannot be read");
  Sound sound;
  if (!isWav(path)) {
    sound.rawFile = path;
    sound.samples = samplesOf(path, path);
    return sound;
  }
  static int count = 0;
  // The counter gives each conversion its own file, so earlier Sounds keep theirs.
  sound.rawFile = rig::scratchFolder() + "/input-" + std::to_string(++count) + ".raw";
  const std::string command = "sox -q " + quoted(path) + " -r 16000 -c 1 -b 16 -e signed-integer -t raw " +
                              quoted(sound.rawFile) + " 2>/dev/null";
  if (std::system(command.c_str()) != 0) throw input_error("Sound file " + path + ": sox cannot read it as WAV");
  sound.samples = samplesOf(sound.rawFile, path);
  return sound;
}

Sound spokenSound(const std::string& text, const std::string& voice) {
  static int count = 0;
  Sound sound;
  try {
    sound.rawFile = rig::speak(text, rig::scratchFolder(), "spoken-" + std::to_string(++count),
                               voice.empty() ? std::vector<std::string>() : std::vector<std::string>{"-v", voice});
  } catch (const std::runtime_error&) {
    throw input_error("espeak-ng cannot speak \"" + text + "\" with the voice \"" + voice + "\"");
  }
  sound.samples = samplesOf(sound.rawFile, sound.rawFile);
  return sound;
}

const char* const VirtualAudio::microphone = "Microphone (USB Audio Device)";
const char* const VirtualAudio::speaker = "Speakers (USB Audio Device)";

VirtualAudio::VirtualAudio(bool paced, const std::string& rigModule)
    : m_rig({rig::microphone(microphone), rig::speaker(speaker)}, "", "", rigModule) {
  m_rig.setPaced(paced);
}

}  // namespace orvex
