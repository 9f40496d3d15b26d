/*
 * Handles two files through plain descriptors, closed by the destructors. ConsoleLog points
 * standard error at a new file for as long as it lives and can read that file back meanwhile.
 * OutputFile opens its target early but leaves an existing file's contents alone until write.
 */
#include "program_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "host/temporary_folder.h"
#include "page_objects.h"

namespace orvex {

ConsoleLog::ConsoleLog() {
  std::string pattern = host::temporaryFolder() + "/orvex-host-console-XXXXXX.log";
  // O_CREAT | O_EXCL with a fresh name: never an existing file, never a link.
  m_file = mkostemps(&pattern[0], 4, O_CLOEXEC);
  if (m_file < 0)
    throw input_error("Cannot make a file for the decoder's messages (" + pattern + "): " + std::strerror(errno) +
                      "; --console leaves them on standard error");
  m_path = pattern;
  // Text still buffered belongs to the old target and has to leave before the switch.
  std::fflush(stderr);
  m_saved = fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 0);
  dup2(m_file, STDERR_FILENO);
}

ConsoleLog::~ConsoleLog() {
  std::fflush(stderr);
  if (m_saved >= 0) {
    dup2(m_saved, STDERR_FILENO);
    close(m_saved);
  }
  if (m_file >= 0) close(m_file);
}

std::vector<std::string> ConsoleLog::errors() const {
  std::fflush(stderr);
  std::string text;
  char chunk[65536];
  for (off_t at = 0;;) {
    // pread leaves the file offset alone, which standard error shares and writes at.
    const ssize_t n = pread(m_file, chunk, sizeof chunk, at);
    if (n <= 0) break;
    text.append(chunk, static_cast<size_t>(n));
    at += n;
  }
  std::vector<std::string> lines;
  for (size_t at = 0; at < text.size();) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    if (text.compare(at, 6, "ERROR:") == 0) lines.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  return lines;
}

OutputFile::OutputFile(const std::string& path) : m_path(path) {
  m_file = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  m_made = m_file >= 0;
  // Opened without O_TRUNC, so the old recording survives a run that fails before write.
  if (!m_made && errno == EEXIST) m_file = open(path.c_str(), O_WRONLY | O_CLOEXEC);
  if (m_file < 0) throw input_error("Cannot write the recording to " + path + ": " + std::strerror(errno));
}

OutputFile::~OutputFile() {
  if (m_file >= 0) close(m_file);
  if (m_made && !m_written) unlink(m_path.c_str());
}

void OutputFile::write(const std::vector<unsigned char>& bytes) {
  auto fail = [&] { throw input_error("Cannot write the recording to " + m_path + ": " + std::strerror(errno)); };
  // A regular file is replaced; a device or a pipe (/dev/null, /dev/stdout) takes the bytes as they come.
  struct stat st;
  if (fstat(m_file, &st) != 0) fail();
  if (S_ISREG(st.st_mode) && (ftruncate(m_file, 0) != 0 || lseek(m_file, 0, SEEK_SET) != 0)) fail();
  for (size_t at = 0; at < bytes.size();) {
    const ssize_t n = ::write(m_file, bytes.data() + at, bytes.size() - at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) fail();
    at += static_cast<size_t>(n);
  }
  const int file = m_file;
  // Cleared before closing, so the destructor does not close the descriptor again.
  m_file = -1;
  if (close(file) != 0) fail();
  // Set last: after any failure above, the destructor still removes a file made here.
  m_written = true;
}

}  // namespace orvex
