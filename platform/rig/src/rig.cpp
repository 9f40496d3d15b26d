#include "rig/rig.h"

#include <alsa/asoundlib.h>
#include <jack/jack.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <sys/stat.h>

#include "rig/program.h"
#include "wav.h"

namespace rig {

const char* const outputMapperName = "Sound Mapper - Output";
const char* const inputMapperName = "Sound Mapper - Input";

namespace {

void quietAlsa(const char*, int, const char*, int, const char*, ...) {}
void quietJack(const char*) {}

std::string deviceId(size_t i) { return "dev" + std::to_string(i); }

std::string quoted(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

[[noreturn]] void cannot(const std::string& what, const std::string& path, int error) {
  throw std::runtime_error("rig: cannot " + what + " " + path + ": " + std::strerror(error));
}

// Writes the file whole (appends to it with append), or throws naming the
// file and the reason: a full disk must not leave a device half described.
void writeFile(const std::string& path, const void* data, size_t size, bool append = false) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | (append ? O_APPEND : O_TRUNC), 0644);
  if (fd < 0) cannot("write", path, errno);
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t n = write(fd, p, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      const int error = n < 0 ? errno : ENOSPC;
      close(fd);
      cannot("write", path, error);
    }
    p += n;
    size -= static_cast<size_t>(n);
  }
  if (close(fd) != 0) cannot("write", path, errno);
}

void writeFile(const std::string& path, const std::string& text) { writeFile(path, text.data(), text.size()); }

void touch(const std::string& path) { writeFile(path, nullptr, 0, true); }

void replaceLink(const std::string& target, const std::string& link) {
  const std::string temporary = link + ".new";
  unlink(temporary.c_str());
  if (symlink(target.c_str(), temporary.c_str()) != 0 || rename(temporary.c_str(), link.c_str()) != 0)
    cannot("link " + link + " to", target, errno);
}

std::string absolute(const std::string& path) {
  if (!path.empty() && path[0] == '/') return path;
  char here[4096];
  if (getcwd(here, sizeof(here)) == nullptr) throw std::runtime_error("rig: no working directory");
  return std::string(here) + "/" + path;
}

// The folders of rigs and sound files: TMPDIR, else /tmp.
std::string folderBase() {
  const char* tmp = std::getenv("TMPDIR");
  return tmp && *tmp ? tmp : "/tmp";
}

const char* const folderKinds[] = {"varlo-rig-", "varlo-sounds-"};
const char* const ownerFile = "owner";

// A process as its owner file names it: its id and its start time (since
// boot, /proc/PID/stat), so that a later process with the same id is not
// taken for it. Empty when the process is gone.
std::string processIdentity(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat;
  std::getline(in, stat);
  // The name in parentheses may hold blanks; the fields after it do not.
  const size_t close = stat.rfind(')');
  if (close == std::string::npos) return "";
  std::istringstream fields(stat.substr(close + 1));
  std::string field;
  // State is field 3, the start time field 22.
  for (int i = 3; i <= 22 && fields >> field; ++i) {
  }
  return field.empty() ? "" : std::to_string(pid) + " " + field;
}

void removeFolder(const std::string& folder) {
  if (std::getenv("VARLO_RIG_KEEP") != nullptr) {
    // Kept for a look: no owner, so nothing takes it for a leftover.
    unlink((folder + "/" + ownerFile).c_str());
    return;
  }
  std::error_code error;
  std::filesystem::remove_all(folder, error);
  if (error) std::fprintf(stderr, "rig: could not remove %s: %s\n", folder.c_str(), error.message().c_str());
}

std::string makeFolder(const char* kind) {
  std::string pattern = folderBase() + "/" + kind + "XXXXXX";
  if (mkdtemp(&pattern[0]) == nullptr) cannot("make a folder", pattern, errno);
  try {
    writeFile(pattern + "/" + ownerFile, processIdentity(getpid()) + "\n");
  } catch (...) {
    std::error_code ignored;
    std::filesystem::remove_all(pattern, ignored);
    throw;
  }
  return pattern;
}

struct Scratch {
  std::string folder = makeFolder("varlo-sounds-");
  ~Scratch() { removeFolder(folder); }
};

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
  folder_ = makeFolder("varlo-rig-");
  configPath_ = folder_ + "/asound.conf";
  try {
    writeConfiguration(defaultCapture, defaultPlayback, module);
  } catch (...) {
    removeFolder(folder_);
    throw;
  }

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

void Rig::writeConfiguration(const std::string& defaultCapture, const std::string& defaultPlayback,
                             const std::string& module) {
  std::string capture = defaultCapture, playback = defaultPlayback;
  for (const Device& d : devices_) {
    if (capture.empty() && d.capture) capture = d.name;
    if (playback.empty() && d.playback) playback = d.name;
  }
  // Index 0 stands where Windows lists its sound mapper, so that the rig's
  // devices are wave devices 0, 1, ... of the sound model. It is a speaker
  // (playing into a file of its own) unless the rig has none, so that it
  // adds no kind of device the rig does not have.
  devices_.insert(devices_.begin(), playback.empty() ? microphone(inputMapperName) : speaker(outputMapperName));
  std::ostringstream config;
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
      touch(base + ".silence");
      replaceLink(d.sound.empty() ? base + ".silence" : absolute(d.sound), base + ".in");
    }
  }
  // Last: ALSA reads a configuration that is there as a whole.
  writeFile(configPath_, config.str());
}

