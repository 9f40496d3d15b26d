/*
 * Sets up virtual sound devices as a folder of small files and an ALSA configuration that names
 * them. The Rig constructor writes the folder and points ALSA_CONFIG_PATH at it; later calls
 * change links, flag files and logs there, which the ALSA module reads as its devices are used.
 * file() is the shared step from a device name to its files. The destructor puts the environment
 * back and removes the folder. The free functions read, write and synthesize the sound files.
 */
#include "rig/rig.h"

#include <alsa/asoundlib.h>
#include <jack/jack.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <sys/stat.h>

#include "wav.h"

namespace rig {

const char* const outputMapperName = "Sound Mapper - Output";
const char* const inputMapperName = "Sound Mapper - Input";

namespace {

void quietAlsa(const char*, int, const char*, int, const char*, ...) {}
void quietJack(const char*) {}

// The id comes from the position in devices_ and not from the name, so a name may hold blanks or
// slashes without harming a file name. The mapper is dev0, the first device given is dev1.
std::string deviceId(size_t i) { return "dev" + std::to_string(i); }

std::string quoted(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    // A quote or backslash in the text would otherwise end or alter the string: a"b is written as
    // "a\"b".
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

// One word of a shell command, whatever it holds.
std::string shellWord(const std::string& text) {
  std::string out = "'";
  // An apostrophe cannot stand inside single quotes, so the word is closed, an escaped one added
  // and the word reopened: it's becomes 'it'\''s'.
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// Append mode creates a missing file and leaves the content of an existing one alone.
void touch(const std::string& path) { std::ofstream(path, std::ios::binary | std::ios::app); }

// Makes the link under a temporary name and renames it over the old one, so that a device opening
// it meanwhile finds either the old sound or the new one. The first unlink clears a leftover, on
// which symlink would fail. The module compares the inode of the target, so linking the same file
// again does not start the sound afresh.
void replaceLink(const std::string& target, const std::string& link) {
  const std::string temporary = link + ".new";
  unlink(temporary.c_str());
  if (symlink(target.c_str(), temporary.c_str()) != 0 || rename(temporary.c_str(), link.c_str()) != 0)
    throw std::runtime_error("rig: cannot link " + link + " to " + target);
}

// A relative target of a symbolic link is resolved from the link's folder, not from the working
// directory, so sound paths are made absolute before linking.
std::string absolute(const std::string& path) {
  if (!path.empty() && path[0] == '/') return path;
  char here[4096];
  if (getcwd(here, sizeof(here)) == nullptr) throw std::runtime_error("rig: no working directory");
  return std::string(here) + "/" + path;
}

std::string makeFolder(const char* prefix) {
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/" + prefix + "-XXXXXX";
  // mkdtemp replaces the six X in place, so pattern holds the real name afterwards.
  if (mkdtemp(&pattern[0]) == nullptr) throw std::runtime_error("rig: cannot make a folder");
  return pattern;
}

void removeFolder(const std::string& folder) {
  if (std::getenv("VARLO_RIG_KEEP") != nullptr) return;
  const std::string command = "rm -rf '" + folder + "'";
  // A failure is only printed: this runs in destructors, where an exception would end the process.
  if (std::system(command.c_str()) != 0) std::fprintf(stderr, "rig: could not remove %s\n", folder.c_str());
}

struct Scratch {
  std::string folder = makeFolder("varlo-sounds");
  ~Scratch() { removeFolder(folder); }
};

// A file that cannot be opened reads as empty, without an error.
std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

Device microphone(const std::string& name, const std::string& sound) {
  Device d;
  d.name = name;
  d.capture = true;
  d.sound = sound;
  return d;
}

Device speaker(const std::string& name) {
  Device d;
  d.name = name;
  d.playback = true;
  return d;
}

Rig::Rig(const std::vector<Device>& devices, const std::string& defaultCapture, const std::string& defaultPlayback,
         const std::string& module)
    : devices_(devices) {
  folder_ = makeFolder("varlo-rig");
  configPath_ = folder_ + "/asound.conf";

  std::string capture = defaultCapture, playback = defaultPlayback;
  // An unnamed default becomes the first device of its direction. This has to come before the
  // mapper is inserted at the front, or the mapper would be picked.
  for (const Device& d : devices_) {
    if (capture.empty() && d.capture) capture = d.name;
    if (playback.empty() && d.playback) playback = d.name;
  }
  // Index 0 stands where Windows lists its sound mapper, so that the rig's
  // devices are wave devices 0, 1, ... of the sound model. It is a speaker
  // (playing into a file of its own) unless the rig has none, so that it
  // adds no kind of device the rig does not have.
  devices_.insert(devices_.begin(), playback.empty() ? microphone(inputMapperName) : speaker(outputMapperName));
  std::ofstream config(configPath_);
  config << "pcm_type.varlo_rig { lib " << quoted(module) << " }\n";
  // PortAudio needs a "default" (and lists it last).
  config << "pcm.default { type asym";
  if (!capture.empty()) config << " capture.pcm " << quoted(capture);
  if (!playback.empty()) config << " playback.pcm " << quoted(playback);
  config << " }\n";
  for (size_t i = 0; i < devices_.size(); ++i) {
    const Device& d = devices_[i];
    config << "pcm." << quoted(d.name) << " { type varlo_rig folder " << quoted(folder_) << " device "
           << quoted(deviceId(i)) << " capture " << (d.capture ? 1 : 0) << " playback " << (d.playback ? 1 : 0)
           << " }\n";
    const std::string base = folder_ + "/" + deviceId(i);
    if (d.capture) {
      // The module refuses to open a microphone without its .in file, so one with no sound is
      // linked to an empty file.
      touch(base + ".silence");
      replaceLink(d.sound.empty() ? base + ".silence" : absolute(d.sound), base + ".in");
    }
  }
  // Closing flushes the text, so the configuration is complete before the audio library can look
  // for it.
  config.close();

  // The old value is copied before setenv, which may invalidate the pointer. hadConfigPath_ tells
  // a variable that was unset from one that was empty, so that the destructor can restore either.
  const char* previous = std::getenv("ALSA_CONFIG_PATH");
  hadConfigPath_ = previous != nullptr;
  if (previous) previousConfigPath_ = previous;
  setenv("ALSA_CONFIG_PATH", configPath_.c_str(), 1);
  setenv("JACK_NO_START_SERVER", "1", 1);
  // PortAudio also tries JACK and both libraries talk on stderr otherwise.
  snd_lib_error_set_handler(quietAlsa);
  jack_set_error_function(quietJack);
  jack_set_info_function(quietJack);
}

// Each Rig restores the path it found when it was made, so Rigs that overlap must be destroyed in
// reverse order.
Rig::~Rig() {
  if (hadConfigPath_)
    setenv("ALSA_CONFIG_PATH", previousConfigPath_.c_str(), 1);
  else
    unsetenv("ALSA_CONFIG_PATH");
  removeFolder(folder_);
}

const std::string& scratchFolder() {
  // Made at the first call and destroyed at normal process exit, so the returned reference stays
  // valid until then.
  static const Scratch scratch;
  return scratch.folder;
}

// The first device with the name wins if two share it. "default" has no files of its own and is
// refused unless a device bears that name, whereas index() accepts it.
std::string Rig::file(const std::string& name, const char* suffix) const {
  for (size_t i = 0; i < devices_.size(); ++i)
    if (devices_[i].name == name) return folder_ + "/" + deviceId(i) + suffix;
  throw std::invalid_argument("rig: no device named " + name);
}

int Rig::index(const std::string& name) const {
  // devices_ already contains the mapper: with two devices given, they are 1 and 2, and "default"
  // is 3.
  if (name == "default") return static_cast<int>(devices_.size());
  for (size_t i = 0; i < devices_.size(); ++i)
    if (devices_[i].name == name) return static_cast<int>(i);
  throw std::invalid_argument("rig: no device named " + name);
}

void Rig::play(const std::string& microphone, const std::string& soundFile) {
  replaceLink(absolute(soundFile), file(microphone, ".in"));
}

// The module looks only at whether the file exists, so its content does not matter, and clearing a
// flag that is not set is harmless.
void Rig::setFlag(const char* name, bool on) {
  const std::string flag = folder_ + "/" + name;
  if (on)
    touch(flag);
  else
    unlink(flag.c_str());
}

void Rig::setPaced(bool paced) { setFlag("paced", paced); }

void Rig::setPacedAfterSound(bool paced) { setFlag("paced-after-sound", paced); }

void Rig::lose(const std::string& name) { touch(file(name, ".lost")); }

void Rig::restore(const std::string& name) { unlink(file(name, ".lost").c_str()); }

std::vector<short> Rig::played(const std::string& speaker) const { return readSamples(file(speaker, ".out")); }

void Rig::clearPlayed(const std::string& speaker) {
  const std::string path = file(speaker, ".out");
  // The file is emptied and not removed, because an open speaker keeps its descriptor and would go
  // on writing to the removed file. As it appends, its next samples land at the start. A missing
  // file means nothing to clear.
  if (truncate(path.c_str(), 0) != 0 && errno != ENOENT) throw std::runtime_error("rig: cannot clear " + path);
}

std::vector<std::string> Rig::events(const std::string& name) const {
  std::vector<std::string> lines;
  std::ifstream in(file(name, ".events"));
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Removing this file works even while the device is open, since the module opens the log anew for
// each event and creates it if needed.
void Rig::clearEvents(const std::string& name) { unlink(file(name, ".events").c_str()); }

std::vector<short> readSamples(const std::string& path) {
  const std::string bytes = readFile(path);
  size_t at = 0;
  auto readBytes = [&](void* buffer, size_t size) {
    // at never passes the end of bytes, so the subtraction cannot wrap; a request larger than the
    // rest fails and leaves at where it was.
    if (bytes.size() - at < size) return false;
    std::memcpy(buffer, bytes.data() + at, size);
    at += size;
    return true;
  };
  auto skipBytes = [&](uint64_t size) {
    if (bytes.size() - at < size) return false;
    at += static_cast<size_t>(size);
    return true;
  };
  uint32_t dataSize = 0;
  size_t begin = 0;
  size_t end = bytes.size();
  switch (wav::findSamples(readBytes, skipBytes, &dataSize)) {
    case wav::Layout::Raw:
      break;
    case wav::Layout::Wav:
      begin = at;
      // A header may announce more data than the file holds: with samples from byte 44 and 4000
      // bytes announced, a file of 1044 bytes gives 500 samples.
      end = std::min(bytes.size(), begin + dataSize);
      break;
    case wav::Layout::Unusable:
      throw std::runtime_error("rig: " + path + " is no 16 kHz mono 16-bit WAV file");
  }
  // The division drops an odd last byte, so 5 bytes give 2 samples.
  std::vector<short> samples((end - begin) / 2);
  if (!samples.empty()) std::memcpy(samples.data(), bytes.data() + begin, samples.size() * 2);
  return samples;
}

void writeSamples(const std::string& path, const std::vector<short>& samples) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(samples.data()), static_cast<std::streamsize>(samples.size() * 2));
  if (!out) throw std::runtime_error("rig: cannot write " + path);
}

std::string speak(const std::string& text, const std::string& folder, const std::string& name,
                  const std::vector<std::string>& espeakOptions) {
  const std::string wav = folder + "/" + name + ".wav";
  const std::string raw = folder + "/" + name + ".raw";
  std::string command = "espeak-ng";
  for (const std::string& option : espeakOptions) command += " " + shellWord(option);
  // sox runs only if espeak-ng succeeded, and the exit status checked below covers both. The
  // intermediate WAV file stays in the folder beside the raw one.
  command += " -w " + shellWord(wav) + " " + shellWord(text) + " && sox -R " + shellWord(wav) +
             " -r 16000 -c 1 -b 16 -e signed-integer -t raw " + shellWord(raw);
  if (std::system(command.c_str()) != 0) throw std::runtime_error("rig: could not make speech: " + text);
  return raw;
}

}  // namespace rig
