/*
 * Turns a condition, a text and an optional recording into one 16 kHz mono raw file and returns
 * its path. Command-line tools speak or convert the sentence into working files; the samples are
 * then read back as doubles, framed by faint noise, passed through echo, noise and level in that
 * order, and rounded to 16 bits at the end. The speech's power is measured before the room is
 * applied, and echo and noise are both scaled against it. The result's name is derived from the
 * request, so a file that is already in the folder is returned without running a tool.
 */
#include "audio.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <stdexcept>

namespace recognition_bench {

const double leadSeconds = 0.3;
const double tailSeconds = 0.5;

namespace {

// Quotes for the shell: an apostrophe closes the quotation, adds an escaped one and opens it
// again, so it's becomes 'it'\''s'.
std::string quoted(const std::string& text) {
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

void run(const std::string& command) {
  if (std::system((command + " >/dev/null 2>&1").c_str()) != 0) throw std::runtime_error("failed: " + command);
}

void writeRaw(const std::string& path, const std::vector<short>& samples) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(samples.data()), static_cast<std::streamsize>(samples.size() * 2));
  if (!out) throw std::runtime_error("cannot write " + path);
}

const char* const rawFormat = "-r 16000 -c 1 -b 16 -e signed-integer -t raw";

// Mean power of the 10 ms frames within 30 dB of the loudest: the speech, not its pauses.
double speechPower(const std::vector<double>& x) {
  std::vector<double> frames;
  for (size_t i = 0; i + 160 <= x.size(); i += 160) {
    double e = 0;
    for (size_t j = i; j < i + 160; ++j) e += x[j] * x[j];
    frames.push_back(e / 160);
  }
  // Shorter than one frame: no power to speak of. The callers' std::max guards keep a zero out of
  // their divisors.
  if (frames.empty()) return 0;
  const double loudest = *std::max_element(frames.begin(), frames.end());
  double sum = 0;
  int n = 0;
  // A power ratio of 1000 is 30 dB. With frame powers 1000000, 5000 and 500 the limit is 1000, so
  // the result is the mean of the first two, 502500.
  for (double e : frames)
    if (e >= loudest / 1000) sum += e, ++n;
  return n ? sum / n : 0;
}

std::string fileName(const Condition& c, const std::string& text, const std::string& recording) {
  // Voice and room enter the key by label alone, so conditions that sound different need different
  // labels, or they would share one file. The text's first 40 characters are there for the reader;
  // the hash tells names apart.
  const std::string key = c.voice.label + "|" + c.room.label + "|" + text + "|" + recording;
  char hash[32];
  std::snprintf(hash, sizeof hash, "%016zx", std::hash<std::string>()(key));
  std::string name;
  for (char ch : text.substr(0, 40)) name += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
  return name + "-" + hash + ".raw";
}

}  // namespace

std::vector<short> readRaw(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<short> samples(bytes.size() / 2);
  // The low byte goes through unsigned char, or a value from 0x80 up would spread its sign over
  // the high byte. The bytes F4 FF give -12. An odd last byte is dropped.
  for (size_t i = 0; i < samples.size(); ++i)
    samples[i] = static_cast<short>(static_cast<unsigned char>(bytes[2 * i]) | (bytes[2 * i + 1] << 8));
  return samples;
}

