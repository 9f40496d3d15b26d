#pragma once
// The files the host program writes besides the engine's: the decoder's
// messages and the recording.
#include <string>
#include <vector>

namespace orvex {

// The decoder library writes its messages to standard error, which a
// browser's user never sees: they go to a file of this run's own in the
// temporary folder while the plug-in runs. The file gets a fresh name and is
// made by this process (mode 0600), so that a link or a file that someone
// else put into a shared /tmp is never written through.
class ConsoleLog {
 public:
  // input_error when the file cannot be made.
  ConsoleLog();
  ~ConsoleLog();
  ConsoleLog(const ConsoleLog&) = delete;
  ConsoleLog& operator=(const ConsoleLog&) = delete;

  const std::string& path() const { return m_path; }
  // The decoder's "ERROR: ..." lines so far.
  std::vector<std::string> errors() const;

 private:
  std::string m_path;
  int m_file = -1;
  int m_saved = -1;
};

// The recording's file, opened before listening, so that a path that
// cannot be written is named before anyone speaks. A file made for it that
// never gets the recording is removed again.
class OutputFile {
 public:
  explicit OutputFile(const std::string& path);
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // Replaces what the file held; input_error when that fails.
  void write(const std::vector<unsigned char>& bytes);
  const std::string& path() const { return m_path; }

 private:
  std::string m_path;
  int m_file = -1;
  bool m_made = false, m_written = false;
};

}  // namespace orvex
