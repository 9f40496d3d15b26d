#pragma once
// Test speech: espeak-ng sentences at 16 kHz mono 16-bit (the rig's speech: dithered, as a
// microphone never gives digital silence, with a fixed seed: the same samples every run),
// quiet room noise (testsupport::silence), blocks.
#include <boost/filesystem.hpp>
#include <cctype>
#include <initializer_list>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "rig/rig.h"
#include "support/spoken_audio.h"

namespace recognizer_test {

// Samples of espeak-ng speaking the text (made once per text and voice in the folder); empty on failure.
// voiceOptions are espeak-ng's options, words apart ("-v en-gb -s 140").
inline std::vector<short> speech(const boost::filesystem::path& folder, const std::string& text,
                                 const std::string& voiceOptions = "") {
  std::string name;
  for (char c : voiceOptions + "_" + text) name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
  const boost::filesystem::path raw = folder / (name + ".raw");
  if (!boost::filesystem::exists(raw)) {
    std::vector<std::string> options;
    std::istringstream words(voiceOptions);
    for (std::string word; words >> word;) options.push_back(word);
    try {
      rig::speak(text, folder.string(), name, options);
    } catch (const std::runtime_error&) {
      return {};
    }
  }
  return rig::readSamples(raw.string());
}

using testsupport::silence;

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