std::string makeSound(const std::string& folder, const Condition& c, const std::string& text,
                      const std::string& recording) {
  const std::string out = folder + "/" + fileName(c, text, recording);
  if (access(out.c_str(), R_OK) == 0) return out;
  // Working files of this call's own: two threads may make the same sound at once.
  static std::atomic<unsigned> calls{0};
  const std::string base = out.substr(0, out.size() - 4) + "." + std::to_string(getpid()) + "-" + std::to_string(++calls);
  const std::string wav = base + ".wav", speech = base + ".speech.raw";

  // The speech at 16 kHz.
  if (!recording.empty()) {
    const std::string source = std::string(recordingsFolder()) + "/" + recording;
    // A .raw file has no header, so sox must be told its format; for other recordings it reads the
    // format from the file.
    const bool raw = source.size() > 4 && source.compare(source.size() - 4, 4, ".raw") == 0;
    run("sox " + std::string(raw ? rawFormat : "") + " " + quoted(source) + " " + rawFormat + " " + quoted(speech));
  } else if (c.voice.kind == Voice::Espeak) {
    std::string options = "-v " + quoted(c.voice.name);
    if (c.voice.speed) options += " -s " + std::to_string(c.voice.speed);
    if (c.voice.pitch >= 0) options += " -p " + std::to_string(c.voice.pitch);
    run("espeak-ng " + options + " -w " + quoted(wav) + " " + quoted(text));
    run("sox " + quoted(wav) + " " + rawFormat + " " + quoted(speech));
  } else {
    std::string options = "-voice " + quoted(c.voice.name);
    if (c.voice.speed) options += " --setf duration_stretch=" + std::to_string(c.voice.speed / 100.0);
    run("flite " + options + " -t " + quoted(text) + " -o " + quoted(wav));
    run("sox " + quoted(wav) + " " + rawFormat + " " + quoted(speech));
  }

  // Quiet lead and tail: a microphone's own faint noise, never digital zeros.
  const std::vector<short> spoken = readRaw(speech);
  // Seeded from the path, so making the same file again gives the same faint noise.
  std::mt19937 random(static_cast<unsigned>(std::hash<std::string>()(out)));
  std::uniform_int_distribution<int> faint(-12, 12);
  std::vector<double> x;
  for (int i = 0; i < static_cast<int>(leadSeconds * 16000); ++i) x.push_back(faint(random));
  for (short s : spoken) x.push_back(s + faint(random));
  for (int i = 0; i < static_cast<int>(tailSeconds * 16000); ++i) x.push_back(faint(random));
  const double power = speechPower(x);

  auto toSamples = [](const std::vector<double>& v) {
    std::vector<short> s(v.size());
    for (size_t i = 0; i < v.size(); ++i) s[i] = static_cast<short>(std::max(-32768.0, std::min(32767.0, std::round(v[i]))));
    return s;
  };
  if (c.room.reverb) {
    // The room's echo, at the speech's own power; the file keeps its length.
    const std::string dry = base + ".dry.raw", wet = base + ".wet.raw";
    writeRaw(dry, toSamples(x));
    run("sox " + std::string(rawFormat) + " " + quoted(dry) + " " + rawFormat + " " + quoted(wet) + " gain -6 reverb " +
        std::to_string(c.room.reverb) + " 50 100 100 10");
    const std::vector<short> r = readRaw(wet);
    std::vector<double> y(x.size(), 0.0);
    for (size_t i = 0; i < y.size() && i < r.size(); ++i) y[i] = r[i];
    // Power grows with the square of the amplitude, hence the root: an echo at a quarter of the
    // speech's power is scaled by 2. The lower limit of 1 avoids dividing by zero.
    const double scale = std::sqrt(power / std::max(1.0, speechPower(y)));
    for (size_t i = 0; i < x.size(); ++i) x[i] = y[i] * scale;
    std::remove(dry.c_str());
    std::remove(wet.c_str());
  }
  if (c.room.noise != Room::Quiet) {
    const std::string noise = base + ".noise.raw";
    run("sox -R -n " + std::string(rawFormat) + " " + quoted(noise) + " synth " + std::to_string(x.size() / 16000.0 + 0.1) +
        (c.room.noise == Room::White ? " whitenoise" : " pinknoise"));
    const std::vector<short> n = readRaw(noise);
    std::vector<double> v(x.size(), 0.0);
    double np = 0;
    for (size_t i = 0; i < v.size() && i < n.size(); ++i) v[i] = n[i], np += v[i] * v[i];
    np /= std::max<size_t>(1, v.size());
    // The noise is brought to the speech's power divided by 10^(snr/10). At 20 dB, speech of
    // 1000000 asks for noise of 10000; if sox gave 4000000, the scale is 0.05.
    const double scale = std::sqrt(power / std::pow(10.0, c.room.snr / 10.0) / std::max(1e-9, np));
    for (size_t i = 0; i < x.size(); ++i) x[i] += v[i] * scale;
    std::remove(noise.c_str());
  }
  if (c.room.gain) {
    const double g = std::pow(10.0, c.room.gain / 20.0);
    for (double& v : x) v *= g;
  }
  const std::string partial = base + ".part";
  writeRaw(partial, toSamples(x));
  // The finished file appears under its final name in one step, so the access check above cannot
  // find a half-written one.
  std::rename(partial.c_str(), out.c_str());
  std::remove(wav.c_str());
  std::remove(speech.c_str());
  return out;
}

}  // namespace recognition_bench
