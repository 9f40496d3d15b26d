/*
 * Opens a file the user named, refuses folders and oversized files, then either reads it whole or
 * returns only its size. Both functions go through File, whose constructor makes the first checks
 * and whose fail() turns a refusal into an input_error that begins with what the file is and its
 * path.
 */
#include "input_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "page_objects.h"

namespace orvex {

const char* const maxInputFileText = "64 MiB";

namespace {

class File {
 public:
  File(const std::string& path, const std::string& what) : m_at(what + " " + path + ": ") {
    m_fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (m_fd < 0) fail("cannot be read: " + std::string(std::strerror(errno)));
    if (fstat(m_fd, &m_stat) != 0) fail("cannot be read: " + std::string(std::strerror(errno)));
    if (S_ISDIR(m_stat.st_mode)) fail("is a folder, not a file");
    // Only a regular file has a size worth testing here; pipes and devices pass and are counted as
    // they are read.
    if (S_ISREG(m_stat.st_mode) && static_cast<std::uint64_t>(m_stat.st_size) > maxInputFileBytes) tooLarge();
  }
  ~File() {
    if (m_fd >= 0) close(m_fd);
  }
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  [[noreturn]] void fail(const std::string& why) { throw input_error(m_at + why); }
  [[noreturn]] void tooLarge() {
    fail("is larger than " + std::string(maxInputFileText) + ", the limit of the files this program reads");
  }
  int fd() const { return m_fd; }
  const struct stat& status() const { return m_stat; }

 private:
  std::string m_at;
  int m_fd = -1;
  struct stat m_stat {};
};

}  // namespace

std::string readInputFile(const std::string& path, const std::string& what) {
  File file(path, what);
  std::string content;
  if (S_ISREG(file.status().st_mode)) content.reserve(static_cast<size_t>(file.status().st_size));
  char chunk[65536];
  for (;;) {
    const ssize_t n = read(file.fd(), chunk, sizeof chunk);
    // A signal that interrupts read() before a byte has come is no failure, so the loop tries
    // again.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) file.fail("cannot be read: " + std::string(std::strerror(errno)));
    if (n == 0) break;
    // Tested before the append, so content never exceeds the bound, be it a pipe, an endless
    // device or a file that grew after fstat.
    if (content.size() + static_cast<size_t>(n) > maxInputFileBytes) file.tooLarge();
    content.append(chunk, static_cast<size_t>(n));
  }
  return content;
}

std::uint64_t checkInputFile(const std::string& path, const std::string& what) {
  File file(path, what);
  if (!S_ISREG(file.status().st_mode)) file.fail("is not a regular file");
  return static_cast<std::uint64_t>(file.status().st_size);
}

}  // namespace orvex
