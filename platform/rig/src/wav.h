#pragma once
// How the rig reads a sound file: a WAV file's samples start after the header
// of its "data" chunk and must be 16 kHz mono signed 16-bit PCM; any other
// file is raw s16le samples from its first byte. The ALSA module (reading a
// file as it plays) and the sample reader (reading it whole) share this.
#include <cstdint>
#include <cstring>

namespace rig {
namespace wav {

constexpr unsigned sampleRate = 16000;

enum class Layout {
  Raw,      // not a WAV file: the caller goes back to the first byte
  Wav,      // the reader stands at the first sample
  Unusable  // a WAV file of another format, or one cut short before its data
};

// read(buffer, n) gives exactly n bytes or false; skip(n) moves n bytes on or
// gives false. For a WAV file *dataSize is the size its data chunk gives.
template <class Read, class Skip>
Layout findSamples(Read&& read, Skip&& skip, uint32_t* dataSize) {
  char riff[12];
  if (!read(riff, sizeof riff) || std::memcmp(riff, "RIFF", 4) != 0 || std::memcmp(riff + 8, "WAVE", 4) != 0)
    return Layout::Raw;
  for (;;) {
    char chunk[8];
    if (!read(chunk, sizeof chunk)) return Layout::Unusable;
    uint32_t size = 0;
    std::memcpy(&size, chunk + 4, 4);
    if (std::memcmp(chunk, "data", 4) == 0) {
      *dataSize = size;
      return Layout::Wav;
    }
    if (std::memcmp(chunk, "fmt ", 4) == 0 && size >= 16) {
      unsigned char fmt[16];
      if (!read(fmt, sizeof fmt)) return Layout::Unusable;
      const unsigned format = fmt[0] | fmt[1] << 8, channels = fmt[2] | fmt[3] << 8;
      const unsigned rate = fmt[4] | fmt[5] << 8 | fmt[6] << 16 | static_cast<unsigned>(fmt[7]) << 24;
      const unsigned bits = fmt[14] | fmt[15] << 8;
      if (format != 1 || channels != 1 || rate != sampleRate || bits != 16) return Layout::Unusable;
      size -= 16;
    }
    if (!skip(static_cast<uint64_t>(size) + (size & 1))) return Layout::Unusable;
  }
}

}  // namespace wav
}  // namespace rig
