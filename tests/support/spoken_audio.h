#pragma once
// Test audio made at run time in a temporary folder of the test's own:
// speech (the rig's, espeak-ng and sox) as 16 kHz mono 16-bit samples, files
// and the commands that check them.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "rig/rig.h"

namespace testsupport {

// A fresh folder under TMPDIR (or /tmp), removed with everything in it.
class TempFolder {
 public:
  TempFolder() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/varlo-test-XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    if (!mkdtemp(name.data())) throw std::runtime_error("cannot make a temporary folder");
    path = name.data();
  }
  ~TempFolder() { std::system(("rm -rf '" + path + "'").c_str()); }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  std::string file(const std::string& name) const { return path + "/" + name; }

  std::string path;
};

// Runs a shell command; its standard output, and its exit status in *status.
inline std::string runCommand(const std::string& command, int* status = nullptr) {
  std::string output;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) throw std::runtime_error("cannot run " + command);
  char chunk[4096];
  size_t n;
  while ((n = fread(chunk, 1, sizeof chunk, pipe)) > 0) output.append(chunk, n);
  const int rc = pclose(pipe);
  if (status) *status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  return output;
}

inline std::vector<unsigned char> readBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void writeBytes(const std::string& path, const void* data, size_t count) {
  std::ofstream out(path, std::ios::binary);
  out.write(static_cast<const char*>(data), static_cast<std::streamsize>(count));
}

// Quiet room noise of the seed (digital zeros are not what a microphone gives).
inline std::vector<short> silence(double seconds, unsigned seed = 1) {
  std::mt19937 random(seed);
  std::uniform_int_distribution<int> noise(-12, 12);
  std::vector<short> samples(static_cast<size_t>(seconds * 16000));
  for (short& sample : samples) sample = static_cast<short>(noise(random));
  return samples;
}

// The rig's speech of the text at 16000 Hz, mono, signed 16-bit.
inline std::vector<short> speak(const TempFolder& folder, const std::string& text) {
  return rig::readSamples(rig::speak(text, folder.path, "speech"));
}

}  // namespace testsupport
