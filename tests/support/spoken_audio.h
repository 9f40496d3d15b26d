#pragma once
// Test audio made at run time: espeak-ng speech converted by sox to 16 kHz
// mono 16-bit samples, in a temporary folder of the test's own.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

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

inline std::vector<short> readSamples(const std::string& rawPath) {
  const std::vector<unsigned char> bytes = readBytes(rawPath);
  std::vector<short> samples(bytes.size() / 2);
  for (size_t i = 0; i < samples.size(); ++i)
    samples[i] = static_cast<short>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
  return samples;
}

// Speech of the text at 16000 Hz, mono, signed 16-bit.
inline std::vector<short> speak(const TempFolder& folder, const std::string& text) {
  const std::string wav = folder.file("speech.wav");
  const std::string raw = folder.file("speech.raw");
  int status = 0;
  runCommand("espeak-ng -w '" + wav + "' '" + text + "' 2>&1", &status);
  if (status != 0) throw std::runtime_error("espeak-ng failed");
  runCommand("sox '" + wav + "' -r 16000 -c 1 -b 16 -e signed-integer -t raw '" + raw + "' 2>&1", &status);
  if (status != 0) throw std::runtime_error("sox failed");
  return readSamples(raw);
}

}  // namespace testsupport
