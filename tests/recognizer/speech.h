#pragma once
// Test speech: espeak-ng sentences at 16 kHz mono 16-bit (dithered, as a microphone never gives
// digital silence, with a fixed seed: the same samples every run),
// quiet room noise, blocks.
#include <boost/filesystem.hpp>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <initializer_list>
#include <random>
#include <string>
#include <vector>

namespace recognizer_test {

// Samples of espeak-ng speaking the text (made once per text and voice in the folder); empty on failure.
inline std::vector<short> speech(const boost::filesystem::path& folder, const std::string& text,
                                 const std::string& voiceOptions = "") {
  std::string name;
  for (char c : voiceOptions + "_" + text) name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
  const boost::filesystem::path raw = folder / (name + ".raw");
  if (!boost::filesystem::exists(raw)) {
    const boost::filesystem::path wav = folder / (name + ".wav");
    const std::string command = "espeak-ng " + voiceOptions + " -w '" + wav.string() + "' \"" +
                                text + "\" && sox -R '" + wav.string() +
                                "' -r 16000 -c 1 -b 16 -e signed-integer -t raw '" + raw.string() +
                                "'";
    if (std::system(command.c_str()) != 0) return {};
  }
  std::ifstream in(raw.string(), std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<short> samples(bytes.size() / 2);
  std::memcpy(samples.data(), bytes.data(), samples.size() * 2);
  return samples;
}

// Quiet room noise (digital zeros are not what a microphone gives).
inline std::vector<short> silence(double seconds, unsigned seed = 1) {
  std::mt19937 random(seed);
  std::uniform_int_distribution<int> noise(-12, 12);
  std::vector<short> samples(static_cast<size_t>(seconds * 16000));
  for (short& sample : samples) sample = static_cast<short>(noise(random));
  return samples;
}

// Pads to whole 800-sample blocks.
inline std::vector<short> blocks(std::vector<short> samples) {
  samples.resize((samples.size() + 799) / 800 * 800, 0);
  return samples;
}

inline std::vector<short> concat(std::initializer_list<std::vector<short>> parts) {
  std::vector<short> all;
  for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

}  // namespace recognizer_test
