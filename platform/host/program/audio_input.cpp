#include "audio_input.h"

#include <sys/stat.h>

#include <algorithm>
#include <fstream>

#include "input_file.h"
#include "page_objects.h"
#include "rig/program.h"

namespace orvex {

bool machineHasMicrophone() {
  // One line per PCM device of every sound card, "... : capture 1" for inputs.
  std::ifstream pcm("/proc/asound/pcm");
  for (std::string line; std::getline(pcm, line);)
    if (line.find("capture") != std::string::npos) return true;
  return false;
}

namespace {

bool hasRawName(const std::string& path) {
  const std::string suffix = ".raw";
  if (path.size() < suffix.size()) return false;
  std::string end = path.substr(path.size() - suffix.size());
  std::transform(end.begin(), end.end(), end.begin(), [](unsigned char c) { return std::tolower(c); });
  return end == suffix;
}

// A sound as the microphone plays it: its samples after a WAV header, if it has one.
Sound soundOf(const std::string& raw, const std::string& shown) {
  struct stat s;
  if (stat(raw.c_str(), &s) != 0) throw input_error("Sound file " + shown + ": cannot be read");
  if (s.st_size % 2 != 0) throw input_error("Sound file " + shown + ": not 16-bit samples (odd length)");
  Sound sound;
  sound.rawFile = raw;
  try {
    sound.samples = rig::readSamples(raw).size();
  } catch (const std::runtime_error&) {
    throw input_error("Sound file " + shown + ": a WAV header of a format other than 16 kHz mono 16-bit");
  }
  if (sound.samples == 0) throw input_error("Sound file " + shown + ": holds no sound");
  return sound;
}

std::string scratchFile(const std::string& kind) {
  static int count = 0;
  return rig::scratchFolder() + "/" + kind + "-" + std::to_string(++count) + ".raw";
}

}  // namespace

Sound prepareSound(const std::string& path, bool raw) {
  checkInputFile(path, "Sound file");
  if (raw || hasRawName(path)) return soundOf(path, path);
  const std::string converted = scratchFile("input");
  // A name that begins with "-" would be taken for an option.
  const std::string input = path[0] == '-' ? "./" + path : path;
  const rig::ProgramRun run = rig::runProgram(
      {"sox", "-q", input, "-r", "16000", "-c", "1", "-b", "16", "-e", "signed-integer", "-t", "raw", converted});
  if (!run.succeeded())
    throw input_error("Sound file " + path + ": not a sound that sox can convert (" + run.failure() +
                      "); raw samples (signed 16-bit little-endian, 16 kHz, mono) want a .raw name or --raw");
  return soundOf(converted, path);
}

Sound spokenSound(const std::string& text, const std::string& voice) {
  static int count = 0;
  std::string raw;
  try {
    raw = rig::speak(text, rig::scratchFolder(), "spoken-" + std::to_string(++count),
                     voice.empty() ? std::vector<std::string>() : std::vector<std::string>{"-v", voice});
  } catch (const std::runtime_error& e) {
    throw input_error("espeak-ng cannot speak \"" + text + "\" with the voice \"" + voice + "\": " + e.what());
  }
  return soundOf(raw, raw);
}

Sound withSilenceAfter(const Sound& sound, double seconds) {
  std::vector<short> samples = rig::readSamples(sound.rawFile);
  samples.resize(samples.size() + static_cast<size_t>(seconds * 16000), 0);
  Sound out;
  out.rawFile = scratchFile("played");
  out.samples = samples.size();
  try {
    rig::writeSamples(out.rawFile, samples);
  } catch (const std::runtime_error& e) {
    throw input_error(std::string("The sound to play cannot be written: ") + e.what());
  }
  return out;
}

const char* const VirtualAudio::microphone = "Microphone (USB Audio Device)";
const char* const VirtualAudio::speaker = "Speakers (USB Audio Device)";

VirtualAudio::VirtualAudio(bool paced, const std::string& rigModule)
    : m_rig({rig::microphone(microphone), rig::speaker(speaker)}, "", "", rigModule) {
  m_rig.setPaced(paced);
}

}  // namespace orvex
