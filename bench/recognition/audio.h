#pragma once
// The sound files of the measurement, made once and kept in a folder: the
// sentence spoken by espeak-ng or flite (or a real recording), a short
// quiet lead and tail, the room (reverb, white or pink noise at a
// speech-to-noise ratio, all with sox) and the microphone's level.
#include <string>
#include <vector>

#include "corpus.h"

namespace recognition_bench {

// Seconds of quiet before and after the speech in every file.
extern const double leadSeconds;
extern const double tailSeconds;

// The raw file (16 kHz mono s16le) of the text said in the condition, made
// in folder when missing; a recording (under recordingsFolder()) when
// recording is not empty. Throws std::runtime_error when a tool fails.
std::string makeSound(const std::string& folder, const Condition& condition, const std::string& text,
                      const std::string& recording = "");

std::vector<short> readRaw(const std::string& path);

}  // namespace recognition_bench