Rig::~Rig() {
  if (hadConfigPath_)
    setenv("ALSA_CONFIG_PATH", previousConfigPath_.c_str(), 1);
  else
    unsetenv("ALSA_CONFIG_PATH");
  removeFolder(folder_);
}

const std::string& scratchFolder() {
  static const Scratch scratch;
  return scratch.folder;
}

size_t removeAbandonedFolders() {
  namespace fs = std::filesystem;
  size_t removed = 0;
  std::error_code error;
  for (fs::directory_iterator it(folderBase(), error), end; !error && it != end; it.increment(error)) {
    const std::string name = it->path().filename().string();
    bool ours = false;
    for (const char* kind : folderKinds) ours = ours || name.rfind(kind, 0) == 0;
    struct stat st;
    if (!ours || lstat(it->path().c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid()) continue;
    // A folder without an owner file is being made, or kept on purpose.
    const int fd = open((it->path() / ownerFile).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) continue;
    char text[64] = {};
    const ssize_t n = read(fd, text, sizeof text - 1);
    close(fd);
    if (n <= 0) continue;
    std::string owner(text, static_cast<size_t>(n));
    while (!owner.empty() && owner.back() == '\n') owner.pop_back();
    const long pid = std::strtol(owner.c_str(), nullptr, 10);
    if (pid <= 0 || processIdentity(static_cast<pid_t>(pid)) == owner) continue;
    std::error_code ignored;
    if (fs::remove_all(it->path(), ignored) > 0) ++removed;
  }
  return removed;
}

std::string Rig::file(const std::string& name, const char* suffix) const {
  for (size_t i = 0; i < devices_.size(); ++i)
    if (devices_[i].name == name) return folder_ + "/" + deviceId(i) + suffix;
  throw std::invalid_argument("rig: no device named " + name);
}

int Rig::index(const std::string& name) const {
  if (name == "default") return static_cast<int>(devices_.size());
  for (size_t i = 0; i < devices_.size(); ++i)
    if (devices_[i].name == name) return static_cast<int>(i);
  throw std::invalid_argument("rig: no device named " + name);
}

void Rig::play(const std::string& microphone, const std::string& soundFile) {
  replaceLink(absolute(soundFile), file(microphone, ".in"));
}

void Rig::setFlag(const char* name, bool on) {
  const std::string flag = folder_ + "/" + name;
  if (on)
    touch(flag);
  else if (unlink(flag.c_str()) != 0 && errno != ENOENT)
    cannot("remove", flag, errno);
}

void Rig::setPaced(bool paced) { setFlag("paced", paced); }

void Rig::setPacedAfterSound(bool paced) { setFlag("paced-after-sound", paced); }

void Rig::lose(const std::string& name) { touch(file(name, ".lost")); }

void Rig::restore(const std::string& name) {
  const std::string lost = file(name, ".lost");
  if (unlink(lost.c_str()) != 0 && errno != ENOENT) cannot("remove", lost, errno);
}

std::vector<short> Rig::played(const std::string& speaker) const { return readSamples(file(speaker, ".out")); }

void Rig::clearPlayed(const std::string& speaker) {
  const std::string path = file(speaker, ".out");
  if (truncate(path.c_str(), 0) != 0 && errno != ENOENT) throw std::runtime_error("rig: cannot clear " + path);
}

std::vector<std::string> Rig::events(const std::string& name) const {
  std::vector<std::string> lines;
  std::ifstream in(file(name, ".events"));
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

void Rig::clearEvents(const std::string& name) { unlink(file(name, ".events").c_str()); }

std::vector<short> readSamples(const std::string& path) {
  const std::string bytes = readFile(path);
  size_t at = 0;
  auto readBytes = [&](void* buffer, size_t size) {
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
      end = std::min(bytes.size(), begin + dataSize);
      break;
    case wav::Layout::Unusable:
      throw std::runtime_error("rig: " + path + " is no 16 kHz mono 16-bit WAV file");
  }
  std::vector<short> samples((end - begin) / 2);
  if (!samples.empty()) std::memcpy(samples.data(), bytes.data() + begin, samples.size() * 2);
  return samples;
}

void writeSamples(const std::string& path, const std::vector<short>& samples) {
  writeFile(path, samples.data(), samples.size() * sizeof(short));
}

std::string speak(const std::string& text, const std::string& folder, const std::string& name,
                  const std::vector<std::string>& espeakOptions) {
  const std::string wav = folder + "/" + name + ".wav";
  const std::string raw = folder + "/" + name + ".raw";
  std::vector<std::string> espeak = {"espeak-ng"};
  espeak.insert(espeak.end(), espeakOptions.begin(), espeakOptions.end());
  // "--" so that a text beginning with "-" is spoken, not taken for an option.
  espeak.insert(espeak.end(), {"-w", wav, "--", text});
  const ProgramRun spoken = runProgram(espeak);
  if (!spoken.succeeded()) throw std::runtime_error("rig: " + spoken.failure());
  // espeak-ng says "ftruncate() failed" and still ends with 0 when it cannot write.
  struct stat written;
  if (stat(wav.c_str(), &written) != 0 || written.st_size == 0)
    throw std::runtime_error("rig: espeak-ng wrote no speech to " + wav +
                             (spoken.errors.empty() ? std::string() : ": " + spoken.errors));
  const ProgramRun converted =
      runProgram({"sox", "-R", wav, "-r", "16000", "-c", "1", "-b", "16", "-e", "signed-integer", "-t", "raw", raw});
  if (!converted.succeeded()) throw std::runtime_error("rig: " + converted.failure());
  return raw;
}

}  // namespace rig
